#pragma once
// What a hostile outsider or member sends vorlek-home, for tests and
// benchmarks alike: idle connections held open (pictures with many scans
// are in hostile_pictures.h). POSIX only; no GoogleTest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace vorlek::test {

// Holds `count` TCP connections from 127.0.0.2 to 127.0.0.1:port that never
// send a byte, reopening each one the server drops, until stop (or `limit`
// has passed). opened counts every connection made.
inline void holdIdleConnections(uint16_t port, int count, const std::atomic<bool>& stop, std::atomic<long>& opened,
                                std::chrono::seconds limit) {
    auto open1 = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in me{}, to{};
        me.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &me.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        ++opened;
        return fd;
    };
    std::vector<pollfd> fds;
    for (int i = 0; i < count; ++i) fds.push_back({open1(), POLLIN, 0});
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!stop && std::chrono::steady_clock::now() < until) {
        ::poll(fds.data(), fds.size(), 50);
        for (auto& p : fds)
            if (p.fd < 0 || p.revents) {
                if (p.fd >= 0) ::close(p.fd);
                p = {open1(), POLLIN, 0};
            }
    }
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);
}

}  // namespace vorlek::test
