/*
 * Writes each line to stderr after a UTC stamp to the second; one static mutex serializes writers
 * so that lines from different threads never interleave.
 */
#include "server/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace vorlek::home {

void logLine(const std::string& line) {
    static std::mutex mu;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::lock_guard<std::mutex> lock(mu);
    std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
    std::fflush(stderr);
}

}  // namespace vorlek::home
