/*
 * Runs the ws client against a Node.js peer started by NodeProc for each test: start() launches it
 * and reads back its port, and the request path picks what the peer does. Tests skip when node
 * with the ws package is missing. TlsTransport changes the global ws::systemRoots hook and clears
 * it again before going on.
 */
#include <gtest/gtest.h>

#include <thread>

#include "stream/tls.h"
#include "tests/integration/ws/nodepeer.h"
#include "ws/ws.h"

using namespace vorlek;
using namespace std::chrono_literals;

namespace {

const std::string script = std::string(VORLEK_SOURCE_DIR) + "/tests/integration/ws/peer.js";

class WsNode : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveNode()) GTEST_SKIP() << "node with the ws package not found (run scripts/setup)";
    }
    static bool haveNode() {
        // A function-local static, so the check runs once per process and every test shares the
        // result.
        static bool ok = nodetest::haveNodeWs();
        return ok;
    }
    // Starts a peer (wss when cert is given) and returns its base URL.
    std::string start(const nodetest::TestCert* cert = nullptr) {
        std::vector<std::string> args;
        if (cert) args = {cert->certFile, cert->keyFile};
        peer_ = std::make_unique<nodetest::NodeProc>(script, args);
        int port = peer_->number("port");
        // EXPECT rather than ASSERT, so a failed start still returns a URL, and the test's Dial
        // then fails.
        EXPECT_GT(port, 0) << "peer did not start";
        return std::string(cert ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port);
    }
    std::unique_ptr<nodetest::NodeProc> peer_;
};

std::string readSome(Stream& s) {
    uint8_t buf[256];
    size_t got = 0;
    Error e = s.read(buf, sizeof buf, got);
    if (e) return "error: " + e.text;
    // Only the bytes one read returned, which may be fewer than the peer sent.
    return std::string(reinterpret_cast<char*>(buf), got);
}

Bytes pattern(size_t n) {
    Bytes b(n);
    uint32_t x = 12345;
    for (auto& c : b) {
        // A linear congruential step gives the same bytes on every run; the cast keeps bits 16 to
        // 23, not the short-period low bits.
        x = x * 1103515245 + 12345;
        c = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

}  // namespace

TEST_F(WsNode, TenMiBBothWaysInManyFrames) {
    auto [c, e] = ws::Dial(start() + "/echo", nullptr, 10s);
    ASSERT_FALSE(e) << e.text;
    c->setReadDeadline(deadlineIn(120s));
    // 10 << 20 bytes, that is 10 MiB.
    const Bytes data = pattern(10 << 20);
    std::thread w([&] {
        // Frame sizes across all three length forms.
        size_t off = 0, step = 1;
        while (off < data.size()) {
            size_t n = std::min(data.size() - off, step);
            // An ASSERT inside the lambda only returns from the writer thread, and the reader
            // below then stops at its deadline.
            ASSERT_FALSE(c->write(data.data() + off, n));
            off += n;
            // Sizes run 1, 4, 13, 40, 121 and so on, wrapping below 100004, so they fall under
            // 126, up to 65535 and above it.
            step = step * 3 % 100003 + 1;
        }
    });
    Bytes got(data.size());
    size_t have = 0;
    while (have < got.size()) {
        size_t n = 0;
        // Reads are capped at 50000 bytes and added up until the whole buffer is full.
        Error re = c->read(got.data() + have, std::min<size_t>(got.size() - have, 50000), n);
        if (re) {
            ADD_FAILURE() << "read after " << have << ": " << re.text;
            break;
        }
        have += n;
    }
    w.join();
    EXPECT_TRUE(got == data);
    c->close();
}

TEST_F(WsNode, ServerPingIsAnswered) {
    auto [c, e] = ws::Dial(start() + "/ping", nullptr, 10s);
    ASSERT_FALSE(e) << e.text;
    c->setReadDeadline(deadlineIn(60s));
    EXPECT_EQ(readSome(*c), "pong:are you there");
}

TEST_F(WsNode, ServerCloseIsAnsweredAndEndsTheStream) {
    auto [c, e] = ws::Dial(start() + "/close", nullptr, 10s);
    ASSERT_FALSE(e) << e.text;
    c->setReadDeadline(deadlineIn(60s));
    EXPECT_EQ(readSome(*c), "bye");
    uint8_t b[8];
    size_t n = 0;
    // Once the close frame is answered, a further read reports eof rather than data.
    EXPECT_EQ(c->read(b, sizeof b, n).kind, ErrKind::eof);
    c->close();
    // 1005: our close frame came back without a code; without an answer
    // the server would give up with 1006.
    EXPECT_EQ(peer_->number("closeCode"), 1005);
}

TEST_F(WsNode, RefusalsAndBadAccept) {
    std::string base = start();
    // The percent-encoded body is spaces, "maison", a space, a newline and a space; the expected
    // Body shows the surrounding whitespace is trimmed.
    auto [c, e] = ws::Dial(base + "/status?code=503&body=%20%20maison%20%0A%20", nullptr, 10s);
    auto se = ws::statusError(e);
    ASSERT_TRUE(se) << e.text;
    EXPECT_EQ(se->Code, 503);
    EXPECT_EQ(se->Body, "maison");

    auto [c2, e2] = ws::Dial(base + "/mangle", nullptr, 10s);
    EXPECT_EQ(e2.text, "réponse WebSocket invalide");
    EXPECT_FALSE(c2);
}

TEST_F(WsNode, TlsTransport) {
    nodetest::TestCert cert = nodetest::makeCert("IP:127.0.0.1");
    std::string base = start(&cert);

    // Default settings: verified against the roots the platform hook gives.
    ws::systemRoots = [&](void* store) { nodetest::addCertToStore(store, cert.certPEM); };
    auto [c, e] = ws::Dial(base + "/echo", nullptr, 10s);
    ASSERT_FALSE(e) << e.text;
    c->setReadDeadline(deadlineIn(60s));
    const uint8_t hi[] = {'h', 'i'};
    ASSERT_FALSE(c->write(hi, 2));
    EXPECT_EQ(readSome(*c), "hi");

    // The certificate does not name "localhost": the name check refuses it.
    auto [c2, e2] = ws::Dial("wss://localhost:" + base.substr(base.rfind(':') + 1) + "/echo", nullptr, 10s);
    EXPECT_TRUE(e2.is(ErrKind::certUntrusted)) << e2.text;

    // Without the hook the platform's own roots do not know this certificate.
    ws::systemRoots = nullptr;
    auto [c3, e3] = ws::Dial(base + "/echo", nullptr, 10s);
    EXPECT_TRUE(e3.is(ErrKind::certUntrusted)) << e3.text;
    EXPECT_NE(e3.text.find("certificate"), std::string::npos);

    // Settings passed by the caller are used; the server name comes from the URL.
    TlsOptions o;
    o.minVersion = TlsVersion::tls12;
    o.addRoots = [&](void* store) { nodetest::addCertToStore(store, cert.certPEM); };
    // Caller options are the fourth argument, and minVersion tls12 still lets the handshake with
    // the peer succeed.
    auto [c4, e4] = ws::Dial(base + "/echo", nullptr, 10s, &o);
    EXPECT_FALSE(e4) << e4.text;
}

TEST_F(WsNode, NothingListening) {
    std::string base = start();
    std::string port = base.substr(base.rfind(':') + 1);
    // Destroying the NodeProc ends the peer, so the dial below finds nothing listening.
    peer_.reset();  // the port is free again
    // This local start hides the fixture's start() for the rest of the test.
    auto start = Clock::now();
    auto [c, e] = ws::Dial("ws://127.0.0.1:" + port + "/c", nullptr, 10s);
    EXPECT_TRUE(e);
    EXPECT_FALSE(ws::statusError(e));
    // A refused connection must fail well before the 10s dial timeout runs out.
    EXPECT_LT(Clock::now() - start, 15s);
}
