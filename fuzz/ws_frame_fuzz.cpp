// Feeds arbitrary bytes from the server side to a client Conn: reads must
// never hand back more than asked, and what they deliver must be exactly the
// data-frame payloads an independent decoder finds in the same bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/chunked_stream.h"
#include "ws/ws.h"

using namespace vorlek;

namespace {

// The payload bytes of data frames, up to the first close frame, the end of
// the input or an announced length over the limit.
std::string reference(const uint8_t* d, size_t n) {
    std::string out;
    size_t p = 0;
    while (p + 2 <= n) {
        uint8_t op = d[p] & 15;
        bool masked = d[p + 1] & 0x80;
        uint64_t len = d[p + 1] & 0x7f;
        p += 2;
        int ext = len == 126 ? 2 : len == 127 ? 8 : 0;
        if (p + ext > n) break;
        if (ext) {
            len = 0;
            for (int i = 0; i < ext; i++) len = (len << 8) | d[p + i];
        }
        p += ext;
        if (len > ws::maxFrame) break;
        uint8_t key[4] = {};
        if (masked) {
            if (p + 4 > n) break;
            std::memcpy(key, d + p, 4);
            p += 4;
        }
        size_t avail = static_cast<size_t>(std::min<uint64_t>(len, n - p));
        if (op >= 8) {
            if (avail < len || op == 8) break;
        } else {
            for (size_t i = 0; i < avail; i++) out += static_cast<char>(d[p + i] ^ key[i % 4]);
        }
        p += avail;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto s = std::make_unique<ChunkedInput>(data, size, 13);
    auto br = std::make_unique<ws::BufReader>(*s);
    ws::Conn c(std::move(s), std::move(br), true);
    std::string got;
    size_t cap = 1;
    for (;;) {
        uint8_t buf[300];
        size_t n = 12345;
        Error e = c.read(buf, cap, n);
        if (n > cap) abort();
        got.append(reinterpret_cast<char*>(buf), n);
        if (e) break;
        cap = cap % 300 + 1;
    }
    if (got != reference(data, size)) abort();
    return 0;
}
