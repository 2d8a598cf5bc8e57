// The relay way of the client: dialRelay through the Node relay (relay/relay.js)
// with its error classification, the inner TLS session end to end with the
// home server, and the LAN probe that brings the session back home.
#include <atomic>
#include <thread>

#include "../session/harness.h"
#include "../ws/nodepeer.h"
#include "client/relay.h"
#include "proto/catalog.h"
#include "stream/tcp.h"
#include "tests/support/eventually.h"
#include "ws/ws.h"
#ifdef VORLEK_HOME_BIN
#include "../server/harness.h"
#endif

using namespace vorlek;
using namespace std::chrono_literals;

namespace {

const std::string relayScript = std::string(VORLEK_SOURCE_DIR) + "/relay/relay.js";
const std::string trickleScript = std::string(VORLEK_SOURCE_DIR) + "/tests/integration/relay/trickle.js";

const char* const textHome =
    "La maison est injoignable : le serveur de la maison ou sa connexion internet est coupé.";
const char* const textIntercepted =
    "La connexion est interceptée (antivirus ou proxy) et le certificat n'est pas reconnu.";
const char* const textBlocked =
    "Impossible de joindre le relais internet. Pare-feu ou antivirus qui bloque Vorlek, ou pas d'internet.";
const char* const textHomeUnknown =
    "Connexion au relais établie, mais le serveur de la maison n'a pas été reconnu.";

using test::eventually;

// A TCP forwarder on loopback: records the bytes it carries, and can refuse
// connections (accepts and drops them) until opened.
class Pump {
public:
    Pump(std::string target, bool open = true) : target_(std::move(target)), open_(open) {
        auto [l, e] = listenTCP("127.0.0.1:0");
        EXPECT_FALSE(e) << e.text;
        listener_ = std::move(l);
        acceptor_ = std::thread([this] {
            for (;;) {
                auto [in, ae] = listener_->accept();
                if (ae) return;
                accepted_++;
                if (!open_) {
                    in->close();
                    continue;
                }
                auto [out, oe] = dialTCP(target_, 5s);
                if (oe) {
                    in->close();
                    continue;
                }
                std::lock_guard lk(mu_);
                Stream* a = in.get();
                Stream* b = out.get();
                threads_.emplace_back([this, a, b] { copy(*a, *b, true); });
                threads_.emplace_back([this, a, b] { copy(*b, *a, false); });
                streams_.push_back(std::move(in));
                streams_.push_back(std::move(out));
            }
        });
    }
    ~Pump() {
        listener_->close();
        acceptor_.join();
        {
            std::lock_guard lk(mu_);
            for (auto& s : streams_) s->close();
        }
        for (auto& t : threads_) t.join();
    }
    std::string addr() const { return "127.0.0.1:" + std::to_string(listener_->port()); }
    void setOpen(bool on) { open_ = on; }
    int accepted() const { return accepted_; }
    int clientEnds() const { return clientEnds_; }  // client side finished sending
    std::string recorded() {
        std::lock_guard lk(mu_);
        return rec_;
    }

private:
    void copy(Stream& from, Stream& to, bool fromClient) {
        uint8_t buf[16384];
        for (;;) {
            size_t n = 0;
            if (from.read(buf, sizeof buf, n)) break;
            {
                std::lock_guard lk(mu_);
                rec_.append(reinterpret_cast<char*>(buf), n);
            }
            if (to.write(buf, n)) break;
        }
        if (fromClient) clientEnds_++;
        to.close();
        from.close();
    }

    std::string target_;
    std::atomic<bool> open_;
    std::unique_ptr<TcpListener> listener_;
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::vector<std::thread> threads_;
    std::string rec_;
    std::atomic<int> accepted_{0}, clientEnds_{0};
};

std::string freePort() {
    auto [l, e] = listenTCP("127.0.0.1:0");
    std::string p = std::to_string(l->port());
    l->close();
    return p;
}

class RelayPath : public test::SessionEnv {
protected:
    void SetUp() override {
        test::SessionEnv::SetUp();
        unsetenv("VORLEK_SERVER");
        if (!nodetest::haveNodeWs()) GTEST_SKIP() << "node or relay/node_modules missing (npm ci in relay/)";
        relayCert = nodetest::makeCert("IP:127.0.0.1");
        // The relay's certificate stands in for one the platform trusts.
        std::string pem = relayCert.certPEM;
        ws::systemRoots = [pem](void* store) { nodetest::addCertToStore(store, pem); };
    }
    void TearDown() override {
        ws::systemRoots = nullptr;
        relays.clear();
        test::SessionEnv::TearDown();
    }
    // Starts relay.js in front of home; its base URL.
    std::string startRelay(const std::string& home, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--cert",   relayCert.certFile, "--key",  relayCert.keyFile,
                                         "--listen", "127.0.0.1:0",      "--home", home};
        args.insert(args.end(), extra.begin(), extra.end());
        relays.push_back(std::make_unique<nodetest::NodeProc>(relayScript, args));
        std::string line = relays.back()->line();
        EXPECT_EQ(line.rfind("listening on ", 0), 0u) << line;
        return "wss://" + line.substr(13);
    }

    nodetest::TestCert relayCert;
    std::vector<std::unique_ptr<nodetest::NodeProc>> relays;
};

// A home server stand-in: pinned TLS, echoes what it reads.
test::ScriptServer::Script echo = [](Stream& s) {
    uint8_t buf[4096];
    size_t n = 0;
    s.setReadDeadline(Clock::now() + 30s);
    while (!s.read(buf, sizeof buf, n))
        if (s.write(buf, n)) break;
};

std::string roundTrip(Stream& s, const std::string& text) {
    s.setReadDeadline(Clock::now() + 30s);
    if (Error e = s.write(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return "error: " + e.text;
    std::string got(text.size(), '\0');
    if (Error e = readFull(s, reinterpret_cast<uint8_t*>(got.data()), got.size())) return "error: " + e.text;
    return got;
}

}  // namespace

TEST_F(RelayPath, ErrorsAreClassifiedForTheUser) {
    test::TestCert homeCert = test::makeTestCert();
    test::ScriptServer home(homeCert, echo);
    certPin = homeCert.pin;
    std::string good = startRelay(home.addr());
    std::string homeDown = startRelay("127.0.0.1:" + freePort());
    std::string r503 = startRelay(home.addr(), {"--test-status", "503"});
    std::string r504 = startRelay(home.addr(), {"--test-status", "504"});
    std::string r502 = startRelay(home.addr(), {"--test-status", "502"});

    struct Row {
        const char* what;
        std::string base;
        bool trustRelay;
        std::string pin;
        std::string code, text;
    } rows[] = {
        {"503", r503, true, homeCert.pin, "home", textHome},
        {"504", r504, true, homeCert.pin, "home", textHome},
        {"home not connected to the relay", homeDown, true, homeCert.pin, "home", textHome},
        {"502", r502, true, homeCert.pin, "net", "Le relais a répondu : HTTP 502 Réponse de test du relais."},
        {"untrusted relay certificate", good, false, homeCert.pin, "cert", textIntercepted},
        {"nothing listening", "wss://127.0.0.1:" + freePort(), true, homeCert.pin, "block", textBlocked},
        {"wrong pin behind a working relay", good, true, std::string(64, '0'), "cert", textHomeUnknown},
    };
    std::string pem = relayCert.certPEM;
    for (const auto& r : rows) {
        certPin = r.pin;
        if (r.trustRelay) ws::systemRoots = [pem](void* store) { nodetest::addCertToStore(store, pem); };
        else ws::systemRoots = nullptr;
        auto [s, e] = dialRelay(r.base);
        EXPECT_FALSE(s) << r.what;
        EXPECT_EQ(e.kind, ErrKind::net) << r.what;
        EXPECT_EQ(e.code, r.code) << r.what << ": " << e.text;
        EXPECT_EQ(e.text, r.text) << r.what;
    }

    // The pinned home through the same relay, base URL with trailing slashes.
    certPin = homeCert.pin;
    ws::systemRoots = [pem](void* store) { nodetest::addCertToStore(store, pem); };
    auto [s, e] = dialRelay(good + "//");
    ASSERT_FALSE(e) << e.text;
    EXPECT_EQ(roundTrip(*s, "through the tunnel"), "through the tunnel");
}

TEST_F(RelayPath, WrongPinClosesTheWebSocket) {
    test::TestCert homeCert = test::makeTestCert();
    test::ScriptServer home(homeCert, echo);
    Pump tap(home.addr());
    std::string base = startRelay(tap.addr());
    certPin = std::string(64, 'f');
    auto [s, e] = dialRelay(base);
    ASSERT_EQ(e.text, textHomeUnknown);
    // The relay saw the tunnel end and passed it on to the home side.
    EXPECT_TRUE(eventually([&] { return tap.clientEnds() >= 1; }, 30s));
}

TEST_F(RelayPath, InnerHandshakeSurvivesOneBytePerFrameWithPings) {
    test::TestCert homeCert = test::makeTestCert();
    test::ScriptServer home(homeCert, echo);
    certPin = homeCert.pin;
    nodetest::NodeProc trickle(trickleScript, {relayCert.certFile, relayCert.keyFile, home.addr()});
    int port = trickle.number("port");
    ASSERT_GT(port, 0);
    auto [s, e] = dialRelay("wss://127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(e) << e.text;
    EXPECT_EQ(roundTrip(*s, "byte by byte"), "byte by byte");
}

namespace {

// A relay stream that only notes whether it was closed.
class Watched : public Stream {
public:
    Error read(uint8_t*, size_t, size_t&) override { return Error(ErrKind::closed, "x"); }
    Error write(const uint8_t*, size_t) override { return {}; }
    void close() override { closed = true; }
    void setReadDeadline(Deadline) override {}
    void setWriteDeadline(Deadline) override {}
    std::atomic<bool> closed{false};
};

}  // namespace

TEST_F(RelayPath, LanProbeOnTheTestClock) {
    test::TestCert homeCert = test::makeTestCert();
    std::atomic<int> probes{0};
    test::ScriptServer lan(homeCert, [&](Stream&) { probes++; });
    certPin = homeCert.pin;
    // A tick every 1.2 s; a probe that misses its shortened deadlines on a
    // loaded machine only waits for the next tick.
    setTimeScale(0.01);

    // The environment override is not what the probe tries.
    setenv("VORLEK_SERVER", ("127.0.0.1:" + freePort()).c_str(), 1);
    serverAddr = lan.addr();

    // A help session runs: the LAN answers, the relay stays.
    std::atomic<bool> busy{true};
    handlers.rcBusy = [&] { return busy.load(); };
    Watched relay;
    auto stop = std::make_shared<stopSignal>();
    std::thread probe([&] { lanProbe(&relay, stop); });
    ASSERT_TRUE(eventually([&] { return probes >= 3; }));
    EXPECT_FALSE(relay.closed);
    // It ends: the next tick drops the relay connection and the probe ends.
    busy = false;
    probe.join();
    EXPECT_TRUE(relay.closed);

    // LAN unreachable: the probe keeps trying, and the stop signal ends it.
    serverAddr = "127.0.0.1:" + freePort();
    Watched relay2;
    auto stop2 = std::make_shared<stopSignal>();
    std::thread probe2([&] { lanProbe(&relay2, stop2); });
    std::this_thread::sleep_for(3s);
    stop2->close();
    probe2.join();
    EXPECT_FALSE(relay2.closed);
}

#ifdef VORLEK_HOME_BIN

namespace {

struct Recorder {
    std::mutex mu;
    int welcomes = 0;
    std::vector<Msg> msgs;
    void install() {
        handlers.onWelcome = [this](const Msg&) {
            std::lock_guard lk(mu);
            welcomes++;
        };
        handlers.onMessage = [this](const Msg& m) {
            std::lock_guard lk(mu);
            msgs.push_back(m);
        };
    }
    int welcomed() {
        drainUI();
        std::lock_guard lk(mu);
        return welcomes;
    }
    bool sawChat(const std::string& text) {
        drainUI();
        std::lock_guard lk(mu);
        for (const auto& m : msgs)
            if (m.T == "chat" && m.Chat && m.Chat->Text == text) return true;
        return false;
    }
};

std::string via() {
    std::lock_guard lk(cfgMu);
    return cfg.Via;
}

}  // namespace

TEST_F(RelayPath, SessionChatsThroughTheRelayWhichSeesOnlyCiphertext) {
    hometest::HomeServer h;
    ASSERT_TRUE(h.start()) << h.log();
    Pump tap(h.addr);  // between the relay and the home server
    relayURL = startRelay(tap.addr()) + "/";
    certPin = h.pin;
    cfg.Nick = "Mamie";
    setPendingInvite(h.invite);
    Recorder rec;
    rec.install();
    loopHooks hooks;
    hooks.wait = [](Clock::duration) { return false; };
    std::thread net([&] { runLoop(hooks, 1); });

    ASSERT_TRUE(eventually([&] { return rec.welcomed() == 1; })) << h.log();
    EXPECT_EQ(via(), "relais");
    const std::string marker = "MARQUEUR-EN-CLAIR-7f3a9c";
    Msg say;
    say.T = "say";
    say.Text = marker;
    ASSERT_TRUE(eventually([&] { return sendMsg(say); }));
    EXPECT_TRUE(eventually([&] { return rec.sawChat(marker); })) << h.log();

    h.stop();
    net.join();
    std::string seen = tap.recorded();
    EXPECT_GT(seen.size(), 1000u);
    EXPECT_EQ(seen.find(marker), std::string::npos) << "the relay carried plaintext";
    EXPECT_EQ(seen.find("Mamie"), std::string::npos) << "the relay carried plaintext";
}

TEST_F(RelayPath, BackOnTheLanOnceNoHelpSessionRuns) {
    hometest::HomeServer h;
    ASSERT_TRUE(h.start()) << h.log();
    Pump lan(h.addr, false);  // the LAN path, unreachable for now
    relayURL = startRelay(h.addr);
    serverAddr = lan.addr();
    certPin = h.pin;
    cfg.Nick = "Mamie";
    setPendingInvite(h.invite);
    std::atomic<bool> busy{true};
    handlers.rcBusy = [&] { return busy.load(); };
    Recorder rec;
    rec.install();
    setTimeScale(0.1);  // the probe ticks every 12 s
    loopHooks hooks;
    hooks.wait = [](Clock::duration) { return false; };
    // Rounds to spare: an attempt that misses a shortened deadline is retried.
    std::thread net([&] { runLoop(hooks, 6); });

    ASSERT_TRUE(eventually([&] { return rec.welcomed() == 1; }, 120s)) << h.log();
    EXPECT_EQ(via(), "relais");
    int before = lan.accepted();  // the LAN attempt of dial
    lan.setOpen(true);
    // A help session runs: two probes reach the LAN and the relay stays.
    ASSERT_TRUE(eventually([&] { return lan.accepted() >= before + 2; }, 120s));
    EXPECT_EQ(rec.welcomed(), 1);
    EXPECT_EQ(via(), "relais");
    // It ends: the next probe drops the relay and the next session is on the LAN.
    busy = false;
    ASSERT_TRUE(eventually([&] { return rec.welcomed() == 2; }, 120s)) << h.log();
    EXPECT_TRUE(eventually([&] { return via() == "lan"; }));

    h.stop();
    net.join();
}

#endif
