// TCP and TLS streams on loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "stream/pipe.h"
#include "stream/tcp.h"
#include "stream/tls.h"
#include "tests/support/fail_at.h"
#include "tests/support/testcert.h"

using namespace vorlek;
using namespace std::chrono_literals;

namespace {

// The two ends of one loopback TCP connection.
struct TcpPair {
    std::unique_ptr<Stream> client, server;
};

// Accepts on another thread because accept blocks until the dial below connects. The init-capture
// is needed because a C++17 lambda cannot capture a structured binding. The listener is destroyed
// on return; the two connections outlive it.
TcpPair tcpPair() {
    auto [l, le] = listenTCP("127.0.0.1:0");
    EXPECT_FALSE(le) << le.text;
    auto acc = std::async(std::launch::async, [&l = l] { return l->accept(); });
    auto [c, ce] = dialTCP("127.0.0.1:" + std::to_string(l->port()), 5s, 20s);
    EXPECT_FALSE(ce) << ce.text;
    auto [s, se] = acc.get();
    EXPECT_FALSE(se) << se.text;
    return {std::move(c), std::move(s)};
}

// Blocks in read until woken; reports how it ended.
std::future<Error> blockedRead(Stream& s) {
    // Reads up to 16 bytes on its own thread; the future carries read's error. The caller must
    // keep the stream alive until the future is ready.
    return std::async(std::launch::async, [&s] {
        uint8_t b[16];
        size_t got = 0;
        return s.read(b, sizeof b, got);
    });
}

}  // namespace

// A bracketed IPv6 host is accepted without its brackets, and joinHostPort puts them back. An
// unbracketed IPv6 address, a missing host or port, or a non-numeric port is rejected.
TEST(Tcp, SplitHostPort) {
    struct Case {
        const char* in;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"192.168.1.10:8094", true, "192.168.1.10", "8094"},
        {"home.lan:8094", true, "home.lan", "8094"},
        {"[::1]:8094", true, "::1", "8094"},
        {"::1:8094", false, "", ""},
        {"host", false, "", ""},
        {"host:", false, "", ""},
        {":8094", false, "", ""},
        {"host:80a", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string h, p;
        EXPECT_EQ(splitHostPort(c.in, h, p), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(h, c.host) << c.in;
            EXPECT_EQ(p, c.port) << c.in;
            EXPECT_EQ(joinHostPort(h, p), c.in);
        }
    }
}

TEST(Tcp, RoundTripAndPeerEnd) {
    auto p = tcpPair();
    std::string msg = "bonjour";
    // A falsy Error means the write succeeded.
    ASSERT_FALSE(p.client->write(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()));
    uint8_t buf[7];
    // readFull must return all 7 bytes before it reports success.
    ASSERT_FALSE(readFull(*p.server, buf, 7));
    EXPECT_EQ(std::string(buf, buf + 7), msg);
    EXPECT_FALSE(p.client->remoteAddr().empty());
    // Closing the server end makes the client's next read return eof.
    p.server->close();
    size_t got = 0;
    Error e = p.client->read(buf, 7, got);
    EXPECT_EQ(e.kind, ErrKind::eof) << e.text;
}

TEST(Tcp, ReadDeadlineAndCloseFromAnotherThread) {
    auto p = tcpPair();
    // With no data coming, a 100 ms deadline ends the read with timeout.
    p.client->setReadDeadline(Clock::now() + 100ms);
    uint8_t b[4];
    size_t got = 0;
    EXPECT_EQ(p.client->read(b, 4, got).kind, ErrKind::timeout);

    // A deadline shortened while the reader waits without one is honoured.
    p.client->setReadDeadline(Deadline{});
    // This read starts with no deadline. The deadline set 50 ms later must reach the read already
    // waiting.
    auto r = blockedRead(*p.client);
    std::this_thread::sleep_for(50ms);
    p.client->setReadDeadline(Clock::now() + 10ms);
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(r.get().kind, ErrKind::timeout);

    // Clears the deadline so that only close can end the next read.
    p.client->setReadDeadline(Deadline{});
    r = blockedRead(*p.client);
    std::this_thread::sleep_for(50ms);
    // Closing from this thread wakes the blocked reader with closed, and any later write also
    // fails with closed.
    p.client->close();
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(r.get().kind, ErrKind::closed);
    EXPECT_EQ(p.client->write(b, 4).kind, ErrKind::closed);
}

TEST(Tcp, DialRefusedAndListenerClose) {
    auto [l, le] = listenTCP("127.0.0.1:0");
    ASSERT_FALSE(le);
    std::string addr = "127.0.0.1:" + std::to_string(l->port());
    auto acc = std::async(std::launch::async, [&l = l] { return l->accept(); });
    // Gives accept time to block before the listener is closed under it.
    std::this_thread::sleep_for(50ms);
    l->close();
    ASSERT_EQ(acc.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(acc.get().second.kind, ErrKind::closed);
    // Destroys the listener, so nothing listens on the port and the dial fails.
    l.reset();
    auto [c, ce] = dialTCP(addr, 5s);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(ce);
    // Has no port, so the dial fails.
    auto [c2, ce2] = dialTCP("nonsense", 1s);
    EXPECT_TRUE(ce2);
}

namespace {

// A listener that never accepts: once its queue is full the host drops
// further connection requests unanswered, so the next dial only ends by its
// own time-out (the system's own retries would take minutes).
TEST(Tcp, ConnectTimeOutAgainstUnansweredListener) {
    auto [l, le] = listenTCP("127.0.0.1:0");
    ASSERT_FALSE(le);
    std::string addr = "127.0.0.1:" + std::to_string(l->port());
    std::vector<std::unique_ptr<Stream>> queued;
    Error last;
    Clock::duration took{};
    // Each dial has 400 ms. Successful connections are kept in queued so they keep filling the
    // listener's queue, and the first failure ends the loop.
    for (int i = 0; i < 300 && !last; i++) {
        auto t0 = Clock::now();
        auto [c, ce] = dialTCP(addr, 400ms);
        took = Clock::now() - t0;
        if (ce) last = ce;
        else queued.push_back(std::move(c));
    }
    ASSERT_TRUE(last) << "the listener's queue never filled";
    EXPECT_EQ(last.kind, ErrKind::timeout) << last.text;
    // The failing dial used about its whole 400 ms, not an early refusal.
    EXPECT_GE(took, 350ms);
    EXPECT_LT(took, 10s);
    EXPECT_GT(queued.size(), 0u);
}

// A host name is looked up inside the connect time-out, and a cancel ends
// the look-up at once; a slow resolver's late answer is dropped and does not
// hold up the next look-up.
TEST(Tcp, NameLookUpInsideTheTimeOutAndCancellable) {
    auto [l, le] = listenTCP("127.0.0.1:0");
    ASSERT_FALSE(le);
    std::string port = std::to_string(l->port());
    // Look-up threads may start or finish after the dial has given up, even
    // after this test: everything they touch is shared, not on this stack.
    struct LookUps {
        // Guards hosts and release. The condition variable signals changes to both.
        std::mutex mu;
        std::condition_variable cv;
        std::multiset<std::string> hosts;
        bool release = false;
    };
    // Shared with the resolver so look-up threads that outlive the test still find it.
    auto seen = std::make_shared<LookUps>();
    // Records every host it is asked for. "slow.test" blocks until release (at most 20 s),
    // "none.test" fails with io, and any other name resolves to loopback.
    setNameResolver([seen](const std::string& host, std::vector<std::string>& addrs) -> Error {
        std::unique_lock lk(seen->mu);
        seen->hosts.insert(host);
        seen->cv.notify_all();
        if (host == "slow.test") seen->cv.wait_for(lk, 20s, [&] { return seen->release; });
        if (host == "none.test") return Error(ErrKind::io, "nom introuvable : none.test");
        addrs = {"127.0.0.1"};
        return {};
    });
    struct Case {
        const char* host;
        Clock::duration timeout;
        bool cancel;
        ErrKind want;
    } cases[] = {
        {"home.test", 5s, false, ErrKind::none},
        {"127.0.0.1", 5s, false, ErrKind::none},
        {"none.test", 5s, false, ErrKind::io},
        {"slow.test", 300ms, false, ErrKind::timeout},
        {"slow.test", 20s, true, ErrKind::closed},
        // Both slow look-ups still hold their workers: this one needs another.
        {"home.test", 5s, false, ErrKind::none},
    };
    for (const Case& c : cases) {
        // Only the cancel case starts a thread, which cancels 100 ms in, long before the 20 s
        // time-out.
        Cancel cancel;
        std::thread canceller;
        if (c.cancel)
            canceller = std::thread([&cancel] {
                std::this_thread::sleep_for(100ms);
                cancel.cancel();
            });
        auto t0 = Clock::now();
        // The default third argument is passed so the cancel can go fourth.
        auto [s, e] = dialTCP(std::string(c.host) + ":" + port, c.timeout, {}, &cancel);
        auto took = Clock::now() - t0;
        if (canceller.joinable()) canceller.join();
        EXPECT_EQ(e.kind, c.want) << c.host << ": " << e.text;
        EXPECT_EQ(s != nullptr, c.want == ErrKind::none) << c.host;
        // Even the 20 s case must end quickly: the cancel ends it, not the resolver.
        EXPECT_LT(took, 2s) << c.host;
        // Takes the pending connection off the listener.
        if (s) {
            auto [a, ae] = l->accept();
            EXPECT_FALSE(ae);
        }
    }
    // Restores the default resolver and releases the two blocked slow look-ups.
    setNameResolver({});
    std::unique_lock lk(seen->mu);
    seen->release = true;
    seen->cv.notify_all();
    // A loaded machine may start a look-up thread only after its dial ended.
    seen->cv.wait_for(lk, 10s, [&] { return seen->hosts.size() >= 5; });
    EXPECT_EQ(seen->hosts,
              (std::multiset<std::string>{"home.test", "home.test", "none.test", "slow.test", "slow.test"}))
        << "address literals need no look-up";
}

struct TlsPair {
    std::unique_ptr<Stream> client, server;
    // Each handshake's error, kept even when it fails.
    Error clientErr, serverErr;
};

// Runs the server handshake on another thread because both ends must progress together. The server
// end is moved into that thread and given the certificate and key. The client handshake runs here.
TlsPair tlsPair(const test::TestCert& cert, TlsOptions copt, TlsServerOptions sopt = {}) {
    auto p = tcpPair();
    sopt.certPEM = cert.certPEM;
    sopt.keyPEM = cert.keyPEM;
    auto srv = std::async(std::launch::async,
                          [&, s = std::move(p.server)]() mutable { return tlsServer(std::move(s), sopt); });
    auto [c, ce] = tlsClient(std::move(p.client), copt);
    auto [s, se] = srv.get();
    return {std::move(c), std::move(s), ce, se};
}

// The verifier fails with "pas de certificat" on an empty chain and with "certificat inattendu"
// when the hash of the first certificate differs from pin. It counts its calls when given a
// counter. The 20 s deadline starts when these options are built.
TlsOptions pinned(const std::string& pin, int* calls = nullptr) {
    TlsOptions o;
    o.handshakeDeadline = Clock::now() + 20s;
    o.verifyPeer = [pin, calls](const std::vector<Bytes>& chain) -> Error {
        if (calls) (*calls)++;
        if (chain.empty()) return Error(ErrKind::io, "pas de certificat");
        if (sha256Hex(chain[0].data(), chain[0].size()) != pin) return Error(ErrKind::io, "certificat inattendu");
        return {};
    };
    return o;
}

}  // namespace

TEST(Tls, PinnedRoundTripChecksEveryConnection) {
    auto cert = test::makeTestCert();
    int calls = 0;
    for (int i = 0; i < 2; i++) {
        auto p = tlsPair(cert, pinned(cert.pin, &calls));
        ASSERT_FALSE(p.clientErr) << p.clientErr.text;
        ASSERT_FALSE(p.serverErr) << p.serverErr.text;
        std::string msg = "salut";
        ASSERT_FALSE(p.client->write(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()));
        uint8_t buf[5];
        ASSERT_FALSE(readFull(*p.server, buf, 5));
        EXPECT_EQ(std::string(buf, buf + 5), msg);
        // The server echoes the bytes back, so both directions are checked on each connection.
        ASSERT_FALSE(p.server->write(buf, 5));
        ASSERT_FALSE(readFull(*p.client, buf, 5));
    }
    EXPECT_EQ(calls, 2);  // no resumption: the pin is checked each time
}

TEST(Tls, HandshakeFailures) {
    auto cert = test::makeTestCert();
    // Wrong pin: the verifier's error comes back as the handshake error.
    auto p = tlsPair(cert, pinned(std::string(64, '0')));
    EXPECT_EQ(p.client, nullptr);
    EXPECT_EQ(p.clientErr.text, "certificat inattendu");
    // The server's handshake fails too once the client abandons it.
    EXPECT_TRUE(p.serverErr);

    // A server that stops at TLS 1.2 is refused by a 1.3-minimum client.
    TlsServerOptions old;
    // The server offers TLS 1.2 only; pinned sets no minimum version.
    old.minVersion = old.maxVersion = TlsVersion::tls12;
    p = tlsPair(cert, pinned(cert.pin), old);
    EXPECT_EQ(p.client, nullptr);
    EXPECT_TRUE(p.clientErr);

    // Root verification of a self-signed leaf: untrusted, says "certificate".
    TlsOptions roots;
    roots.serverName = "vorlek-test";
    roots.minVersion = TlsVersion::tls12;
    roots.handshakeDeadline = Clock::now() + 20s;
    // Adds nothing to the store, so the self-signed leaf has no trusted root.
    roots.addRoots = [](void*) {};  // an empty store
    p = tlsPair(cert, roots);
    EXPECT_EQ(p.clientErr.kind, ErrKind::certUntrusted) << p.clientErr.text;
    EXPECT_NE(p.clientErr.text.find("certificate"), std::string::npos);
}

TEST(Tls, RootsAndHostNameWithAlpn) {
    // The certificate is made for "relay.example" and then trusted as its own root, so only the
    // host name decides the outcome.
    auto cert = test::makeTestCert("relay.example");
    auto withRoot = [&](const std::string& name) {
        TlsOptions o;
        o.serverName = name;
        o.minVersion = TlsVersion::tls12;
        o.alpn = {"http/1.1"};
        o.handshakeDeadline = Clock::now() + 20s;
        o.addRoots = [&](void* store) {
            // Parses the PEM certificate through an OpenSSL memory BIO. X509_STORE_add_cert takes
            // its own reference, so freeing x afterwards leaves the store's copy valid.
            BIO* b = BIO_new_mem_buf(cert.certPEM.data(), static_cast<int>(cert.certPEM.size()));
            X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
            X509_STORE_add_cert(static_cast<X509_STORE*>(store), x);
            X509_free(x);
            BIO_free(b);
        };
        return o;
    };
    auto ok = tlsPair(cert, withRoot("relay.example"));
    EXPECT_FALSE(ok.clientErr) << ok.clientErr.text;
    ASSERT_NE(ok.client, nullptr);
    EXPECT_EQ(static_cast<TlsStream&>(*ok.client).alpnSelected(), "");  // the test server picks none
    // The same root with a different name fails as untrusted.
    auto bad = tlsPair(cert, withRoot("other.example"));
    EXPECT_EQ(bad.clientErr.kind, ErrKind::certUntrusted) << bad.clientErr.text;
}

TEST(Tls, HandshakeDeadlineAgainstSilentPeer) {
    auto p = tcpPair();
    // The pin is never checked: the TCP server end never answers, so only the 200 ms deadline ends
    // the handshake.
    auto o = pinned("x");
    o.handshakeDeadline = Clock::now() + 200ms;
    auto [c, e] = tlsClient(std::move(p.client), o);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(e.kind, ErrKind::timeout) << e.text;
}

TEST(Tls, FullDuplexBulkAndCloseWakesReader) {
    auto cert = test::makeTestCert();
    auto p = tlsPair(cert, pinned(cert.pin));
    ASSERT_FALSE(p.clientErr) << p.clientErr.text;
    // Both ends write 8 MiB while reading the other's: a design that holds
    // the SSL lock while blocked on the socket would deadlock here.
    const size_t n = 8 << 20;
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(i * 7 + 3);
    // Each end writes everything on one thread while reading the same amount on another. It
    // returns true only if both succeed and the bytes match.
    auto pump = [&](Stream& s) {
        return std::async(std::launch::async, [&] {
            auto w = std::async(std::launch::async, [&] { return s.write(out.data(), out.size()); });
            Bytes in(n);
            Error re = readFull(s, in.data(), n);
            Error we = w.get();
            return !re && !we && in == out;
        });
    };
    auto a = pump(*p.client), b = pump(*p.server);
    ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());

    auto r = blockedRead(*p.client);
    std::this_thread::sleep_for(50ms);
    p.client->close();
    ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(r.get().kind, ErrKind::closed);
    // The peer sees the connection end.
    uint8_t b1;
    size_t got;
    // The deadline makes the test fail rather than hang if the end never arrives. Either eof or io
    // is accepted.
    p.server->setReadDeadline(Clock::now() + 10s);
    Error se = p.server->read(&b1, 1, got);
    EXPECT_TRUE(se.kind == ErrKind::eof || se.kind == ErrKind::io) << se.text;
}

// Over the relay every write of the TLS session to its lower stream is one
// WebSocket message, and the relay refuses a message larger than 17 KiB
// (MAX_MESSAGE in relay/relay.js): with one record's plaintext per piece,
// bulk data leaves one record (16 406 bytes measured) per write.
TEST(Tls, OneRecordPiecesFitTheRelaysMessageLimit) {
    // Forwards everything to the wrapped stream and records the largest single write it has seen.
    class Measured : public Stream {
    public:
        explicit Measured(std::unique_ptr<Stream> s) : s_(std::move(s)) {}
        Error read(uint8_t* b, size_t cap, size_t& got) override { return s_->read(b, cap, got); }
        Error write(const uint8_t* d, size_t n) override {
            size_t m = most.load();
            // compare_exchange_weak reloads m when it fails, so the loop stops once most is at
            // least n, even with concurrent writers.
            while (n > m && !most.compare_exchange_weak(m, n)) {
            }
            return s_->write(d, n);
        }
        void close() override { s_->close(); }
        void setReadDeadline(Deadline d) override { s_->setReadDeadline(d); }
        void setWriteDeadline(Deadline d) override { s_->setWriteDeadline(d); }
        std::atomic<size_t> most{0};

    private:
        std::unique_ptr<Stream> s_;
    };
    auto cert = test::makeTestCert();
    auto p = tcpPair();
    TlsServerOptions sopt;
    sopt.certPEM = cert.certPEM;
    sopt.keyPEM = cert.keyPEM;
    auto srv = std::async(std::launch::async,
                          [&, s = std::move(p.server)]() mutable { return tlsServer(std::move(s), sopt); });
    auto lower = std::make_unique<Measured>(std::move(p.client));
    Measured* measured = lower.get();
    TlsOptions o = pinned(cert.pin);
    // oneRecord limits each piece to one record's plaintext, so the measured writes must exceed it
    // by record overhead.
    o.writePiece = oneRecord;
    auto [c, ce] = tlsClient(std::move(lower), o);
    auto [s, se] = srv.get();
    ASSERT_FALSE(ce || se) << ce.text << se.text;
    const size_t n = 5 << 20;
    Bytes out(n, 0x5a);
    // Reads on another thread, since the 5 MiB write cannot finish unless the peer reads.
    auto reader = std::async(std::launch::async, [&s = s, n] {
        Bytes in(n);
        return !readFull(*s, in.data(), n);
    });
    ASSERT_FALSE(c->write(out.data(), out.size()));
    EXPECT_TRUE(reader.get());
    std::cout << "[ figures  ] largest write to the lower stream: " << measured->most.load() << " bytes\n";
    EXPECT_GT(measured->most.load(), oneRecord);
    // 17 << 10 is 17 408 bytes, the relay's message limit.
    EXPECT_LE(measured->most.load(), size_t(17) << 10);
}

TEST(Tls, BreakingAtEveryStepFailsCleanly) {
    auto cert = test::makeTestCert();
    bool succeeded = false;
    // The client's pipe end is wrapped in test::FailAt with step n, and n grows until a full ping
    // and echo succeeds, for at most 99 steps. Every failure before that must carry the text
    // "panne simulée".
    for (int n = 1; n < 100 && !succeeded; n++) {
        auto [a, b] = makePipe();
        auto srv = std::async(std::launch::async, [&, s = std::move(b)]() mutable {
            TlsServerOptions o;
            o.certPEM = cert.certPEM;
            o.keyPEM = cert.keyPEM;
            o.handshakeDeadline = Clock::now() + 20s;
            auto [t, e] = tlsServer(std::move(s), o);
            // The server quits on a failed handshake and otherwise echoes four bytes.
            if (e) return;
            uint8_t buf[4];
            t->setReadDeadline(Clock::now() + 20s);
            if (!readFull(*t, buf, 4)) (void)t->write(buf, 4);
        });
        auto [c, ce] = tlsClient(std::make_unique<test::FailAt>(std::move(a), n), pinned(cert.pin));
        if (!ce) {
            const uint8_t msg[4] = {'p', 'i', 'n', 'g'};
            uint8_t back[4];
            c->setReadDeadline(Clock::now() + 20s);
            Error e = c->write(msg, 4);
            if (!e) e = readFull(*c, back, 4);
            if (!e) {
                EXPECT_EQ(std::memcmp(back, msg, 4), 0);
                succeeded = true;
            } else {
                EXPECT_EQ(e.text, "panne simulée") << "step " << n;
            }
            c->close();
        } else {
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(ce.text, "panne simulée") << "step " << n;
        }
        // Each round's server must finish within 30 s, or a failure has left it blocked.
        ASSERT_EQ(srv.wait_for(30s), std::future_status::ready) << "server stuck at step " << n;
    }
    // Some step must be late enough for the whole exchange to get through.
    EXPECT_TRUE(succeeded);
}

// A peer that stops reading leaves a writer blocked in the stream: closing
// the stream from another thread ends that write at once.
TEST(Stream, CloseEndsABlockedWrite) {
    auto cert = test::makeTestCert();
    for (bool tls : {false, true}) {
        const char* kind = tls ? "tls" : "tcp";
        std::unique_ptr<Stream> client, server;
        if (tls) {
            auto p = tlsPair(cert, pinned(cert.pin));
            ASSERT_FALSE(p.clientErr) << p.clientErr.text;
            client = std::move(p.client);
            server = std::move(p.server);
        } else {
            auto p = tcpPair();
            client = std::move(p.client);
            server = std::move(p.server);
        }
        // If close failed to wake the writer, the write would end with this deadline's timeout,
        // which the last check rules out.
        client->setWriteDeadline(Clock::now() + 20s);
        auto writer = std::async(std::launch::async, [&client] {
            Bytes big(8 << 20);
            // The server never reads, so repeated 8 MiB writes fill the buffers and block.
            for (;;)
                if (Error e = client->write(big.data(), big.size())) return e;
        });
        // Still running after 300 ms shows the write really blocked.
        ASSERT_EQ(writer.wait_for(300ms), std::future_status::timeout) << kind << ": the write did not block";
        auto t0 = Clock::now();
        client->close();
        // close must end the blocked write within 3 s.
        ASSERT_EQ(writer.wait_for(3s), std::future_status::ready) << kind;
        Error e = writer.get();
        EXPECT_LT(Clock::now() - t0, 3s) << kind;
        EXPECT_NE(e.kind, ErrKind::timeout) << kind << ": " << e.text;
    }
}
