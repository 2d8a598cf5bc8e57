// Feeds arbitrary bytes to the frame reader: any frame it accepts must
// survive a write/read round trip unchanged.
#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "proto/frame.h"
#include "stream/pipe.h"

using namespace vorlek;

namespace {

class Bytestream : public Stream {
public:
    Bytestream(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    Error read(uint8_t* buf, size_t cap, size_t& got) override {
        if (pos_ == n_) return Error(ErrKind::eof, "fin de flux");
        // Short reads exercise the reassembly.
        got = std::min({cap, n_ - pos_, size_t(1) + (pos_ % 7)});
        std::memcpy(buf, d_ + pos_, got);
        pos_ += got;
        return {};
    }
    Error write(const uint8_t*, size_t) override { return {}; }
    void close() override {}
    void setReadDeadline(Deadline) override {}
    void setWriteDeadline(Deadline) override {}

private:
    const uint8_t* d_;
    size_t n_, pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytestream s(data, size);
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
