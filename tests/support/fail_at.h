#pragma once
// A stream that breaks at its n-th operation (read or write, counted from 1),
// the way a connection can break at any point; every later operation fails
// too. Reads may be cut to a few bytes to make more steps to break at.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

#include "stream/stream.h"

namespace vorlek::test {

class FailAt : public Stream {
public:
    FailAt(std::unique_ptr<Stream> s, int n, size_t maxRead = SIZE_MAX)
        : s_(std::move(s)), left_(n), maxRead_(maxRead) {}
    Error read(uint8_t* b, size_t cap, size_t& got) override {
        if (--left_ <= 0) return broken();
        return s_->read(b, std::min(cap, maxRead_), got);
    }
    Error write(const uint8_t* d, size_t len) override {
        if (--left_ <= 0) return broken();
        return s_->write(d, len);
    }
    void close() override { s_->close(); }
    void setReadDeadline(Deadline d) override { s_->setReadDeadline(d); }
    void setWriteDeadline(Deadline d) override { s_->setWriteDeadline(d); }

private:
    static Error broken() { return Error(ErrKind::io, "panne simulée"); }

    std::unique_ptr<Stream> s_;
    std::atomic<int> left_;  // a reader and a writer may share it
    size_t maxRead_;
};

}  // namespace vorlek::test
