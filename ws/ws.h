#pragma once
// WebSocket client (RFC 6455, client role only) over any byte stream. Dial
// opens the transport, runs the opening handshake and returns a Conn, which
// is itself a Stream carrying plain bytes: each write is one binary frame,
// reads deliver the payload of data frames with frame boundaries erased.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stream/stream.h"

namespace vorlek {
struct TlsOptions;
}

namespace vorlek::ws {

inline constexpr const char* keyGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr uint64_t maxFrame = 0x4000000;  // 64 MiB announced by one frame
inline constexpr size_t bufSize = 4096;          // the reader kept with the connection

// The value a correct server puts in Sec-WebSocket-Accept for key.
std::string accept(std::string_view key);

// The server answered with a status other than 101. Dial reports it as an
// Error of kind httpStatus, status Code and text "HTTP <Code> <Body>";
// statusError() recovers the fields.
struct StatusError {
    int Code = 0;
    std::string Body;  // at most the first 300 bytes of the body, trimmed
};
Error makeStatusError(int code, std::string body);
std::optional<StatusError> statusError(const Error& e);

// A parsed ws:// or wss:// address.
struct wsURL {
    bool tls = false;
    std::string host;        // host name or address, without brackets or port
    std::string hostHeader;  // host part exactly as written (port only if given)
    std::string addr;        // host:port to connect to ("[v6]:port" for IPv6)
    std::string requestURI;  // path (at least "/") plus "?query" when present
};
std::pair<wsURL, Error> parseURL(std::string_view url);

// Buffered reader over the transport; every read of a Conn goes through it,
// so bytes that follow the handshake answer are not lost.
class BufReader {
public:
    explicit BufReader(Stream& s) : s_(s) {}
    // One read: from the buffer when it holds bytes, else straight from the
    // transport for large requests, else one fill of the buffer.
    Error read(uint8_t* buf, size_t cap, size_t& got);
    Error readFull(uint8_t* buf, size_t n);
    // Buffered bytes not yet consumed (fills once when empty).
    Error peek(const uint8_t*& p, size_t& n);
    void consume(size_t n) { r_ += n; }
    size_t buffered() const { return w_ - r_; }

private:
    Stream& s_;
    uint8_t buf_[bufSize];
    size_t r_ = 0, w_ = 0;
};

// XORs n bytes of src with key, starting at key position pos, into dst
// (dst may equal src).
void maskBytes(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t key[4], size_t pos);

// Builds one frame (FIN, opcode, length, in client mode a mask key and the
// masked payload) into out, replacing its content.
void buildFrame(std::vector<uint8_t>& out, uint8_t opcode, const uint8_t* p, size_t n, bool client,
                const uint8_t key[4]);

// One WebSocket connection. One reader and one writer may run at the same
// time; close() may be called from any thread and never waits on wmu longer
// than its 1 s deadline. Lock order: rmu before wmu.
class Conn : public Stream {
public:
    Conn(std::unique_ptr<Stream> transport, std::unique_ptr<BufReader> br, bool client);
    ~Conn() override;

    // Delivers payload bytes of data frames; never more than the rest of the
    // current frame. Pings are answered, a close frame is answered and ends
    // the stream (ErrKind::eof). Transport errors are returned unchanged.
    Error read(uint8_t* buf, size_t cap, size_t& got) override;
    // One binary frame with all len bytes; nothing at all for len 0.
    Error write(const uint8_t* data, size_t len) override;
    // Sends one close frame on the first call (write deadline 1 s), then
    // closes the transport. Any thread; returns within about 1 s even while
    // another thread is blocked writing (the close frame is then dropped).
    void close() override;
    void setReadDeadline(Deadline d) override { transport_->setReadDeadline(d); }
    void setWriteDeadline(Deadline d) override { transport_->setWriteDeadline(d); }
    std::string remoteAddr() const override { return transport_->remoteAddr(); }

    // Frame types (opcodes) used.
    static constexpr uint8_t opBinary = 2, opClose = 8, opPing = 9, opPong = 10;

private:
    Error writeFrame(uint8_t opcode, const uint8_t* p, size_t n);
    Error writeFrameLocked(uint8_t opcode, const uint8_t* p, size_t n);  // wmu held
    Error readHeader();

    std::unique_ptr<Stream> transport_;
    std::unique_ptr<BufReader> br_;
    bool client_;
    std::timed_mutex wmu;  // frame writes
    std::mutex rmu;        // reads and the fields below
    int64_t left_ = 0;
    uint8_t mask_[4] = {};
    bool masked_ = false;
    size_t mpos_ = 0;
    std::atomic<bool> closed_{false};  // close() has run (apart from wmu, which a writer may hold for long)
    std::vector<uint8_t> wbuf_;        // frame under assembly (wmu)
    uint8_t keyPool_[256];             // random bytes for mask keys (wmu)
    size_t keyPos_ = sizeof keyPool_;
};

using Headers = std::map<std::string, std::vector<std::string>>;

// Runs the opening handshake over an open transport (steps after the TCP
// and TLS opening): request, answer head, accept check. The transport is
// closed on every failure.
std::pair<std::unique_ptr<Conn>, Error> handshake(std::unique_ptr<Stream> transport, const wsURL& u,
                                                  const Headers* extra, Clock::duration timeout);

// Fills an X509_STORE* with the trusted roots for the default TLS settings
// of Dial. Empty in the product, where OpenSSL's default locations serve
// natively; tests put their own root here.
extern std::function<void(void* x509Store)> systemRoots;

// The platform's own verifier for the default TLS settings of Dial: checks
// the peer's chain (DER, leaf first) for a TLS server called host, and
// returns ErrKind::certUntrusted (text with "certificate") when it refuses.
// When set it replaces OpenSSL's chain and name checks and systemRoots. Set
// once at start-up on Windows (the system's chain engine and SSL policy).
extern std::function<Error(const std::vector<Bytes>& chain, const std::string& host)> systemVerify;

// Opens the transport for url (TLS for "wss"/"https") and runs the handshake.
// tls absent: chain and name verified by systemVerify, else against the
// trusted roots, TLS 1.2 or newer, ALPN "http/1.1". A passed tls is copied, its server name
// filled from the URL when empty. Connect and TLS errors come back unchanged.
// Blocking; any thread.
std::pair<std::unique_ptr<Conn>, Error> Dial(std::string_view url, const Headers* extra, Clock::duration timeout,
                                             const TlsOptions* tls = nullptr);

}  // namespace vorlek::ws
