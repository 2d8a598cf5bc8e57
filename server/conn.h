#pragma once
// One client connection: a thread that runs the TLS session on a
// non-blocking socket, reads frames and hands them to the handler, and
// drains a bounded outgoing queue. Other threads only queue frames, so a
// slow or stalled client never holds up anyone else; a client whose queue
// overflows is sent "fatal" and dropped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "proto/records.h"
#include "stream/stream.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace vorlek::home {

class Conn;
using ConnPtr = std::shared_ptr<Conn>;
using Frame = std::shared_ptr<const Bytes>;

struct ConnHandler {
    virtual ~ConnHandler() = default;
    // One decoded frame, on the connection's thread. False stops reading
    // (the handler has queued a refusal or "fatal").
    virtual bool onMessage(const ConnPtr& c, Msg& m, Bytes& body) = 0;
    // As soon as a welcomed connection's frame header arrives, before any of
    // the frame is read: true admits it (and charges its size), false leaves
    // it, and the rest of the input, unread for a moment; it is offered
    // again later.
    virtual bool admitHeader(const ConnPtr&, uint32_t /*json*/, uint32_t /*body*/) { return true; }
    // The same once the JSON part is in, not yet decoded.
    virtual bool admitFrame(const ConnPtr&, std::string_view /*json*/) { return true; }
    // Whether m's body is used; the bytes of one that is not are dropped as
    // they arrive, never held.
    virtual bool keepsBody(const Msg&) { return true; }
    // Called once when the connection's thread ends.
    virtual void onClosed(const ConnPtr& c) = 0;
};

struct ConnLimits {
    // Beyond this the member is cut as "slow": room for the largest frame
    // (48 MiB of body) and what others send meanwhile.
    size_t queueBytes = size_t(64) << 20;
    size_t queueFrames = 4096;
    // While more than this waits to be written, the connection's input is
    // not read: what a member asks for arrives as fast as he reads it, and
    // asking more never piles up answers in the server.
    size_t readAhead = size_t(4) << 20;
    std::chrono::seconds hello{15};      // TLS handshake and "hello"
    std::chrono::seconds idle{120};      // clients ping every 20 s
    std::chrono::seconds stall{60};      // a write that makes no progress
    std::chrono::seconds keepAlive{45};  // send something well within the client's 70 s
    std::chrono::seconds grace{10};      // to flush a final "fatal"
    // Before "welcome" only a hello fits: a small JSON part and no body, so
    // that a stranger cannot make the server hold large frames.
    uint32_t helloJson = 8192;
};

// The bytes of one frame, encoded once and shareable between queues.
Frame encodeFrame(const Msg& m, const Bytes& body = {});

class Conn : public std::enable_shared_from_this<Conn> {
public:
    // source: what connections and guesses are counted by (the address, or
    // an IPv6 /64).
    Conn(int fd, SSL_CTX* ctx, std::string peer, std::string source, uint64_t num, const ConnLimits& lim);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Thread body; returns when the connection is closed.
    void run(ConnHandler& h);

    // Any thread. Queue without waiting; false once the connection is closing.
    bool send(const Msg& m, const Bytes& body = {}) { return sendFrame(encodeFrame(m, body)); }
    // chatSeq: the entry of a "chat" frame, so that release() can drop one
    // its history already holds.
    bool sendFrame(Frame f, int64_t chatSeq = 0);
    // On the connection's own thread, from a handler, while it builds an
    // answer with a history: frames queued from now on go after that answer.
    void hold();
    // Queues f where hold() was called, before everything queued since,
    // minus the "chat" frames of entries up to upTo (f's history has them).
    // Nothing when the connection was ended meanwhile.
    void release(Frame f, int64_t upTo);
    // Queue m (a refusal or "fatal") as the last frame: no more input is read,
    // and the connection closes once it is written.
    void closeWith(const Msg& m);
    void fatal(const std::string& code, const std::string& text);
    // Close now, without flushing (server shutdown).
    void end();
    // Any thread: whether the connection is closing or closed, so that work
    // done for it can stop.
    bool ending() const { return closing_ || ended_; }

    const uint64_t num;
    const std::string peer;
    const std::string source;
    // Set by the handler under its own lock once "welcome" is queued.
    std::string user;
    std::atomic<bool> welcomed{false};

private:
    std::string loop(ConnHandler& h, const ConnPtr& self);
    bool parse(ConnHandler& h, const ConnPtr& self);
    // Whether input is left unread now: the member's pace, or answers not
    // yet taken by him.
    bool inputHeld();
    void wake();

    int fd_;
    int efd_;
    SSL_CTX* ctx_;
    ConnLimits lim_;
    // Input not yet used: frame headers and JSON. Bodies go to body_ (or
    // nowhere) as they arrive.
    Bytes in_;
    size_t inOff_ = 0;
    // The frame being read: its header was admitted; once its JSON is
    // decoded into msg_, bodyLeft_ bytes of body follow.
    enum class Part { head, json, body } part_ = Part::head;
    uint32_t jsonLen_ = 0, bodyLen_ = 0;
    size_t bodyLeft_ = 0;
    bool keepBody_ = false;
    Msg msg_;
    Bytes body_;
    // While set, input is left unread (a member past his pace).
    std::chrono::steady_clock::time_point pausedUntil_{};
    // What is left to write of the frame being written (connection's thread).
    size_t curLeft_ = 0;

    struct Queued {
        Frame f;
        int64_t chatSeq = 0;
    };
    std::mutex qmu_;
    std::deque<Queued> q_;
    bool holding_ = false;
    size_t holdAt_ = 0;
    size_t qBytes_ = 0;
    std::atomic<bool> closing_{false};
    std::atomic<bool> ended_{false};
    std::string closeReason_;
};

}  // namespace vorlek::home
