/*
 * Frames and unframes WebSocket traffic over a transport Stream. BufReader sits between Conn and
 * the transport, so bytes left over from the handshake and later frame bytes come from one buffer.
 * Conn::read has readHeader take a frame header, then serves that frame's payload in pieces,
 * unmasking each piece from the running key position mpos_. Writes go through writeFrame, which
 * holds wmu while buildFrame fills wbuf_ and the transport sends it. readHeader also writes (pong,
 * close reply) while rmu is held, which fixes the lock order rmu then wmu.
 */
#include <openssl/rand.h>

#include <cstring>

#include "ws/ws.h"

namespace vorlek::ws {

Error BufReader::read(uint8_t* buf, size_t cap, size_t& got) {
    got = 0;
    if (cap == 0) return {};
    if (r_ == w_) {
        // With the buffer empty, both indexes rewind so that a fill can use all bufSize bytes.
        r_ = w_ = 0;
        // A large request gains nothing from the buffer.
        if (cap >= bufSize) return s_.read(buf, cap, got);
        size_t n = 0;
        if (Error e = s_.read(buf_, bufSize, n)) return e;
        w_ = n;
    }
    // Bytes already buffered are handed out without another transport read, even when there are
    // fewer than cap: with 10 bytes left and cap 100, got is 10.
    got = std::min(cap, w_ - r_);
    std::memcpy(buf, buf_ + r_, got);
    r_ += got;
    return {};
}

Error BufReader::readFull(uint8_t* buf, size_t n) {
    return readFullWith([this](uint8_t* b, size_t cap, size_t& got) { return read(b, cap, got); }, buf, n);
}

Error BufReader::peek(const uint8_t*& p, size_t& n) {
    if (r_ == w_) {
        r_ = w_ = 0;
        size_t got = 0;
        if (Error e = s_.read(buf_, bufSize, got)) return e;
        w_ = got;
    }
    // r_ does not advance here; the caller consumes what it used, which must be no more than n.
    p = buf_ + r_;
    n = w_ - r_;
    return {};
}

void maskBytes(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t key[4], size_t pos) {
    // 16-byte vectors (SSE2 on x86-64, any compiler of ours), four per
    // step: masking runs at memory speed instead of a byte at a time.
    typedef uint8_t v16 __attribute__((vector_size(16)));
    uint8_t k[16];
    // Lane i holds the key byte for stream position pos+i. The pattern repeats every 4 bytes, so
    // one 16-byte vector stays in phase at every multiple of 16: with pos 2, k starts key[2],
    // key[3], key[0].
    for (int i = 0; i < 16; i++) k[i] = key[(pos + i) & 3];
    v16 kv;
    std::memcpy(&kv, k, 16);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        v16 a, b, c, d;
        std::memcpy(&a, src + i, 16);
        std::memcpy(&b, src + i + 16, 16);
        std::memcpy(&c, src + i + 32, 16);
        std::memcpy(&d, src + i + 48, 16);
        a ^= kv;
        b ^= kv;
        c ^= kv;
        d ^= kv;
        std::memcpy(dst + i, &a, 16);
        std::memcpy(dst + i + 16, &b, 16);
        std::memcpy(dst + i + 32, &c, 16);
        std::memcpy(dst + i + 48, &d, 16);
    }
    for (; i + 16 <= n; i += 16) {
        v16 a;
        std::memcpy(&a, src + i, 16);
        a ^= kv;
        std::memcpy(dst + i, &a, 16);
    }
    // Indexing k with i & 15 gives key[(pos + i) & 3], because 16 is a multiple of 4.
    for (; i < n; i++) dst[i] = src[i] ^ k[i & 15];
}

void buildFrame(std::vector<uint8_t>& out, uint8_t opcode, const uint8_t* p, size_t n, bool client,
                const uint8_t key[4]) {
    // The header is at most 2 fixed bytes, 8 length bytes and 4 key bytes; the first byte always
    // sets FIN, so each message is a single frame.
    uint8_t head[14];
    size_t h = 0;
    head[h++] = static_cast<uint8_t>(0x80 | opcode);
    uint8_t maskBit = client ? 0x80 : 0;
    // The length takes 7 bits below 126, else marker 126 plus 16 bits, else marker 127 plus 64
    // bits, big-endian: n = 300 gives 126, 0x01, 0x2C.
    if (n < 126) {
        head[h++] = static_cast<uint8_t>(maskBit | n);
    } else if (n < 65536) {
        head[h++] = maskBit | 126;
        head[h++] = static_cast<uint8_t>(n >> 8);
        head[h++] = static_cast<uint8_t>(n);
    } else {
        head[h++] = maskBit | 127;
        for (int s = 56; s >= 0; s -= 8) head[h++] = static_cast<uint8_t>(uint64_t(n) >> s);
    }
    if (client) {
        std::memcpy(head + h, key, 4);
        h += 4;
    }
    out.resize(h + n);
    std::memcpy(out.data(), head, h);
    if (n == 0) return;
    // Only client frames are masked, with the same key that was written into the header, applied
    // from position 0.
    if (client) maskBytes(out.data() + h, p, n, key, 0);
    else std::memcpy(out.data() + h, p, n);
}

Conn::Conn(std::unique_ptr<Stream> transport, std::unique_ptr<BufReader> br, bool client)
    : transport_(std::move(transport)), br_(std::move(br)), client_(client) {}

// The destructor closes the transport without sending a close frame.
Conn::~Conn() { transport_->close(); }

Error Conn::writeFrame(uint8_t opcode, const uint8_t* p, size_t n) {
    std::lock_guard lk(wmu);
    return writeFrameLocked(opcode, p, n);
}

Error Conn::writeFrameLocked(uint8_t opcode, const uint8_t* p, size_t n) {
    // In server mode the key stays zero, and buildFrame neither writes it nor applies it.
    uint8_t key[4] = {};
    if (client_) {
        // One call to the random source per 64 frames: a call costs more
        // than masking a 16 KiB frame.
        if (keyPos_ + 4 > sizeof keyPool_) {
            // keyPos_ starts at sizeof keyPool_, so the first client frame fills the pool; 256
            // bytes give 64 keys. At keyPos_ 252 the last key is used, and at 256 the pool is
            // refilled.
            if (RAND_bytes(keyPool_, sizeof keyPool_) != 1) return Error(ErrKind::io, "aléa indisponible");
            keyPos_ = 0;
        }
        std::memcpy(key, keyPool_ + keyPos_, 4);
        keyPos_ += 4;
    }
    buildFrame(wbuf_, opcode, p, n, client_, key);
    Error e = transport_->write(wbuf_.data(), wbuf_.size());
    // Keep the buffer for the next frame unless a rare huge write grew it.
    if (wbuf_.capacity() > (4u << 20)) std::vector<uint8_t>().swap(wbuf_);
    return e;
}

Error Conn::write(const uint8_t* data, size_t len) {
    // Sending nothing here matches the read side, which skips empty data frames.
    if (len == 0) return {};
    return writeFrame(opBinary, data, len);
}

// Loops until a data frame with a payload arrives. Control frames are read whole and handled here,
// and empty data frames are skipped. The chosen frame's length, key and key phase are left in the
// fields for read.
Error Conn::readHeader() {
    for (;;) {
        uint8_t h[8];
        if (Error e = br_->readFull(h, 2)) return e;
        uint8_t opcode = h[0] & 0x0f;
        bool isMasked = (h[1] & 0x80) != 0;
        uint64_t n = h[1] & 0x7f;
        if (n == 126) {
            if (Error e = br_->readFull(h, 2)) return e;
            n = (uint64_t(h[0]) << 8) | h[1];
        } else if (n == 127) {
            if (Error e = br_->readFull(h, 8)) return e;
            n = 0;
            for (int i = 0; i < 8; i++) n = (n << 8) | h[i];
        }
        // The check comes before any allocation, so a control frame can ask for at most maxFrame
        // bytes.
        if (n > maxFrame) return Error(ErrKind::invalid, "trame trop grande");
        uint8_t key[4] = {};
        if (isMasked)
            if (Error e = br_->readFull(key, 4)) return e;
        // Opcodes 8 and above are control frames; those other than close and ping, such as pong,
        // are read and dropped.
        if (opcode >= 8) {
            std::vector<uint8_t> payload(n);
            if (n > 0)
                if (Error e = br_->readFull(payload.data(), n)) return e;
            if (isMasked) maskBytes(payload.data(), payload.data(), n, key, 0);
            // The reply is written while rmu is held, hence the lock order rmu before wmu; its
            // error is ignored because the stream ends either way.
            if (opcode == opClose) {
                (void)writeFrame(opClose, nullptr, 0);
                return eofErr();
            }
            if (opcode == opPing) (void)writeFrame(opPong, payload.data(), n);
            continue;
        }
        // An empty data frame would make read return 0 bytes with no error, so it is skipped.
        if (n == 0) continue;
        left_ = static_cast<int64_t>(n);
        std::memcpy(mask_, key, 4);
        masked_ = isMasked;
        mpos_ = 0;
        return {};
    }
}

Error Conn::read(uint8_t* buf, size_t cap, size_t& got) {
    got = 0;
    std::lock_guard lk(rmu);
    // A new header is read only when the previous frame is used up, so one read call never spans
    // two frames.
    if (left_ == 0)
        if (Error e = readHeader()) return e;
    // Even a zero cap first waits for a data frame header.
    if (cap == 0) return {};
    size_t want = std::min<uint64_t>(cap, static_cast<uint64_t>(left_));
    Error e = br_->read(buf, want, got);
    if (masked_ && got > 0) {
        // mpos_ keeps the key phase across calls: a frame read as 5 and then 7 bytes unmasks the
        // second piece from key position 5.
        maskBytes(buf, buf, got, mask_, mpos_);
        mpos_ += got;
    }
    // Bytes already read are counted even when the transport also reported an error.
    left_ -= static_cast<int64_t>(got);
    return e;
}

void Conn::close() {
    // exchange lets only the first caller send the close frame; every call still closes the
    // transport.
    if (!closed_.exchange(true)) {
        // A writer stalled on a peer that stops reading may hold wmu for its
        // whole write: the deadline cuts that write short, and the close
        // frame is given up if wmu is still not free when it passes.
        Deadline by = deadlineIn(std::chrono::seconds(1));
        transport_->setWriteDeadline(by);
        if (wmu.try_lock_until(by)) {
            std::lock_guard lk(wmu, std::adopt_lock);
            (void)writeFrameLocked(opClose, nullptr, 0);
        }
    }
    transport_->close();
}

}  // namespace vorlek::ws
