#pragma once
// What the administrator's commands share: how they fail and how they write.
#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>

#include "stream/error.h"

namespace vorlek::home {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
// An open directory listing, closed with its owner.
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// "usage: vorlek-home LINE" on stderr; returns 2.
int commandUsage(const char* line);
// "vorlek-home: TEXT" on stderr; returns 1.
int commandFailed(const Error& e);
// Writes all of data to fd (retrying short writes); false on an error.
bool writeAllTo(int fd, std::string_view data);

}  // namespace vorlek::home
