#pragma once
// Frames whose body is a file (a picture, a published build), built once and
// shared by every connection that asks for the same file while one of them
// still holds it: a picture asked for ten times is in memory once, and no
// request copies it.
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/conn.h"

namespace vorlek::home {

class FileFrames {
public:
    // The frame of m with the file at path as its body; null when the file
    // cannot be read, is empty or is larger than a body may be. Any thread.
    Frame get(const std::string& path, const Msg& m);

private:
    std::mutex mu_;
    std::unordered_map<std::string, std::weak_ptr<const Bytes>> frames_;  // by path and JSON
};

}  // namespace vorlek::home
