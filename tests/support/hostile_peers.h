#pragma once
// What a hostile outsider or member sends vorlek-home, for tests and
// benchmarks alike: idle connections held open, pictures with many scans.
// POSIX and libjpeg only; no GoogleTest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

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

// A grey progressive JPEG in `scans` scans: the DC, then AC coefficients
// one by one (the last scan takes the rest).
inline std::vector<uint8_t> jpegInScans(int w, int h, int scans) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    std::vector<jpeg_scan_info> info(static_cast<size_t>(scans));
    for (int k = 0; k < scans; ++k)
        info[static_cast<size_t>(k)] = {1, {0, 0, 0, 0}, k, k == scans - 1 ? 63 : k, 0, 0};
    c.scan_info = info.data();
    c.num_scans = scans;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) row[static_cast<size_t>(x)] = static_cast<uint8_t>((x * 7 + y * 13) & 0xff);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> b(out, out + size);
    std::free(out);
    return b;
}

}  // namespace vorlek::test
