#pragma once
// The administrator runs the commands with sudo; the files they create in
// the data folder must belong to the server's own user, or the service can
// no longer open them (SQLite's -wal and -shm files above all).
#include <string>

#include "stream/error.h"

namespace vorlek::home {

// When running as root on a folder that belongs to another user: become that
// user (its group, no supplementary groups) for the rest of the process.
// Anything else: nothing. Files opened before stay open.
Error actAsOwnerOf(const std::string& dir);

}  // namespace vorlek::home
