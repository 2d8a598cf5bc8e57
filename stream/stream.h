#pragma once
// The one byte-stream interface under the frame codec, the WebSocket client
// and TLS: TCP, TLS over any Stream, the WebSocket Conn and the in-memory pipe.
//
// Contract: one reader and one writer may run at the same time; close() may be
// called from any thread, is idempotent, and wakes a reader or writer blocked
// in the stream (they then fail with ErrKind::closed).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/clock.h"
#include "stream/error.h"

namespace vorlek {

using Bytes = std::vector<uint8_t>;

class Stream {
public:
    virtual ~Stream() = default;
    // Reads at least one byte (up to cap) into buf and sets got, or fails.
    // A clean end of stream is ErrKind::eof.
    virtual Error read(uint8_t* buf, size_t cap, size_t& got) = 0;
    // Writes all len bytes or fails.
    virtual Error write(const uint8_t* data, size_t len) = 0;
    virtual void close() = 0;
    // Deadline{} clears the deadline. A read or write that passes its
    // deadline fails with ErrKind::timeout.
    virtual void setReadDeadline(Deadline d) = 0;
    virtual void setWriteDeadline(Deadline d) = 0;
    void setDeadline(Deadline d) {
        setReadDeadline(d);
        setWriteDeadline(d);
    }
    virtual std::string remoteAddr() const { return {}; }
};

// Reads exactly n bytes. End of stream before the first byte is eof; after
// it, unexpectedEof.
Error readFull(Stream& s, uint8_t* buf, size_t n);

}  // namespace vorlek
