/*
 * Serves one client connection over TLS on its own thread. loop steps the handshake, reads into
 * in_, lets parse cut frames (an 8-byte header of JSON and body lengths, then JSON, then body) and
 * hand them to the ConnHandler, and writes frames taken from q_. Other threads queue frames
 * through sendFrame, release and closeWith under qmu_ and wake loop through an eventfd. hold and
 * release slot an answer ahead of frames queued after hold and drop chat frames it covers. Once
 * closing_ is set the queue is drained, TLS is shut down, and run half-closes the socket before
 * onClosed.
 */
#include "server/conn.h"

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "proto/catalog.h"
#include "proto/frame.h"
#include "proto/json.h"
#include "server/log.h"
#include "stream/clock.h"

namespace vorlek::home {
namespace {

// Frames are encoded by the proto codec over memory.
class MemWriter : public Stream {
public:
    Bytes out;
    // A write-only memory sink: every write appends to out and cannot fail.
    Error read(uint8_t*, size_t, size_t&) override { return Error(ErrKind::io, "write only"); }
    Error write(const uint8_t* data, size_t len) override {
        out.insert(out.end(), data, data + len);
        return {};
    }
    void close() override {}
    void setReadDeadline(Deadline) override {}
    void setWriteDeadline(Deadline) override {}
};

uint32_t be32(const uint8_t* p) {
    // Reads four bytes as a big-endian unsigned number.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::string sslError(const char* what) {
    // Only the oldest queued OpenSSL error is reported. The rest are cleared so later calls do not
    // see them.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return what;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

}  // namespace

Frame encodeFrame(const Msg& m, const Bytes& body) {
    MemWriter w;
    Write(w, m, body);
    // Frames are immutable shared bytes, so one encoded frame can sit in several connections'
    // queues without copies.
    return std::make_shared<const Bytes>(std::move(w.out));
}

Conn::Conn(int fd, SSL_CTX* ctx, std::string peerAddr, std::string src, uint64_t n, const ConnLimits& lim)
    : num(n),
      peer(std::move(peerAddr)),
      source(std::move(src)),
      fd_(fd),
      efd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      ctx_(ctx),
      lim_(lim) {}

Conn::~Conn() {
    if (fd_ >= 0) ::close(fd_);
    if (efd_ >= 0) ::close(efd_);
}

void Conn::wake() {
    uint64_t one = 1;
    // The result is ignored: any non-zero counter already makes poll return.
    [[maybe_unused]] auto r = ::write(efd_, &one, sizeof one);
}

namespace {
// A frame the client's reader would refuse would cost it the connection.
bool fitsClient(const Frame& f) { return f->size() >= 8 && be32(f->data()) <= maxJSON; }
}  // namespace

bool Conn::sendFrame(Frame f, int64_t chatSeq) {
    if (!fitsClient(f)) {
        logLine("conn " + std::to_string(num) + ": message too large, not sent");
        return false;
    }
    std::lock_guard<std::mutex> lock(qmu_);
    if (closing_ || ended_) return false;
    // The caps apply only when something is already queued, so a single frame larger than
    // queueBytes is still accepted into an empty queue.
    if (!q_.empty() && (qBytes_ + f->size() > lim_.queueBytes || q_.size() >= lim_.queueFrames)) {
        // The frame being written stays whole; everything not yet started goes.
        q_.clear();
        holding_ = false;
        Msg m;
        m.T = kinds::fatal;
        m.Code = "slow";
        m.Text = "La connexion est trop lente : le serveur de la maison l'a coupée.";
        Frame ff = encodeFrame(m);
        // After clearing, the queue holds only the fatal frame, so qBytes_ is that frame's size.
        qBytes_ = ff->size();
        q_.push_back({std::move(ff)});
        closing_ = true;
        closeReason_ = "outgoing queue full";
        wake();
        return false;
    }
    qBytes_ += f->size();
    q_.push_back({std::move(f), chatSeq});
    wake();
    return true;
}

void Conn::hold() {
    std::lock_guard<std::mutex> lock(qmu_);
    holding_ = true;
    // holdAt_ is where release will insert the answer.
    holdAt_ = q_.size();
}

void Conn::release(Frame f, int64_t upTo) {
    if (!fitsClient(f)) {
        // Never sent: the client would refuse it and could never get in.
        logLine("conn " + std::to_string(num) + ": answer too large, not sent");
        fatal("server", "Le serveur de la maison n'a pas pu préparer ta liste de messages.");
        return;
    }
    std::lock_guard<std::mutex> lock(qmu_);
    // closeWith clears holding_, so an answer for a closed hold is dropped here.
    if (!holding_) return;  // ended meanwhile
    holding_ = false;
    if (closing_ || ended_) return;
    // Chat frames queued after hold with chatSeq in 1..upTo are already in the answer and are
    // removed. Frames with chatSeq 0 stay. For example, with upTo 40, seq 39 goes and seq 41 stays
    // behind the answer.
    for (size_t i = holdAt_; i < q_.size();) {
        if (q_[i].chatSeq > 0 && q_[i].chatSeq <= upTo) {
            qBytes_ -= q_[i].f->size();
            q_.erase(q_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    qBytes_ += f->size();
    q_.insert(q_.begin() + static_cast<std::ptrdiff_t>(holdAt_), {std::move(f)});
    wake();
}

void Conn::closeWith(const Msg& m) {
    Frame f = encodeFrame(m);
    std::lock_guard<std::mutex> lock(qmu_);
    // The first close wins; later closes and fatals are ignored.
    if (closing_ || ended_) return;
    if (holding_) {
        // The answer being built will not be sent: neither is what waits for it.
        for (size_t i = holdAt_; i < q_.size(); ++i) qBytes_ -= q_[i].f->size();
        q_.erase(q_.begin() + static_cast<std::ptrdiff_t>(holdAt_), q_.end());
        holding_ = false;
    }
    qBytes_ += f->size();
    q_.push_back({std::move(f)});
    closing_ = true;
    closeReason_ = std::string(m.T) + " " + m.Code;
    wake();
}

void Conn::fatal(const std::string& code, const std::string& text) {
    Msg m;
    m.T = kinds::fatal;
    m.Code = code;
    m.Text = text;
    closeWith(m);
}

void Conn::end() {
    ended_ = true;
    wake();
}

bool Conn::inputHeld() {
    // A zero time point means no pause; an expired pause is cleared here.
    if (pausedUntil_ != std::chrono::steady_clock::time_point{}) {
        if (std::chrono::steady_clock::now() < pausedUntil_) return true;
        pausedUntil_ = {};
    }
    std::lock_guard<std::mutex> lock(qmu_);
    // Input waits while queued output plus the unsent rest of the current frame exceeds readAhead,
    // so a client that stops reading stops being read.
    return qBytes_ + curLeft_ > lim_.readAhead;
}

bool Conn::parse(ConnHandler& h, const ConnPtr& self) {
    // Not read further for a while: the sender's link slows down, and the
    // frame is looked at again afterwards.
    auto pause = [this] {
        pausedUntil_ = std::chrono::steady_clock::now() + scaled(std::chrono::milliseconds(200));
    };
    for (;;) {
        // Frames that were already buffered when the connection was ended
        // (revoked, replaced, refused) are not applied.
        if (closing_ || ended_) return false;
        if (inputHeld()) break;
        const size_t avail = in_.size() - inOff_;
        const uint8_t* p = in_.data() + inOff_;
        if (part_ == Part::head) {
            // The header is two big-endian lengths: JSON, then body.
            if (avail < 8) break;
            uint32_t j = be32(p), b = be32(p + 4);
            if (j == 0 || j > maxJSON || b > maxBody) {
                logLine("conn " + std::to_string(num) + ": " + errBadFrame);
                fatal("proto", "Trame invalide : le serveur de la maison a coupé la connexion.");
                return false;
            }
            // Before welcome, only a small JSON part with no body is accepted.
            if (!welcomed && (j > lim_.helloJson || b != 0)) {
                logLine("conn " + std::to_string(num) + ": oversized first frame");
                fatal("proto", "Premier message trop grand : le serveur de la maison a coupé la connexion.");
                return false;
            }
            // A refused header is not consumed: after the pause the same header is offered again.
            if (welcomed && !h.admitHeader(self, j, b)) {
                pause();
                break;
            }
            jsonLen_ = j;
            bodyLen_ = b;
            inOff_ += 8;
            part_ = Part::json;
            continue;
        }
        if (part_ == Part::json) {
            if (avail < jsonLen_) {
                // The reserve makes room for the whole JSON part so the buffer grows once.
                in_.reserve(inOff_ + jsonLen_);
                break;
            }
            const std::string_view json(reinterpret_cast<const char*>(p), jsonLen_);
            // admitFrame sees the raw JSON before it is parsed; refused, it stays in in_ for a
            // later pass.
            if (welcomed && !h.admitFrame(self, json)) {
                pause();
                break;
            }
            Error e = fromJson(json, msg_);
            inOff_ += jsonLen_;
            if (e) {
                logLine("conn " + std::to_string(num) + ": bad message: " + e.text);
                fatal("proto", "Message illisible : le serveur de la maison a coupé la connexion.");
                return false;
            }
            bodyLeft_ = bodyLen_;
            // A body the handler does not keep is still read and skipped, byte for byte.
            keepBody_ = bodyLen_ > 0 && h.keepsBody(msg_);
            if (keepBody_) body_.reserve(bodyLen_);
            part_ = Part::body;
            continue;
        }
        const size_t take = std::min(avail, bodyLeft_);
        if (keepBody_) body_.insert(body_.end(), p, p + take);
        inOff_ += take;
        bodyLeft_ -= take;
        if (bodyLeft_ > 0) break;
        part_ = Part::head;
        // msg_ and body_ are moved out and reset before onMessage so the next frame starts from
        // empty.
        Msg m = std::move(msg_);
        Bytes body = std::move(body_);
        msg_ = Msg();
        body_ = Bytes();
        if (!h.onMessage(self, m, body)) return false;
    }
    // Consumed input is dropped at once when all was read, or once more than 1 MiB of it sits
    // ahead of the unread rest.
    if (inOff_ == in_.size()) {
        in_.clear();
        inOff_ = 0;
    } else if (inOff_ > (size_t(1) << 20)) {
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inOff_));
        inOff_ = 0;
    }
    // A large JSON part read earlier leaves no large buffer behind.
    if (in_.empty() && in_.capacity() > (size_t(1) << 20)) Bytes().swap(in_);
    return true;
}

std::string Conn::loop(ConnHandler& h, const ConnPtr& self) {
    SSL* ssl = SSL_new(ctx_);
    if (!ssl) return sslError("SSL_new");
    std::unique_ptr<SSL, decltype(&SSL_free)> sslOwner(ssl, SSL_free);
    SSL_set_fd(ssl, fd_);
    SSL_set_accept_state(ssl);
    // Partial writes let curOff advance by whatever SSL_write took.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    using C = std::chrono::steady_clock;
    const auto start = C::now();
    auto lastRecv = start, lastSend = start, writeSince = start;
    C::time_point closingSince{};
    bool handshaken = false, reading = true;
    Frame cur;
    size_t curOff = 0;
    uint8_t rbuf[65536];

    for (;;) {
        if (ended_) return "ended by the server";
        bool wantR = false, wantW = false;
        // The handshake is retried on each pass until it completes; its WANT_READ or WANT_WRITE
        // sets what poll waits for.
        if (!handshaken) {
            int r = SSL_do_handshake(ssl);
            if (r == 1) {
                handshaken = true;
            } else {
                int e = SSL_get_error(ssl, r);
                if (e == SSL_ERROR_WANT_READ) wantR = true;
                else if (e == SSL_ERROR_WANT_WRITE) wantW = true;
                else return sslError("TLS handshake failed");
            }
        }
        // Input left unread while held is taken up again once it is not.
        const bool held = handshaken && inputHeld();
        if (handshaken && !held && reading && inOff_ < in_.size())
            if (!parse(h, self)) reading = false;
        if (handshaken) {
            // Reads go on until TLS needs more data, closing starts or input is held.
            while (reading && !closing_ && !inputHeld()) {
                int n = SSL_read(ssl, rbuf, sizeof rbuf);
                if (n > 0) {
                    lastRecv = C::now();
                    in_.insert(in_.end(), rbuf, rbuf + n);
                    if (!parse(h, self)) reading = false;
                    continue;
                }
                int e = SSL_get_error(ssl, n);
                if (e == SSL_ERROR_WANT_READ) {
                    wantR = true;
                    break;
                }
                if (e == SSL_ERROR_WANT_WRITE) {
                    wantW = true;
                    break;
                }
                if (e == SSL_ERROR_ZERO_RETURN) return "closed by the client";
                if (e == SSL_ERROR_SYSCALL) return "connection lost";
                return sslError("TLS read failed");
            }
            bool done = false;
            for (;;) {
                // A frame leaves qBytes_ when taken, and curLeft_ then counts what remains of it
                // for readAhead.
                if (!cur) {
                    std::lock_guard<std::mutex> lock(qmu_);
                    if (q_.empty()) {
                        // An empty queue while closing means the final frame has been written.
                        done = closing_;
                        break;
                    }
                    cur = std::move(q_.front().f);
                    q_.pop_front();
                    qBytes_ -= cur->size();
                    curOff = 0;
                    curLeft_ = cur->size();
                    writeSince = C::now();
                }
                int n = SSL_write(ssl, cur->data() + curOff, static_cast<int>(cur->size() - curOff));
                if (n > 0) {
                    curOff += static_cast<size_t>(n);
                    writeSince = C::now();
                    curLeft_ = cur->size() - curOff;
                    if (curOff == cur->size()) {
                        cur.reset();
                        lastSend = writeSince;
                    }
                    continue;
                }
                int e = SSL_get_error(ssl, n);
                if (e == SSL_ERROR_WANT_WRITE) {
                    wantW = true;
                    break;
                }
                // SSL_write may have to read before it can write.
                if (e == SSL_ERROR_WANT_READ) {
                    wantR = true;
                    break;
                }
                return e == SSL_ERROR_SYSCALL ? "connection lost" : sslError("TLS write failed");
            }
            if (done) {
                // close_notify is sent once; the client's reply is not awaited here.
                SSL_shutdown(ssl);
                std::lock_guard<std::mutex> lock(qmu_);
                return closeReason_;
            }
            // The member took enough of what waited: read him again at once.
            if (held && reading && !closing_ && !inputHeld()) continue;
        }

        auto now = C::now();
        // The hello deadline counts from the connection's start, so it also bounds the handshake.
        if (!welcomed && now - start > scaled(lim_.hello)) return "no hello in time";
        // A frame partly written with no progress for longer than stall ends the connection.
        if (cur && now - writeSince > scaled(lim_.stall)) return "client stopped reading";
        if (closing_) {
            // The grace period counts from the first pass that saw closing_.
            if (closingSince == C::time_point{}) closingSince = now;
            else if (now - closingSince > scaled(lim_.grace)) return "closing timed out";
        } else if (welcomed) {
            // Input the server leaves unread says nothing about the client.
            if (held) lastRecv = now;
            if (now - lastRecv > scaled(lim_.idle)) {
                // fatal queues a frame and sets closing_; continue writes it at once.
                fatal("timeout", "Plus de nouvelles de ton PC : le serveur de la maison a coupé la connexion.");
                continue;
            }
            // The keep-alive pong is sent only while nothing is in flight.
            if (!cur && now - lastSend > scaled(lim_.keepAlive)) {
                Msg pong;
                pong.T = kinds::pong;
                send(pong);
                lastSend = now;
                continue;
            }
        }

        // The socket is polled only for what TLS asked for; the eventfd is always polled.
        pollfd fds[2] = {{fd_, static_cast<short>((wantR ? POLLIN : 0) | (wantW ? POLLOUT : 0)), 0},
                         {efd_, POLLIN, 0}};
        // The limits are looked at every second (sooner on a shortened clock).
        auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(scaled(std::chrono::seconds(1)));
        // While paused, poll wakes when the pause ends rather than a whole tick later.
        if (pausedUntil_ != C::time_point{})
            tick = std::min(tick, std::chrono::ceil<std::chrono::milliseconds>(pausedUntil_ - C::now()));
        // The wait is at least 10 ms, even for a pause that is about to end.
        int pr = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(tick.count(), 10)));
        if (pr > 0 && (fds[1].revents & POLLIN)) {
            uint64_t v;
            // Reading the eventfd resets its counter so the next poll blocks again.
            [[maybe_unused]] auto r = ::read(efd_, &v, sizeof v);
        }
        // An error on the socket while TLS is waiting for nothing means the link is gone.
        if (pr > 0 && (fds[0].revents & (POLLERR | POLLNVAL)) && !wantR && !wantW) return "connection lost";
    }
}

void Conn::run(ConnHandler& h) {
    // self keeps the Conn alive for the handler calls and until onClosed.
    ConnPtr self = shared_from_this();
    std::string why = loop(h, self);
    // Let the final frame reach the client: half-close, then read until it
    // closes too, so that unread input does not turn the close into a reset.
    ::shutdown(fd_, SHUT_WR);
    // Draining the client's input lasts at most 2 s.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!ended_ && std::chrono::steady_clock::now() < until) {
        pollfd p{fd_, POLLIN, 0};
        // Each poll waits up to 200 ms; ended_ or the client closing stops the drain sooner.
        if (::poll(&p, 1, 200) <= 0) continue;
        char sink[4096];
        ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
        if (n <= 0) break;
    }
    ::close(fd_);
    fd_ = -1;
    logLine("conn " + std::to_string(num) + " closed: " + why);
    // onClosed is called last, after the socket is closed and the reason is logged.
    h.onClosed(self);
}

}  // namespace vorlek::home
