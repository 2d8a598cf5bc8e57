// The relay (relay/relay.js under Node) between our WebSocket client and
// vorlek-home: the inner TLS session runs end to end through the tunnel.
#include <turbojpeg.h>

#include <atomic>

#include "../ws/nodepeer.h"
#include "home_fixture.h"
#include "tests/support/held_connections.h"
#include "ws/ws.h"

namespace vorlek::hometest {
namespace {

const std::string relayScript = std::string(VORLEK_SOURCE_DIR) + "/relay/relay.js";

class Relay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nodetest::haveNodeWs()) GTEST_SKIP() << "node or relay/node_modules missing (npm ci in relay/)";
        ASSERT_EQ(h.pin.size(), 64u);
        ASSERT_TRUE(h.start()) << h.log();
        cert = nodetest::makeCert();
    }
    // Starts the relay in front of home; its wss address.
    std::string startRelay(const std::string& home, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--cert",   cert.certFile, "--key",  cert.keyFile,
                                         "--listen", "127.0.0.1:0", "--home", home};
        args.insert(args.end(), extra.begin(), extra.end());
        relay = std::make_unique<nodetest::NodeProc>(relayScript, args);
        std::string line = relay->line();
        EXPECT_EQ(line.rfind("listening on ", 0), 0u) << line;
        return "wss://" + line.substr(13) + "/c";
    }
    TlsOptions outer() {
        TlsOptions o;
        o.minVersion = TlsVersion::tls12;
        o.alpn = {"http/1.1"};
        std::string pem = cert.certPEM;
        o.addRoots = [pem](void* store) { nodetest::addCertToStore(store, pem); };
        return o;
    }
    std::pair<std::unique_ptr<ws::Conn>, Error> dial(const std::string& url) {
        TlsOptions o = outer();
        return ws::Dial(url, nullptr, 10s, &o);
    }
    // A client whose inner TLS session with the home server runs in the tunnel.
    std::unique_ptr<Client> viaRelay(const std::string& url) {
        auto [conn, err] = dial(url);
        if (err) {
            ADD_FAILURE() << "relay: " << err.text;
            return nullptr;
        }
        // As the client does: one TLS record per WebSocket message.
        TlsOptions o = pinned(h.pin);
        o.writePiece = oneRecord;
        auto [tls, terr] = tlsClient(std::move(conn), o);
        if (terr) {
            ADD_FAILURE() << "TLS: " << terr.text;
            return nullptr;
        }
        return std::make_unique<Client>(std::move(tls));
    }

    HomeServer h;
    nodetest::TestCert cert;
    std::unique_ptr<nodetest::NodeProc> relay;
};

TEST_F(Relay, SessionRunsEndToEndThroughTheTunnel) {
    std::string url = startRelay(h.addr);
    Member mamie;
    mamie.id = randomId();
    mamie.c = viaRelay(url);
    ASSERT_TRUE(mamie.c);
    auto w = greet(*mamie.c, helloMsg(mamie.id, {}, h.invite));
    ASSERT_TRUE(w && w->T == "welcome");
    EXPECT_TRUE(w->Admin);
    mamie.key = w->Key;
    Msg n = msg("nick");
    n.Nick = "Mamie";
    mamie->send(n);
    ASSERT_TRUE(mamie->wait("nick_ok"));
    mamie->sendKind("invite");
    auto code = mamie->wait("invite_ok");
    ASSERT_TRUE(code);
    Member tonton = join(h, code->Code, "Tonton");  // on the LAN

    // A picture of a few MiB crosses the relay both ways intact.
    std::vector<uint8_t> px(1600 * 1200 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    tjhandle t = tjInitCompress();
    unsigned char* jpg = nullptr;
    unsigned long jpgSize = 0;
    ASSERT_EQ(tjCompress2(t, px.data(), 1600, 0, 1200, TJPF_RGB, &jpg, &jpgSize, TJSAMP_444, 98, 0), 0);
    Bytes picture(jpg, jpg + jpgSize);
    tjFree(jpg);
    tjDestroy(t);
    EXPECT_GT(picture.size(), 1000000u);
    Msg up = msg("image");
    mamie->send(up, picture);
    auto ch = tonton->wait("chat");
    ASSERT_TRUE(ch && ch->Chat);
    EXPECT_EQ(ch->Chat->From, "Mamie");
    Msg get = msg("get_img");
    get.Img = ch->Chat->Img;
    mamie->send(get);
    Bytes body;
    ASSERT_TRUE(mamie->wait("img", &body));
    EXPECT_EQ(body, picture);
    Msg say = msg("say");
    say.Text = "je suis dehors";
    tonton->send(say);
    auto heard = mamie->wait("chat");
    std::optional<Msg> next = heard;
    while (next && next->Chat && next->Chat->Kind != "text") next = mamie->wait("chat");
    ASSERT_TRUE(next && next->Chat);
    EXPECT_EQ(next->Chat->Text, "je suis dehors");

    // A second relayed connection of the same device replaces the first.
    auto again = viaRelay(url);
    ASSERT_TRUE(again);
    auto w2 = greet(*again, helloMsg(mamie.id, mamie.key));
    ASSERT_TRUE(w2 && w2->T == "welcome");
    auto last = mamie->untilClosed();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->T, "fatal");
}

TEST_F(Relay, RefusalsCarryTheirStatus) {
    // A home address where nothing listens.
    auto [probe, perr] = listenTCP("127.0.0.1:0");
    ASSERT_FALSE(perr);
    std::string dead = "127.0.0.1:" + std::to_string(probe->port());
    probe->close();
    struct Case {
        const char* name;
        std::string home;
        std::vector<std::string> extra;
        int status;
    };
    std::vector<Case> cases = {{"home unreachable", dead, {}, 503},
                               {"test status 502", h.addr, {"--test-status", "502"}, 502},
                               {"test status 504", h.addr, {"--test-status", "504"}, 504}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = startRelay(c.home, c.extra);
        auto [conn, err] = dial(url);
        EXPECT_FALSE(conn);
        auto st = ws::statusError(err);
        ASSERT_TRUE(st) << err.text;
        EXPECT_EQ(st->Code, c.status);
        EXPECT_FALSE(st->Body.empty());
    }
    // Only /c is a tunnel.
    std::string url = startRelay(h.addr);
    auto [conn, err] = dial(url.substr(0, url.size() - 2) + "/x");
    auto st = ws::statusError(err);
    ASSERT_TRUE(st) << err.text;
    EXPECT_EQ(st->Code, 404);
}

TEST_F(Relay, CloseAfterUpgradeFailsTheInnerHandshake) {
    std::string url = startRelay(h.addr, {"--test-close"});
    auto [conn, err] = dial(url);
    ASSERT_FALSE(err) << err.text;
    auto [tls, terr] = tlsClient(std::move(conn), pinned(h.pin));
    EXPECT_FALSE(tls);
    EXPECT_TRUE(terr);
}

// An outsider at another address holds hundreds of idle tunnels, reopening
// each one that ends: the relay keeps him to a few, and a member coming
// through the relay is still welcomed at once.
TEST_F(Relay, IdleTunnelsOfAnOutsiderNeverLockMembersOut) {
    std::string url = startRelay(h.addr);
    nodetest::NodeProc outsider(std::string(VORLEK_SOURCE_DIR) + "/tests/integration/server/hold_tunnels.js",
                                {url, "200", "127.0.0.2"});
    int held = outsider.number("held");
    EXPECT_GE(held, 1);
    EXPECT_LE(held, 8);
    const std::string id = randomId();
    std::string key;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        auto c = viaRelay(url);
        ASSERT_TRUE(c) << i;
        auto w = greet(*c, helloMsg(id, key, key.empty() ? h.invite : std::string()));
        ASSERT_TRUE(w) << i;
        EXPECT_EQ(w->T, "welcome") << i << " " << w->Code;
        if (key.empty()) key = w->Key;
        EXPECT_LT(Clock::now() - t0, 5s) << i;
    }
}

TEST_F(Relay, SilentTunnelsEndAfterTheIdleTime) {
    std::string url = startRelay(h.addr, {"--idle-timeout", "1"});
    auto [conn, err] = dial(url);
    ASSERT_FALSE(err) << err.text;
    auto t0 = Clock::now();
    uint8_t b;
    size_t got = 0;
    conn->setReadDeadline(deadlineIn(10s));
    Error e = conn->read(&b, 1, got);
    EXPECT_TRUE(e && e.kind != ErrKind::timeout) << e.text;
    EXPECT_LT(Clock::now() - t0, 4s);
}

// A home for the relay that takes connections and either reads nothing
// (mute) or reads everything, counting it; with talk, it sends that many
// bytes to each connection, as fast as they are taken.
struct FakeHome {
    explicit FakeHome(bool reads, size_t talk = 0)
        : conns([this, reads, talk](test::HeldConnections& held, Stream& s) {
              if (reads)
                  held.spawn([this, &s] {
                      uint8_t buf[65536];
                      size_t got = 0;
                      while (!s.read(buf, sizeof buf, got)) received += got;
                  });
              if (talk)
                  held.spawn([&s, talk] {
                      const Bytes chunk(1 << 20, 0x33);
                      s.setWriteDeadline(deadlineIn(60s));
                      for (size_t sent = 0; sent < talk && !s.write(chunk.data(), chunk.size());)
                          sent += chunk.size();
                  });
          }) {}
    std::atomic<size_t> received{0};
    test::HeldConnections conns;  // ends first, while received still exists
};

// A client's largest message (one TLS record, with room to spare) passes;
// one byte more closes the tunnel, the way a 64 MiB one did not.
TEST_F(Relay, MessagesLargerThanAClientSendsCloseTheTunnel) {
    FakeHome home(true);
    std::string url = startRelay(home.conns.addr);
    const size_t largest = 17 << 10;
    const Bytes msg(largest + 1, 0x42);
    auto [conn, err] = dial(url);
    ASSERT_FALSE(err) << err.text;
    ASSERT_FALSE(conn->write(msg.data(), largest));
    const auto until = Clock::now() + 10s;
    while (home.received < largest && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(home.received, largest);
    conn->setWriteDeadline(deadlineIn(10s));
    (void)conn->write(msg.data(), msg.size());
    uint8_t b;
    size_t got = 0;
    conn->setReadDeadline(deadlineIn(10s));
    Error e = conn->read(&b, 1, got);
    EXPECT_TRUE(e && e.kind != ErrKind::timeout) << e.text;
    EXPECT_EQ(home.received, largest);
}

// A stranger's 8 tunnels send all they can where nobody reads: 20 MiB
// messages (60 MiB ones made the relay grow from 52 to 953 MB), then client-sized ones
// toward a home that does not read; then a home sends toward clients that
// do not read. The relay holds a few MB for it, not what was sent.
TEST_F(Relay, AStrangerCannotMakeTheRelayHoldWhatHeSends) {
    const std::string flood = std::string(VORLEK_SOURCE_DIR) + "/tests/integration/server/flood_tunnels.js";
    struct Case {
        const char* what;
        bool homeReads;
        size_t homeTalks;
        size_t message, total;  // what each tunnel sends
        int seconds;            // at most, to send it
    };
    const std::vector<Case> cases = {
        {"one 20 MiB message each", false, 0, 20 << 20, 20 << 20, 30},
        {"16 MiB in 17 KiB messages each, home not reading", false, 0, 17 << 10, 16 << 20, 3},
        {"home sends 16 MiB to each, clients not reading", true, 16 << 20, 0, 0, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHome home(c.homeReads, c.homeTalks);
        std::string url = startRelay(home.conns.addr);
        const int64_t before = procBytes(relay->pid(), "VmRSS:");
        std::unique_ptr<nodetest::NodeProc> stranger;
        std::vector<std::unique_ptr<ws::Conn>> quiet;
        if (c.message) {
            stranger = std::make_unique<nodetest::NodeProc>(
                flood, std::vector<std::string>{url, "8", std::to_string(c.message), std::to_string(c.total),
                                                std::to_string(c.seconds), "127.0.0.2"});
            EXPECT_GE(stranger->number("open"), 1);
        } else {
            for (int i = 0; i < 8; ++i) {
                auto [conn, err] = dial(url);
                ASSERT_FALSE(err) << err.text;
                quiet.push_back(std::move(conn));
            }
            std::this_thread::sleep_for(std::chrono::seconds(c.seconds));  // the home's bytes on their way
        }
        const int64_t held = procBytes(relay->pid(), "VmRSS:") - before;
        std::cout << "[ figures  ] " << c.what << ": relay +" << held / 1000000 << " MB\n";
        EXPECT_LT(held, int64_t(48) << 20);
    }
}

// Beyond its memory budget the relay takes no new connection.
TEST_F(Relay, NoNewTunnelBeyondTheMemoryBudget) {
    std::string url = startRelay(h.addr, {"--memory-budget", "1"});
    auto [conn, err] = dial(url);
    EXPECT_FALSE(conn);
    EXPECT_FALSE(ws::statusError(err)) << err.text;
}

}  // namespace
}  // namespace vorlek::hometest
