#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "stream/pipe.h"
#include "stream/tcp.h"
#include "stream/tls.h"
#include "tests/support/testcert.h"
#include "tests/unit/ws/wspeer.h"
#include "ws/ws.h"

using namespace vorlek;
using namespace vorlek::wstest;

namespace {

struct Ends {
    std::unique_ptr<ws::Conn> conn;
    std::unique_ptr<Stream> peer;
};

Ends open() {
    auto [a, b] = makePipe();
    auto br = std::make_unique<ws::BufReader>(*a);
    Ends e{std::make_unique<ws::Conn>(std::move(a), std::move(br), true), std::move(b)};
    e.conn->setReadDeadline(deadlineIn(std::chrono::seconds(30)));
    e.peer->setReadDeadline(deadlineIn(std::chrono::seconds(30)));
    return e;
}

std::string readN(Stream& s, size_t n, size_t chunk) {
    std::string out;
    while (out.size() < n) {
        uint8_t buf[65536];
        size_t got = 0;
        Error e = s.read(buf, std::min(chunk, n - out.size()), got);
        if (e) {
            ADD_FAILURE() << "read: " << e.text;
            break;
        }
        out.append(reinterpret_cast<char*>(buf), got);
    }
    return out;
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

}  // namespace

TEST(WsConn, WritesOneMaskedBinaryFramePerWriteWithTheRightLengthForm) {
    struct Case {
        size_t n;
        uint8_t code;
        int lenBytes;
    } cases[] = {{1, 1, 0}, {125, 125, 0}, {126, 126, 2}, {65535, 126, 2}, {65536, 127, 8}, {200000, 127, 8}};
    auto e = open();
    for (const auto& c : cases) {
        std::string data = pattern(c.n);
        std::string copy = data;
        ASSERT_FALSE(e.conn->write(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        EXPECT_EQ(data, copy) << "caller's buffer changed";
        uint8_t h[2];
        ASSERT_FALSE(readFull(*e.peer, h, 2));
        EXPECT_EQ(h[0], 0x82) << c.n;
        EXPECT_EQ(h[1], 0x80 | c.code) << c.n;
        uint8_t ext[8];
        ASSERT_FALSE(readFull(*e.peer, ext, c.lenBytes));
        uint64_t len = c.lenBytes ? 0 : c.code;
        for (int i = 0; i < c.lenBytes; i++) len = (len << 8) | ext[i];
        EXPECT_EQ(len, c.n);
        uint8_t key[4];
        ASSERT_FALSE(readFull(*e.peer, key, 4));
        std::string body = readN(*e.peer, c.n, 65536);
        size_t same = 0;
        for (size_t i = 0; i < c.n; i++) {
            body[i] = static_cast<char>(body[i] ^ key[i % 4]);
            same += body[i] == data[i];
        }
        EXPECT_EQ(same, c.n) << "payload of " << c.n << " bytes not masked with its key";
    }
}

TEST(WsConn, FreshMaskKeyPerFrameAndNothingSentForEmptyWrite) {
    auto e = open();
    EXPECT_FALSE(e.conn->write(nullptr, 0));
    const uint8_t x[] = {'a', 'b'};
    Bytes keys;
    for (int i = 0; i < 4; i++) ASSERT_FALSE(e.conn->write(x, 2));
    for (int i = 0; i < 4; i++) {
        uint8_t raw[8];
        // The first bytes on the wire belong to the first real frame.
        ASSERT_FALSE(readFull(*e.peer, raw, 8));
        EXPECT_EQ(raw[0], 0x82);
        EXPECT_EQ(raw[1], 0x82);
        keys.insert(keys.end(), raw + 2, raw + 6);
        EXPECT_EQ(raw[6] ^ raw[2], 'a');
    }
    // Four random keys that are all equal would mean the key is not drawn per frame.
    EXPECT_FALSE(std::equal(keys.begin(), keys.begin() + 4, keys.begin() + 4) &&
                 std::equal(keys.begin() + 4, keys.begin() + 8, keys.begin() + 8));
}

TEST(WsConn, ReadsDataFramesAsOneStream) {
    const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string big = pattern(70000);
    auto e = open();
    // text, binary, an empty frame, continuation and reserved data codes,
    // a masked frame and a large one run together.
    put(*e.peer, frame(1, "Hello, "));
    put(*e.peer, frame(2, "wor"));
    put(*e.peer, frame(2, ""));
    put(*e.peer, frame(0, "ld"));
    put(*e.peer, frame(3, "!"));
    put(*e.peer, frame(2, "masked payload read in tiny steps", key));
    put(*e.peer, frame(2, big, key));
    std::string want = "Hello, world!masked payload read in tiny steps" + big;
    // Small reads make the mask position carry over between reads.
    EXPECT_EQ(readN(*e.conn, want.size(), 3), want);
}

TEST(WsConn, ReadNeverCrossesAFrameBoundary) {
    auto e = open();
    put(*e.peer, frame(2, "abc"));
    put(*e.peer, frame(2, "defgh"));
    uint8_t buf[64];
    size_t got = 0;
    ASSERT_FALSE(e.conn->read(buf, sizeof buf, got));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "abc");
    ASSERT_FALSE(e.conn->read(buf, sizeof buf, got));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "defgh");
}

TEST(WsConn, PingBetweenDataFramesIsAnsweredWithItsPayload) {
    const uint8_t key[4] = {1, 2, 3, 4};
    auto e = open();
    put(*e.peer, frame(2, "one"));
    put(*e.peer, frame(9, "are you there?", key));
    put(*e.peer, frame(10, "unsolicited pong"));
    put(*e.peer, frame(2, "two"));
    EXPECT_EQ(readN(*e.conn, 6, 100), "onetwo");
    Decoded d;
    ASSERT_FALSE(readFrame(*e.peer, d));
    EXPECT_EQ(d.first, 0x8a);
    EXPECT_TRUE(d.masked);
    EXPECT_EQ(d.payload, "are you there?");
}

TEST(WsConn, CloseFromPeerIsAnsweredAndEndsTheStream) {
    auto e = open();
    put(*e.peer, frame(2, "last"));
    put(*e.peer, frame(8, ""));
    EXPECT_EQ(readN(*e.conn, 4, 100), "last");
    uint8_t buf[8];
    size_t got = 0;
    EXPECT_EQ(e.conn->read(buf, sizeof buf, got).kind, ErrKind::eof);
    Decoded d;
    ASSERT_FALSE(readFrame(*e.peer, d));
    EXPECT_EQ(d.first, 0x88);
    EXPECT_EQ(d.payload, "");
}

TEST(WsConn, FrameLengthLimit) {
    for (uint64_t n : {uint64_t{0x4000000}, uint64_t{0x4000001}, ~uint64_t{0}}) {
        auto e = open();
        Bytes h{0x82, 127};
        for (int s = 56; s >= 0; s -= 8) h.push_back(static_cast<uint8_t>(n >> s));
        h.insert(h.end(), {'x', 'y'});
        put(*e.peer, h);
        uint8_t buf[8];
        size_t got = 0;
        Error err = e.conn->read(buf, sizeof buf, got);
        if (n == 0x4000000) {
            EXPECT_FALSE(err) << err.text;
            EXPECT_EQ(got, 2u);
        } else {
            EXPECT_EQ(err.text, "trame trop grande") << n;
        }
    }
}

TEST(WsConn, TransportErrorsComeBackUnchanged) {
    auto e = open();
    put(*e.peer, Bytes{0x82, 10, 'a'});  // frame cut short
    e.peer->close();
    EXPECT_EQ(readN(*e.conn, 1, 100), "a");
    uint8_t buf[8];
    size_t got = 0;
    EXPECT_EQ(e.conn->read(buf, sizeof buf, got).kind, ErrKind::eof);

    auto t = open();
    t.conn->setReadDeadline(Clock::now() + std::chrono::milliseconds(20));
    EXPECT_EQ(t.conn->read(buf, sizeof buf, got).kind, ErrKind::timeout);
}

TEST(WsConn, CloseTwiceSendsOneCloseFrame) {
    auto e = open();
    e.conn->close();
    e.conn->close();
    Decoded d;
    ASSERT_FALSE(readFrame(*e.peer, d));
    EXPECT_EQ(d.first, 0x88);
    EXPECT_TRUE(d.masked);
    EXPECT_EQ(d.payload, "");
    uint8_t b;
    EXPECT_EQ(readFull(*e.peer, &b, 1).kind, ErrKind::eof);
}

TEST(WsConn, CloseWakesABlockedReader) {
    auto e = open();
    Error got;
    std::thread r([&] {
        uint8_t buf[8];
        size_t n = 0;
        got = e.conn->read(buf, sizeof buf, n);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.conn->close();
    r.join();
    EXPECT_TRUE(got);
    EXPECT_NE(got.kind, ErrKind::timeout);
}

TEST(WsConn, ConcurrentWritesAndPingsKeepFramesWhole) {
    auto e = open();
    constexpr int writes = 200, pings = 200;
    std::thread w([&] {
        std::string s(1000, 'w');
        for (int i = 0; i < writes; i++) (void)e.conn->write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    });
    for (int i = 0; i < pings; i++) put(*e.peer, frame(9, "p" + std::to_string(i)));
    put(*e.peer, frame(2, "end"));
    EXPECT_EQ(readN(*e.conn, 3, 100), "end");
    w.join();
    int data = 0, pongs = 0;
    for (int i = 0; i < writes + pings; i++) {
        Decoded d;
        ASSERT_FALSE(readFrame(*e.peer, d));
        if (d.first == 0x82 && d.payload == std::string(1000, 'w')) data++;
        else if (d.first == 0x8a && d.payload == "p" + std::to_string(pongs)) pongs++;
        else FAIL() << "torn or unexpected frame";
    }
    EXPECT_EQ(data, writes);
    EXPECT_EQ(pongs, pings);
}

// The relay path's case: a peer that stops reading, a writer blocked in a
// large write, and close from another thread (on the WebSocket itself, or on
// the TLS session inside it). close returns within its 1 s deadline and the
// write ends with it.
TEST(WsConn, CloseEndsAStalledWrite) {
    using namespace std::chrono_literals;
    auto cert = test::makeTestCert();
    for (bool innerTls : {false, true}) {
        const char* kind = innerTls ? "tls over websocket" : "websocket";
        auto [l, le] = listenTCP("127.0.0.1:0");
        ASSERT_FALSE(le);
        auto acc = std::async(std::launch::async, [&l = l] { return l->accept(); });
        auto [c, ce] = dialTCP("127.0.0.1:" + std::to_string(l->port()), 5s);
        ASSERT_FALSE(ce) << ce.text;
        auto [s, se] = acc.get();
        ASSERT_FALSE(se) << se.text;
        auto wrap = [](std::unique_ptr<Stream> t, bool client) {
            auto br = std::make_unique<ws::BufReader>(*t);
            return std::make_unique<ws::Conn>(std::move(t), std::move(br), client);
        };
        std::unique_ptr<Stream> top = wrap(std::move(c), true);
        std::unique_ptr<Stream> far = wrap(std::move(s), false);
        if (innerTls) {
            auto srv = std::async(std::launch::async, [&] {
                TlsServerOptions o = cert.serverOptions();
                o.handshakeDeadline = Clock::now() + 20s;
                return tlsServer(std::move(far), o);
            });
            TlsOptions o;
            o.handshakeDeadline = Clock::now() + 20s;
            o.verifyPeer = [](const std::vector<Bytes>&) { return Error{}; };
            auto [t, te] = tlsClient(std::move(top), o);
            ASSERT_FALSE(te) << te.text;
            auto [ts, tse] = srv.get();
            ASSERT_FALSE(tse) << tse.text;
            top = std::move(t);
            far = std::move(ts);
        }
        top->setWriteDeadline(Clock::now() + 10s);
        auto writer = std::async(std::launch::async, [&top] {
            Bytes big(8 << 20);
            for (;;)
                if (Error e = top->write(big.data(), big.size())) return e;
        });
        ASSERT_EQ(writer.wait_for(300ms), std::future_status::timeout) << kind << ": the write did not block";
        auto t0 = Clock::now();
        top->close();
        auto closeTook = Clock::now() - t0;
        EXPECT_LT(closeTook, 2s) << kind;
        ASSERT_EQ(writer.wait_for(3s), std::future_status::ready) << kind;
        EXPECT_TRUE(writer.get()) << kind;
        EXPECT_LT(Clock::now() - t0, 2s) << kind;
    }
}
