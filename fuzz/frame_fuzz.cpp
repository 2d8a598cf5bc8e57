// Feeds arbitrary bytes to the frame reader: any frame it accepts must
// survive a write/read round trip unchanged.
#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "fuzz/chunked_stream.h"
#include "proto/frame.h"
#include "stream/pipe.h"

using namespace vorlek;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ChunkedInput s(data, size, 7);
    for (;;) {
        Msg m;
        Bytes body;
        if (Read(s, m, body)) break;
        auto [a, b] = makePipe();
        if (Write(*a, m, body)) abort();
        Msg back;
        Bytes body2;
        if (Read(*b, back, body2)) abort();
        if (!(back == m) || body2 != body) abort();
    }
    return 0;
}
