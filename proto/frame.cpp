/*
 * Encodes and decodes frames: an 8-byte header of two big-endian 32-bit counts (JSON length, then
 * body length), followed by the JSON of a Msg and the raw body. Write sends the whole frame from
 * one buffer in a single stream call. Read checks both counts before allocating, reads the JSON
 * and the body, and decodes only after both have arrived.
 */
#include "proto/frame.h"

#include <cstring>

#include "proto/json.h"

namespace vorlek {
namespace {

void putBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t getBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

Bytes frameHead(const Msg& m, uint32_t bodyLen) {
    std::string j = toJson(m);
    Bytes buf(8 + j.size());
    buf.reserve(buf.size() + bodyLen);
    putBE32(buf.data(), static_cast<uint32_t>(j.size()));
    putBE32(buf.data() + 4, bodyLen);
    std::memcpy(buf.data() + 8, j.data(), j.size());
    return buf;
}

Error Write(Stream& s, const Msg& m, const Bytes& body) {
    // One buffer, one write: a frame leaves as whole TLS records under one deadline.
    Bytes buf = frameHead(m, static_cast<uint32_t>(body.size()));
    buf.insert(buf.end(), body.begin(), body.end());
    return s.write(buf.data(), buf.size());
}

Error Read(Stream& s, Msg& m, Bytes& body) {
    uint8_t head[8];
    if (Error e = readFull(s, head, 8)) return e;
    uint32_t j = getBE32(head), b = getBE32(head + 4);
    // A JSON length of 0 is refused, while a body length of 0 means no body follows.
    if (j == 0 || j > maxJSON || b > maxBody) return Error(ErrKind::invalid, errBadFrame);
    std::string text(j, '\0');
    if (Error e = readFull(s, reinterpret_cast<uint8_t*>(text.data()), j)) {
        // An EOF after the header means the frame was cut off, so it is reported as unexpectedEof
        // rather than as a clean end of stream.
        if (e.kind == ErrKind::eof) e.kind = ErrKind::unexpectedEof;
        return e;
    }
    Bytes data;
    if (b > 0) {
        data.resize(b);
        if (Error e = readFull(s, data.data(), b)) {
            if (e.kind == ErrKind::eof) e.kind = ErrKind::unexpectedEof;
            return e;
        }
    }
    // Decoding into a local leaves m and body unchanged on any error.
    Msg out;
    if (Error e = fromJson(text, out)) return e;
    m = std::move(out);
    body = std::move(data);
    return {};
}

}  // namespace vorlek
