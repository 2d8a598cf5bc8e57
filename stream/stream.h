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
#include <string_view>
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

// Reads exactly n bytes through read(buf, cap, got), which has the
// signature of Stream::read. End of stream before the first byte is eof;
// after it, unexpectedEof.
template <class ReadFn>
Error readFullWith(ReadFn&& read, uint8_t* buf, size_t n) {
    size_t have = 0;
    while (have < n) {
        size_t got = 0;
        Error e = read(buf + have, n - have, got);
        if (e) {
            if (e.kind == ErrKind::eof && have > 0) return Error(ErrKind::unexpectedEof, "fin de flux inattendue");
            return e;
        }
        have += got;
    }
    return {};
}

inline Error readFull(Stream& s, uint8_t* buf, size_t n) {
    return readFullWith([&s](uint8_t* b, size_t cap, size_t& got) { return s.read(b, cap, got); }, buf, n);
}

// ASCII-only case-insensitive equality (protocol keys, header names, schemes).
inline bool equalFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace vorlek
