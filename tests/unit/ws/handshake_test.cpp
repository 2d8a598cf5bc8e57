#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "stream/pipe.h"
#include "tests/support/fail_at.h"
#include "tests/unit/ws/wspeer.h"
#include "ws/ws.h"

using namespace vorlek;
using namespace vorlek::wstest;
using namespace std::chrono_literals;

namespace {

std::string readRequest(Stream& s) {
    std::string req;
    while (req.find("\r\n\r\n") == std::string::npos) {
        uint8_t c;
        if (readFull(s, &c, 1)) break;
        req += static_cast<char>(c);
    }
    return req;
}

std::string keyOf(const std::string& req) {
    auto p = req.find("Sec-WebSocket-Key: ");
    if (p == std::string::npos) return {};
    p += 19;
    return req.substr(p, req.find("\r\n", p) - p);
}

struct Result {
    std::unique_ptr<ws::Conn> conn;
    Error err;
    std::string request;
    bool transportClosed = false;
};

// Runs the handshake for url against a scripted server that reads the
// request and writes answer(key).
Result run(const std::string& url, std::function<std::string(const std::string& key)> answer,
           const ws::Headers* extra = nullptr, bool closeAfter = false) {
    auto [client, server] = makePipe();
    server->setReadDeadline(deadlineIn(30s));
    Result r;
    std::thread srv([&, s = server.get()] {
        r.request = readRequest(*s);
        put(*s, answer(keyOf(r.request)));
        if (closeAfter) s->close();
    });
    auto [u, perr] = ws::parseURL(url);
    EXPECT_FALSE(perr) << perr.text;
    auto [c, e] = ws::handshake(std::move(client), u, extra, 10s);
    srv.join();
    r.conn = std::move(c);
    r.err = e;
    if (e && !closeAfter) {
        uint8_t b;
        r.transportClosed = readFull(*server, &b, 1).kind == ErrKind::eof;
    }
    return r;
}

std::string ok101(const std::string& key, const std::string& extraHeaders = "") {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           ws::accept(key) + "\r\n" + extraHeaders + "\r\n";
}

}  // namespace

TEST(WsHandshake, AcceptValue) {
    EXPECT_EQ(ws::accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsHandshake, ParseURL) {
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        const char* hostHeader;
        const char* addr;
        const char* uri;
    } cases[] = {
        {"wss://relay.example/c", true, "relay.example", "relay.example", "relay.example:443", "/c"},
        {"ws://h:8080", false, "h", "h:8080", "h:8080", "/"},
        {"WSS://h/c?x=1&y=2#frag", true, "h", "h", "h:443", "/c?x=1&y=2"},
        {"https://[::1]:8443/a/b", true, "::1", "[::1]:8443", "[::1]:8443", "/a/b"},
        {"wss://[fe80::1]/c", true, "fe80::1", "[fe80::1]", "[fe80::1]:443", "/c"},
        {"ws://user:pw@h/c", false, "h", "h", "h:80", "/c"},
        {"wss://h?q", true, "h", "h", "h:443", "/?q"},
        {"wss://127.0.0.1:9443//c", true, "127.0.0.1", "127.0.0.1:9443", "127.0.0.1:9443", "//c"},
    };
    for (const auto& c : cases) {
        auto [u, e] = ws::parseURL(c.url);
        ASSERT_FALSE(e) << c.url;
        EXPECT_EQ(u.tls, c.tls) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.hostHeader, c.hostHeader) << c.url;
        EXPECT_EQ(u.addr, c.addr) << c.url;
        EXPECT_EQ(u.requestURI, c.uri) << c.url;
    }
    for (const char* bad : {"wss://[::1/c", "no host here", "", "wss:///c"})
        EXPECT_TRUE(ws::parseURL(bad).second) << bad;
}

TEST(WsHandshake, ExactRequestAndBytesAfterTheAnswerKept) {
    ws::Headers extra{{"X-Family", {"one", "two"}}};
    auto r = run(
        "wss://relay.example:9443/c?room=1",
        [](const std::string& key) {
            // The first frame arrives in the same write as the answer.
            Bytes f = frame(2, "early");
            return ok101(key) + std::string(f.begin(), f.end());
        },
        &extra);
    ASSERT_FALSE(r.err) << r.err.text;
    std::string key = keyOf(r.request);
    ASSERT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");
    EXPECT_EQ(r.request,
              "GET /c?room=1 HTTP/1.1\r\nHost: relay.example:9443\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: " +
                  key +
                  "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Vorlek\r\n"
                  "X-Family: one\r\nX-Family: two\r\n\r\n");
    uint8_t buf[16];
    size_t got = 0;
    ASSERT_FALSE(r.conn->read(buf, sizeof buf, got));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "early");

    // A fresh key per handshake.
    auto again = run("wss://relay.example/c", [](const std::string& k) { return ok101(k); });
    EXPECT_NE(keyOf(again.request), key);
}

TEST(WsHandshake, AcceptHeaderChecks) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> answer;
        bool ok;
    } cases[] = {
        // clang-format off
        {"name in any case", [](const std::string& k) {
             return "HTTP/1.1 101 OK\r\nsec-websocket-ACCEPT: " + ws::accept(k) + "\r\n\r\n"; }, true},
        {"no Upgrade/Connection headers is fine", [](const std::string& k) {
             return "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + ws::accept(k) + "\r\n\r\n"; }, true},
        {"folded header before it", [](const std::string& k) {
             return "HTTP/1.1 101 OK\r\nX-Long: one\r\n  two\r\nSec-WebSocket-Accept: " + ws::accept(k) + "\r\n\r\n"; }, true},
        {"white space around the value", [](const std::string& k) {
             return "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: \t" + ws::accept(k) + " \t \r\n\r\n"; }, true},
        {"value followed by a space", [](const std::string& k) {
             return "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + ws::accept(k) + " \r\n\r\n"; }, true},
        {"space inside the value", [](const std::string& k) {
             std::string a = ws::accept(k);
             return "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + a.substr(0, 4) + " " + a.substr(4) + "\r\n\r\n"; }, false},
        {"first of repeated headers wins", [](const std::string& k) {
             return ok101(k, "Sec-WebSocket-Accept: wrong\r\n"); }, true},
        {"one character off", [](const std::string& k) {
             std::string a = ws::accept(k);
             a[3] = a[3] == 'A' ? 'B' : 'A';
             return "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n"; }, false},
        {"missing", [](const std::string&) { return std::string("HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n\r\n"); }, false},
        {"wrong value first", [](const std::string& k) {
             return "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: x\r\nSec-WebSocket-Accept: " + ws::accept(k) + "\r\n\r\n"; }, false},
        // clang-format on
    };
    for (const auto& c : cases) {
        auto r = run("ws://h/c", c.answer);
        if (c.ok) {
            EXPECT_FALSE(r.err) << c.name << ": " << r.err.text;
        } else {
            EXPECT_EQ(r.err.text, "réponse WebSocket invalide") << c.name;
            EXPECT_TRUE(r.transportClosed) << c.name;
        }
    }
}

TEST(WsHandshake, StatusErrors) {
    std::string longBody = "  " + std::string(298, 'x') + "  yyyy";
    struct Case {
        std::string answer;
        int code;
        std::string body;
    } cases[] = {
        // clang-format off
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 12\r\n\r\n  maison \r\n  ", 503, "maison"},
        {"HTTP/1.1 502 Bad Gateway\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n no \r\n5\r\nhome\n\r\n0\r\n\r\n", 502, "no home"},
        {"HTTP/1.1 504 Gateway Timeout\r\nContent-Length: " + std::to_string(longBody.size()) + "\r\n\r\n" + longBody,
         504, std::string(298, 'x')},
        {"HTTP/1.0 403 Forbidden\r\n\r\nbody until the end\n", 403, "body until the end"},
        {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", 500, ""},
        // clang-format on
    };
    for (const auto& c : cases) {
        // Only the HTTP/1.0 answer needs the end of the stream to end its body.
        bool untilEnd = c.code == 403;
        auto r = run(
            "ws://h/c", [&](const std::string&) { return c.answer; }, nullptr, untilEnd);
        auto se = ws::statusError(r.err);
        ASSERT_TRUE(se) << c.answer << " gave " << r.err.text;
        EXPECT_EQ(se->Code, c.code);
        EXPECT_EQ(se->Body, c.body);
        EXPECT_EQ(r.err.text, "HTTP " + std::to_string(c.code) + " " + c.body);
        EXPECT_TRUE(r.transportClosed || untilEnd);
    }
    auto garbage = run("ws://h/c", [](const std::string&) { return std::string("SSH-2.0-nope\r\n\r\n"); });
    EXPECT_TRUE(garbage.err);
    EXPECT_FALSE(ws::statusError(garbage.err));
}

TEST(WsHandshake, SilentServerEndsAtTheDeadline) {
    setTimeScale(0.001);  // the 5 s margin becomes 5 ms
    auto [client, server] = makePipe();
    auto [u, perr] = ws::parseURL("ws://h/c");
    auto start = Clock::now();
    auto [c, e] = ws::handshake(std::move(client), u, nullptr, 10ms);
    setTimeScale(1.0);
    EXPECT_EQ(e.kind, ErrKind::timeout);
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(WsHandshake, FailureAtEveryStepIsReportedAndClosesTheTransport) {
    auto [u, perr] = ws::parseURL("ws://h/c");
    for (int n = 0;; n++) {
        ASSERT_LT(n, 1000);
        auto [client, server] = makePipe();
        server->setReadDeadline(deadlineIn(30s));
        std::thread srv([s = server.get()] {
            std::string req = readRequest(*s);
            if (!req.empty()) put(*s, ok101(keyOf(req)) + "\x82\x02hi");
        });
        auto [c, e] = ws::handshake(std::make_unique<test::FailAt>(std::move(client), n + 1, 7), u, nullptr, 10s);
        if (!e) {
            // The frame behind the answer survives any split of the reads.
            uint8_t buf[4];
            size_t got = 0;
            ASSERT_FALSE(c->read(buf, sizeof buf, got));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "hi");
            srv.join();
            EXPECT_GT(n, 3);
            break;
        }
        EXPECT_EQ(e.text, "panne simulée") << n;
        server->close();
        srv.join();
    }
}
