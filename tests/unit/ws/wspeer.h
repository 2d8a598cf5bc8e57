#pragma once
// The far end of a WebSocket in tests: builds server frames by hand and
// decodes what the client wrote, independently of the code under test.
#include <cstdint>
#include <string>
#include <vector>

#include "stream/stream.h"

namespace vorlek::wstest {

inline Bytes frame(uint8_t op, const std::string& payload, const uint8_t* key = nullptr) {
    Bytes f{static_cast<uint8_t>(0x80 | op)};
    uint64_t n = payload.size();
    uint8_t m = key ? 0x80 : 0;
    if (n < 126) {
        f.push_back(static_cast<uint8_t>(m | n));
    } else if (n < 65536) {
        f.insert(f.end(), {static_cast<uint8_t>(m | 126), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    } else {
        f.push_back(m | 127);
        for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(n >> s));
    }
    if (key) f.insert(f.end(), key, key + 4);
    for (size_t i = 0; i < n; i++) f.push_back(static_cast<uint8_t>(payload[i]) ^ (key ? key[i % 4] : 0));
    return f;
}

struct Decoded {
    uint8_t first = 0;  // FIN, reserved bits, opcode
    bool masked = false;
    int lenBytes = 0;  // 0, 2 or 8 bytes of extended length
    std::string payload;
};

// Reads one client frame from s.
inline Error readFrame(Stream& s, Decoded& d) {
    uint8_t h[8];
    if (Error e = readFull(s, h, 2)) return e;
    d.first = h[0];
    d.masked = h[1] & 0x80;
    uint64_t n = h[1] & 0x7f;
    d.lenBytes = n == 126 ? 2 : n == 127 ? 8 : 0;
    if (d.lenBytes) {
        if (Error e = readFull(s, h, d.lenBytes)) return e;
        n = 0;
        for (int i = 0; i < d.lenBytes; i++) n = (n << 8) | h[i];
    }
    uint8_t key[4] = {};
    if (d.masked)
        if (Error e = readFull(s, key, 4)) return e;
    d.payload.assign(n, '\0');
    if (n)
        if (Error e = readFull(s, reinterpret_cast<uint8_t*>(d.payload.data()), n)) return e;
    for (size_t i = 0; i < n; i++) d.payload[i] = static_cast<char>(d.payload[i] ^ key[i % 4]);
    return {};
}

inline void put(Stream& s, const Bytes& b) { (void)s.write(b.data(), b.size()); }
inline void put(Stream& s, const std::string& b) {
    (void)s.write(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

}  // namespace vorlek::wstest
