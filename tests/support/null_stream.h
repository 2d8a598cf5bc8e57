#pragma once
// The base of in-memory fake streams (benchmarks, fuzzers): reading ends at
// once, writes are swallowed, close and deadlines do nothing. A fake
// overrides only what it fakes.
#include "stream/stream.h"

namespace vorlek::test {

class NullStream : public Stream {
public:
    Error read(uint8_t*, size_t, size_t&) override { return Error(ErrKind::eof, "fin"); }
    Error write(const uint8_t*, size_t) override { return {}; }
    void close() override {}
    void setReadDeadline(Deadline) override {}
    void setWriteDeadline(Deadline) override {}
};

}  // namespace vorlek::test
