#pragma once
// What /proc says of a process: its memory figures (Linux only).
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace vorlek::test {

// A figure of /proc/PID/status in bytes ("VmRSS:", "VmHWM:"); -1 when absent.
inline int64_t procBytes(pid_t pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + n) * 1024;
    return -1;
}

}  // namespace vorlek::test
