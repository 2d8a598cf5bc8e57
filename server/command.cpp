/*
 * Shared helpers for the administrator commands: a message on stderr with exit code 2 for usage or
 * 1 for failure, and a write loop.
 */
#include "server/command.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace vorlek::home {

int commandUsage(const char* line) {
    std::fprintf(stderr, "usage: vorlek-home %s\n", line);
    return 2;
}

int commandFailed(const Error& e) {
    std::fprintf(stderr, "vorlek-home: %s\n", e.text.c_str());
    return 1;
}

bool writeAllTo(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace vorlek::home
