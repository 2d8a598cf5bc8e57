#pragma once
// A read-only Stream over the fuzzer's input that hands it out in short,
// varying reads, so that reassembly across reads is exercised too.
#include <algorithm>
#include <cstring>

#include "stream/stream.h"
#include "tests/support/null_stream.h"

namespace vorlek {

class ChunkedInput : public test::NullStream {
public:
    // Read k returns at most 1 + (offset % period) bytes.
    ChunkedInput(const uint8_t* d, size_t n, size_t period) : d_(d), n_(n), period_(period) {}
    Error read(uint8_t* buf, size_t cap, size_t& got) override {
        if (pos_ == n_) return Error(ErrKind::eof, "fin de flux");
        got = std::min({cap, n_ - pos_, size_t(1) + (pos_ % period_)});
        std::memcpy(buf, d_ + pos_, got);
        pos_ += got;
        return {};
    }

private:
    const uint8_t* d_;
    size_t n_, period_, pos_ = 0;
};

}  // namespace vorlek
