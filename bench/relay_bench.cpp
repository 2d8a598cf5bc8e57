// Relay benchmark: the relay's resident memory, against its own figure
// before, while 256 tunnels of a stranger (8 from each of 32 loopback
// addresses) send as fast as they can toward a home that does not read
// (goal: <= 150 MB), and whether a family member's tunnel opened meanwhile
// still works: the WebSocket, the inner TLS handshake and the welcome each
// within the client's own deadlines (10 s, 15 s, 15 s), then a say -> chat.
// The relay runs as server/README.md starts it (node
// --max-semi-space-size=1), then with node's default heap for reference.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/net.h"
#include "proto/frame.h"
#include "stream/tcp.h"
#include "stream/tls.h"
#include "tests/integration/ws/nodepeer.h"
#include "tests/support/held_connections.h"
#include "tests/support/home_server.h"
#include "tests/support/proc_status.h"
#include "ws/ws.h"

using namespace vorlek;
using namespace std::chrono_literals;
using Clk = std::chrono::steady_clock;

namespace {

using test::procBytes;

// The home as the relay sees it: connections are held and never read, until
// forwarding is turned on; from then on each new one is carried to the real
// home server (the family member's tunnel).
struct HomeFront {
    explicit HomeFront(std::string home)
        : home_(std::move(home)), conns([this](test::HeldConnections& held, Stream& s) {
              if (!forward) return;
              auto [up, e] = dialTCP(home_, 5s);
              if (e) return;
              Stream& u = held.keep(std::move(up));
              auto pump = [](Stream& from, Stream& to) {
                  uint8_t buf[65536];
                  size_t got = 0;
                  while (!from.read(buf, sizeof buf, got) && !to.write(buf, got)) {
                  }
                  from.close();
                  to.close();
              };
              held.spawn([&s, &u, pump] { pump(s, u); });
              held.spawn([&s, &u, pump] { pump(u, s); });
          }) {}
    std::atomic<bool> forward{false};
    std::string home_;
    test::HeldConnections conns;  // ends first
};

// A family member through the relay: joins with code, then one say -> chat.
struct Family {
    double dialMs = -1, tlsMs = -1, welcomeMs = -1, chatMs = -1;
    std::string why;
    bool ok() const { return chatMs >= 0 && dialMs <= 10000 && tlsMs <= 15000 && welcomeMs <= 15000; }
};

Family familyThroughRelay(const std::string& url, const nodetest::TestCert& cert, const std::string& code) {
    Family f;
    auto fail = [&f](const std::string& why) {
        f.why = why;
        return f;
    };
    auto since = [t = Clk::now()]() mutable {
        const auto now = Clk::now();
        const double ms = std::chrono::duration<double, std::milli>(now - t).count();
        t = now;
        return ms;
    };
    TlsOptions o;
    o.minVersion = TlsVersion::tls12;
    o.alpn = {"http/1.1"};
    const std::string pem = cert.certPEM;
    o.addRoots = [pem](void* store) { nodetest::addCertToStore(store, pem); };
    auto [conn, err] = ws::Dial(url, nullptr, 10s, &o);
    f.dialMs = since();
    if (err) return fail("relay: " + err.text);
    TlsOptions inner = tlsConfig();
    inner.serverName.clear();
    inner.handshakeDeadline = deadlineIn(15s);
    inner.writePiece = oneRecord;
    auto [s, terr] = tlsClient(std::move(conn), inner);
    f.tlsMs = since();
    if (terr) return fail("inner TLS: " + terr.text);
    Msg hello, m;
    hello.T = "hello";
    hello.Proto = 1;
    hello.ID = std::string(32, 'f');
    hello.Invite = code;
    hello.Nick = "Mamie";
    hello.Ver = 4;
    Bytes b;
    s->setReadDeadline(deadlineIn(15s));
    if (Write(*s, hello) || Read(*s, m, b) || m.T != "welcome") return fail("no welcome");
    f.welcomeMs = since();
    Msg say;
    say.T = "say";
    say.Text = "je suis dehors";
    if (Write(*s, say)) return fail("say not sent");
    while (!Read(*s, m, b))
        if (m.T == "chat" && m.Chat && m.Chat->Text == say.Text) {
            f.chatMs = since();
            return f;
        }
    return fail("no chat back");
}

// One run with the relay under nodeFlags.
void run(const char* how, const std::vector<std::string>& nodeFlags) {
    test::HomeServer h;
    if (h.pin.empty() || !h.start()) {
        std::printf("relay: vorlek-home not available, skipped\n");
        return;
    }
    certPin = h.pin;
    HomeFront front(h.addr);
    auto cert = nodetest::makeCert();
    const std::string src = std::string(VORLEK_SOURCE_DIR);
    // Room for the stranger's 256 tunnels and the family's one.
    nodetest::NodeProc relay(src + "/relay/relay.js",
                             {"--cert", cert.certFile, "--key", cert.keyFile, "--listen", "127.0.0.1:0", "--home",
                              front.conns.addr, "--max-tunnels", "300"},
                             nodeFlags);
    std::string line = relay.line();
    if (line.rfind("listening on ", 0) != 0) {
        std::printf("relay: did not start (%s)\n", line.c_str());
        return;
    }
    const std::string url = "wss://" + line.substr(13) + "/c";
    std::this_thread::sleep_for(1s);
    const int64_t idle = procBytes(relay.pid(), "VmRSS:");

    std::string addrs;
    for (int i = 2; i < 34; ++i) addrs += (addrs.empty() ? "" : ",") + std::string("127.0.0.") + std::to_string(i);
    const int seconds = 24;
    // Each sends the largest messages the relay takes, 16 MiB in all.
    nodetest::NodeProc stranger(
        src + "/tests/integration/server/flood_tunnels.js",
        {url, "256", std::to_string(17 << 10), std::to_string(16 << 20), std::to_string(seconds), addrs});
    std::atomic<bool> done{false};
    std::atomic<int64_t> peak{0};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max<int64_t>(peak, procBytes(relay.pid(), "VmRSS:"));
            std::this_thread::sleep_for(200ms);
        }
    });
    // The family comes once the stranger's tunnels are all open and sending
    // (they start after 10 s at most).
    std::this_thread::sleep_for(std::chrono::seconds(seconds * 2 / 3));
    front.forward = true;
    const Family fam = familyThroughRelay(url, cert, h.invite);
    std::string report = stranger.line(std::chrono::seconds(seconds + 30));
    done = true;
    sampler.join();
    peak = std::max<int64_t>(peak, procBytes(relay.pid(), "VmHWM:"));

    std::printf("relay (%s) while a stranger's 256 tunnels send all they can toward a home that does not read:\n",
                how);
    std::printf("  stranger: %s (connections the home holds unread: %zu)\n", report.c_str(), front.conns.held());
    std::printf("  relay memory: idle %.0f MB, peak %.0f MB (goal <= 150 MB): %s\n",
                static_cast<double>(idle) / 1e6, static_cast<double>(peak) / 1e6,
                peak <= 150'000'000 ? "met" : "NOT met");
    if (fam.chatMs >= 0)
        std::printf(
            "  family tunnel opened meanwhile: WebSocket %.0f ms, inner TLS %.0f ms, welcome %.0f ms, "
            "say->chat %.0f ms (goal: within the client's deadlines): %s\n",
            fam.dialMs, fam.tlsMs, fam.welcomeMs, fam.chatMs, fam.ok() ? "met" : "NOT met");
    else std::printf("  family tunnel opened meanwhile: failed (%s): NOT met\n", fam.why.c_str());
}

}  // namespace

int main() {
    if (!nodetest::haveNodeWs()) {
        std::printf("relay: node or relay/node_modules missing, skipped\n");
        return 0;
    }
    run("as server/README.md starts it", {"--max-semi-space-size=1"});
    run("node's default heap, for reference", {});
    return 0;
}
