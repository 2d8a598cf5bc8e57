#pragma once
// Test peers for vorlek-home: the server as a child process with a fresh data
// folder (tests/support/home_server.h), and small clients that speak the frame
// protocol over the team's TCP and pinned-TLS streams.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "proto/catalog.h"
#include "proto/frame.h"
#include "stream/tcp.h"
#include "stream/tls.h"
#include "tests/support/home_server.h"

namespace vorlek::hometest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline std::string randomId() {
    uint8_t b[16];
    RAND_bytes(b, sizeof b);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += hex[x >> 4];
        s += hex[x & 15];
    }
    return s;
}

using test::field;
using test::HomeServer;
using test::runHome;
using test::slurp;

inline Bytes fileBytes(const std::string& path) {
    std::string s = slurp(path);
    return Bytes(s.begin(), s.end());
}

inline TlsOptions pinned(const std::string& pin) {
    TlsOptions o;
    o.verifyPeer = [pin](const std::vector<Bytes>& chain) -> Error {
        if (chain.empty()) return Error(ErrKind::io, "pas de certificat");
        if (sha256Hex(chain[0].data(), chain[0].size()) != pin) return Error(ErrKind::io, "certificat inattendu");
        return {};
    };
    o.handshakeDeadline = deadlineIn(15s);
    return o;
}

// One connection speaking frames. Messages of other kinds met while waiting
// for a given kind are kept for later waits, in order.
class Client {
public:
    explicit Client(std::unique_ptr<Stream> s) : s_(std::move(s)) {}

    static std::unique_ptr<Client> dial(const std::string& addr, const std::string& pin) {
        auto [tcp, err] = dialTCP(addr, 5s);
        if (err) {
            ADD_FAILURE() << "dial " << addr << ": " << err.text;
            return nullptr;
        }
        return over(std::move(tcp), pin);
    }
    static std::unique_ptr<Client> over(std::unique_ptr<Stream> lower, const std::string& pin) {
        auto [tls, err] = tlsClient(std::move(lower), pinned(pin));
        if (err) {
            ADD_FAILURE() << "TLS: " << err.text;
            return nullptr;
        }
        return std::make_unique<Client>(std::move(tls));
    }

    void send(const Msg& m, const Bytes& body = {}) {
        s_->setWriteDeadline(deadlineIn(20s));
        Error e = Write(*s_, m, body);
        EXPECT_FALSE(e) << "write " << m.T << ": " << e.text;
    }
    void sendKind(std::string_view t) {
        Msg m;
        m.T = std::string(t);
        send(m);
    }
    Error writeRaw(const Bytes& b) {
        s_->setWriteDeadline(deadlineIn(20s));
        return s_->write(b.data(), b.size());
    }

    // The next message of kind t; nullopt (and a test failure) on time-out or close.
    std::optional<Msg> wait(std::string_view t, Bytes* body = nullptr, std::chrono::seconds timeout = 30s) {
        for (auto it = backlog_.begin(); it != backlog_.end(); ++it)
            if (it->first.T == t) {
                Msg m = std::move(it->first);
                if (body) *body = std::move(it->second);
                backlog_.erase(it);
                return m;
            }
        auto until = deadlineIn(timeout);
        for (;;) {
            Msg m;
            Bytes b;
            s_->setReadDeadline(until);
            if (Error e = Read(*s_, m, b)) {
                ADD_FAILURE() << "waiting for " << t << ": " << e.text;
                return std::nullopt;
            }
            if (m.T == t) {
                if (body) *body = std::move(b);
                return m;
            }
            backlog_.emplace_back(std::move(m), std::move(b));
        }
    }
    // The next message of any kind.
    std::optional<Msg> next(Bytes* body = nullptr, std::chrono::seconds timeout = 30s) {
        if (!backlog_.empty()) {
            Msg m = std::move(backlog_.front().first);
            if (body) *body = std::move(backlog_.front().second);
            backlog_.pop_front();
            return m;
        }
        Msg m;
        Bytes b;
        s_->setReadDeadline(deadlineIn(timeout));
        if (Error e = Read(*s_, m, b)) {
            ADD_FAILURE() << "waiting for a message: " << e.text;
            return std::nullopt;
        }
        if (body) *body = std::move(b);
        return m;
    }
    // Reads until the server closes the stream; the last message read, if any.
    std::optional<Msg> untilClosed(std::chrono::seconds timeout = 30s) {
        std::optional<Msg> last;
        for (auto& [m, b] : backlog_) last = m;
        backlog_.clear();
        auto until = deadlineIn(timeout);
        for (;;) {
            Msg m;
            Bytes b;
            s_->setReadDeadline(until);
            Error e = Read(*s_, m, b);
            if (e) {
                EXPECT_NE(e.kind, ErrKind::timeout) << "the server kept the connection open";
                return last;
            }
            last = std::move(m);
        }
    }
    // True when a message of kind t is waiting or arrives within the time.
    bool gets(std::string_view t, std::chrono::milliseconds within) {
        for (auto& [m, b] : backlog_)
            if (m.T == t) return true;
        auto until = Clock::now() + within;
        for (;;) {
            Msg m;
            Bytes b;
            s_->setReadDeadline(until);
            if (Read(*s_, m, b)) return false;
            bool hit = m.T == t;
            backlog_.emplace_back(std::move(m), std::move(b));
            if (hit) return true;
        }
    }
    void forget() { backlog_.clear(); }
    // Removes the messages of kind t already received, in order.
    std::vector<Msg> taken(std::string_view t) {
        std::vector<Msg> out;
        for (auto it = backlog_.begin(); it != backlog_.end();)
            if (it->first.T == t) {
                out.push_back(std::move(it->first));
                it = backlog_.erase(it);
            } else {
                ++it;
            }
        return out;
    }
    Stream& stream() { return *s_; }

private:
    std::unique_ptr<Stream> s_;
    std::deque<std::pair<Msg, Bytes>> backlog_;
};

inline Msg helloMsg(const std::string& id, const std::string& key, const std::string& invite = {},
                    int64_t last = 0, int64_t ver = 4) {
    Msg m;
    m.T = "hello";
    m.Proto = 1;
    m.ID = id;
    m.Key = key;
    m.Invite = invite;
    m.Host = "PC-" + id.substr(0, 4);
    m.Last = last;
    m.Ver = ver;
    return m;
}

// The first answer to a hello: "welcome" or a refusal.
inline std::optional<Msg> greet(Client& c, const Msg& hello) {
    c.send(hello);
    return c.next();
}

// A family member with a connected client.
struct Member {
    std::string id, key, nick;
    std::unique_ptr<Client> c;
    Client* operator->() { return c.get(); }
};

// Connects a device with a known key; the welcome is returned.
inline std::optional<Msg> connect(HomeServer& h, Member& m, int64_t last = 0) {
    m.c = Client::dial(h.addr, h.pin);
    if (!m.c) return std::nullopt;
    auto w = greet(*m.c, helloMsg(m.id, m.key, {}, last));
    EXPECT_TRUE(w && w->T == "welcome") << (w ? w->T + " " + w->Code : "nothing");
    return w;
}

// A new device joins with an invitation code and takes a nickname.
inline Member join(HomeServer& h, const std::string& code, const std::string& nick) {
    Member m;
    m.id = randomId();
    m.nick = nick;
    m.c = Client::dial(h.addr, h.pin);
    if (!m.c) return m;
    auto w = greet(*m.c, helloMsg(m.id, {}, code));
    EXPECT_TRUE(w && w->T == "welcome" && w->Key.size() == 64) << (w ? w->T + " " + w->Code : "");
    if (w) m.key = w->Key;
    Msg n;
    n.T = "nick";
    n.Nick = nick;
    m.c->send(n);
    auto ok = m.c->wait("nick_ok");
    EXPECT_TRUE(ok && ok->Nick == nick);
    return m;
}

inline Msg msg(std::string_view t) {
    Msg m;
    m.T = std::string(t);
    return m;
}

}  // namespace vorlek::hometest
