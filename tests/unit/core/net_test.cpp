// The session's pieces that need no server: back-off, sendMsg, routing,
// the order of ways and the pin check.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/net.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"
#include "stream/pipe.h"
#include "stream/tcp.h"

#include <thread>

using namespace vorlek;
using namespace std::chrono_literals;
using std::chrono::seconds;

namespace {

// Scripted session results and recorded waits.
struct LoopScript {
    // One scripted session: the error it ends with, whether it counts as having been welcomed, and
    // whether the wait that follows it is woken early.
    struct Round {
        Error err;
        bool welcome = false;  // the session got "welcome" before ending
        bool wake = false;     // the wait after it is cut short by a wake
    };
    std::vector<Round> rounds;
    // Each wait the loop asked for, truncated to whole seconds and in call order, so a case's
    // expected list reads as back-off seconds.
    std::vector<int64_t> waits{};  // seconds
    // Advanced only by the wait hook, so the session hook and the wait hook of one round read the
    // same entry.
    size_t i = 0;
    explicit LoopScript(std::vector<Round> r) : rounds(std::move(r)) {}

    // The session hook reports a welcome by setting the back-off it receives by reference to 1 s,
    // which is how the loop learns of the reset. The wait hook records the duration, returns that
    // round's wake flag and moves on. Each case in Backoff.Sequences expects exactly one wait per
    // round.
    std::vector<int64_t> run() {
        loopHooks h;
        h.session = [this](Clock::duration& backoff) {
            if (rounds[i].welcome) backoff = 1s;
            return rounds[i].err;
        };
        h.wait = [this](Clock::duration d) {
            waits.push_back(std::chrono::duration_cast<seconds>(d).count());
            return rounds[i++].wake;
        };
        runLoop(h, static_cast<int>(rounds.size()));
        return waits;
    }
};

// A timeout with no code: Backoff.EveryEndReachesSetOnline shows its code is empty, so it always
// takes the normal doubling back-off.
Error plain() { return Error(ErrKind::timeout, "délai dépassé"); }

}  // namespace

// Traced: plain failures give 1, 2, 4, 8, 16, 32, then stay at 32. An "invite", "invite_bad" or
// "key" code gives 60, and a plain failure right after a 60 s wait still waits 60. A welcome round
// waits 1 and the next waits 2. After a woken wait of 8, the next waits are 2 then 4.
TEST(Backoff, Sequences) {
    using R = LoopScript::Round;
    struct Case {
        const char* name;
        std::vector<R> rounds;
        std::vector<int64_t> want;
    } cases[] = {
        {"plain failures double up to 32", std::vector<R>(8, R{plain()}), {1, 2, 4, 8, 16, 32, 32, 32}},
        {"invitation codes wait 60 and stay there",
         {{netErr("invite", "x")}, {netErr("invite_bad", "x")}, {plain()}, {netErr("key", "x")}, {plain()}},
         {60, 60, 60, 60, 60}},
        {"a wrapped code counts too", {{netErr("key", "x").wrap(ErrKind::io, "outer")}}, {60}},
        {"other refusal codes take the normal back-off", {{netErr("full", "x")}, {netErr("cert", "x")}}, {1, 2}},
        {"welcome resets to 1 s", {{plain()}, {plain()}, {plain()}, {plain(), true}, {plain()}}, {1, 2, 4, 1, 2}},
        {"welcome after the long wait", {{netErr("invite", "x")}, {plain(), true}, {plain()}}, {60, 1, 2}},
        {"a wake makes the next wait 2 s",
         {{plain()}, {plain()}, {plain()}, {plain(), false, true}, {plain()}, {plain()}},
         {1, 2, 4, 8, 2, 4}},
        {"a wake during the 60 s wait", {{netErr("invite", "x"), false, true}, {plain()}}, {60, 2}},
    };
    // Each case gets a fresh script, so the round index and the recorded waits start from zero.
    for (auto& c : cases) {
        LoopScript s(c.rounds);
        EXPECT_EQ(s.run(), c.want) << c.name;
    }
}

TEST(Backoff, EveryEndReachesSetOnline) {
    // Runs whatever is already queued for the UI, so only calls posted by this test reach the
    // handler below.
    drainUI();  // what earlier tests posted
    std::vector<std::string> seen;
    handlers.setOnline = [&](bool online, const Error& why) {
        EXPECT_FALSE(online);
        seen.push_back(why.code + "/" + why.text);
    };
    // The first error carries a code and a text; the second has an empty code, which shows up as
    // "/délai dépassé".
    LoopScript s({{netErr("invite", "Il faut un code")}, {plain()}});
    s.run();
    // The handler's calls are checked only after draining the UI queue.
    drainUI();
    EXPECT_EQ(seen, (std::vector<std::string>{"invite/Il faut un code", "/délai dépassé"}));
    // The handler captures the local vector by reference, so it must not outlive this test.
    handlers = {};
}

TEST(Backoff, RealWaitEndsOnWake) {
    // The production wait: a token offered before the wait ends it at once,
    // and the slot holds one token only.
    wakeNet();
    // The second wake does not add a token: the second waitWake below times out instead of
    // returning at once.
    wakeNet();
    // True means the wait ended on a wake. False means the deadline passed.
    EXPECT_TRUE(waitWake(Clock::now() + 60s));
    EXPECT_FALSE(waitWake(Clock::now() + 10ms));
}

TEST(SendMsg, RefusesWhenOfflineOrFull) {
    clearOut();
    // Offline, nothing is queued, so popOut finds nothing afterwards.
    setConnected(false);
    Msg m;
    m.T = "say";
    EXPECT_FALSE(sendMsg(m));
    outFrame f;
    EXPECT_FALSE(popOut(f));

    setConnected(true);
    // The queue takes 256 frames. Each one is tagged with its Seq and a one-byte body so the
    // oldest can be recognised.
    for (int i = 0; i < 256; i++) {
        m.Seq = i;
        ASSERT_TRUE(sendMsg(m, Bytes{uint8_t(i)})) << i;
    }
    EXPECT_FALSE(sendMsg(m));  // the 257th
    // Frames come out oldest first: the frame with Seq 0 and body {0}.
    ASSERT_TRUE(popOut(f));
    EXPECT_EQ(f.m.Seq, 0);
    EXPECT_EQ(f.body, Bytes{0});
    // Popping one frame frees exactly one slot.
    EXPECT_TRUE(sendMsg(m));  // room again

    // Going offline refuses new messages even though there is room. clearOut then empties what is
    // still queued.
    setConnected(false);  // teardown
    EXPECT_FALSE(sendMsg(m));
    clearOut();
    EXPECT_FALSE(popOut(f));
}

// Routing by message kind: img, rc_frame and update_data reach their handlers with the body, and
// rc_ack and rc_input without it, all before dispatch returns. rc_note goes to viewerNote with the
// text, and chat, unknown kinds and rc_end go to onMessage, both only when the UI queue is
// drained. pong reaches none of the recorded handlers.
TEST(Dispatch, RoutingTable) {
    std::vector<std::string> net, uiSide;
    // Builds a handler that logs its own name, the message kind and the body size.
    auto rec = [](std::vector<std::string>& v, std::string name) {
        return
            [&v, name](const Msg& m, Bytes b) { v.push_back(name + ":" + m.T + ":" + std::to_string(b.size())); };
    };
    auto rec1 = [](std::vector<std::string>& v, std::string name) {
        return [&v, name](const Msg& m) { v.push_back(name + ":" + m.T); };
    };
    handlers.gotImage = rec(net, "gotImage");
    handlers.viewerFrame = rec(net, "viewerFrame");
    handlers.applyUpdate = rec(net, "applyUpdate");
    handlers.hostAck = rec1(net, "hostAck");
    handlers.hostInput = rec1(net, "hostInput");
    handlers.onMessage = rec1(uiSide, "onMessage");
    handlers.viewerNote = [&](const std::string& t) { uiSide.push_back("viewerNote:" + t); };

    drainUI();
    for (const char* t : {"img", "pong", "rc_ack", "rc_frame", "rc_input", "update_data", "rc_note", "chat",
                          "mystery", "rc_end"}) {
        Msg m;
        m.T = t;
        m.Text = "note";
        // Every message carries a 3-byte body, so the log shows which handlers receive it.
        dispatch(m, Bytes(3));
    }
    EXPECT_EQ(net, (std::vector<std::string>{"gotImage:img:3", "hostAck:rc_ack", "viewerFrame:rc_frame:3",
                                             "hostInput:rc_input", "applyUpdate:update_data:3"}));
    EXPECT_TRUE(uiSide.empty()) << "UI kinds run only on the UI thread";
    drainUI();
    EXPECT_EQ(uiSide, (std::vector<std::string>{"viewerNote:note", "onMessage:chat", "onMessage:mystery",
                                                "onMessage:rc_end"}));
    handlers = {};
    // Without handlers every kind is dropped quietly.
    Msg m;
    m.T = "img";
    dispatch(m, {});
    m.T = "chat";
    dispatch(m, {});
    drainUI();
}

namespace {
// A way whose dialer succeeds with one end of an in-memory pipe; the other end is dropped.
way okWay(const char* name) {
    return {name, [] {
                auto p = makePipe();
                return std::pair<std::unique_ptr<Stream>, Error>{std::move(p.first), Error{}};
            }};
}
// A way whose dialer fails with a null stream and an io error carrying the given text.
way badWay(const char* name, const char* text) {
    return {name, [text] { return std::pair<std::unique_ptr<Stream>, Error>{nullptr, Error(ErrKind::io, text)}; }};
}
}  // namespace

// Ways are tried in order and the first success wins. When all fail, the last way's error is
// reported, and an empty list gives "aucun serveur configuré". A stream is returned exactly when
// there is no error.
TEST(Dial, WayOrderAndWhichErrorWins) {
    struct Case {
        const char* name;
        std::vector<way> ways;
        std::string wayName, err;
    } cases[] = {
        {"no way", {}, "", "aucun serveur configuré"},
        {"lan answers", {okWay("lan"), badWay("relais", "r")}, "lan", ""},
        {"relay after a failed lan", {badWay("lan", "lan timeout"), okWay("relais")}, "relais", ""},
        {"relay's error wins", {badWay("lan", "lan timeout"), badWay("relais", "home")}, "", "home"},
        {"lan only", {badWay("lan", "lan timeout")}, "", "lan timeout"},
    };
    for (auto& c : cases) {
        dialResult r = dialWays(c.ways);
        EXPECT_EQ(r.way, c.wayName) << c.name;
        EXPECT_EQ(r.err.text, c.err) << c.name;
        EXPECT_EQ(r.stream != nullptr, c.err.empty()) << c.name;
    }
}

TEST(Dial, ServerOverrideAndNothingConfigured) {
    // The built-in address, the relay and the environment override are all cleared so dial has
    // nothing to try. The saved values are restored at the end.
    std::string savedAddr = serverAddr, savedRelay = relayURL;
    serverAddr.clear();
    relayURL.clear();
    unsetenv("VORLEK_SERVER");
    EXPECT_EQ(dial().err.text, "aucun serveur configuré");
    // The override is tried even with no built-in address (here: nothing listens).
    setenv("VORLEK_SERVER", "127.0.0.1:1", 1);
    Error e = dial().err;
    EXPECT_TRUE(e);
    EXPECT_NE(e.text, "aucun serveur configuré");
    unsetenv("VORLEK_SERVER");
    serverAddr = savedAddr;
    relayURL = savedRelay;
}

// Teardown closes the stop signal while the LAN probe may be dialling: the
// dial ends at once, whether it is looking the name up or in the handshake
// with a server that accepted and never answers.
TEST(Dial, StopSignalEndsALanDialAtEveryStage) {
    // The acceptor keeps every accepted connection open in silent and never reads, so a TLS
    // handshake against it gets no answer.
    auto [l, le] = listenTCP("127.0.0.1:0");
    ASSERT_FALSE(le);
    std::string port = std::to_string(l->port());
    std::vector<std::unique_ptr<Stream>> silent;
    std::thread acceptor([&l = l, &silent] {
        for (;;) {
            auto [s, e] = l->accept();
            // accept fails once the listener is closed at the end of the test, which ends the
            // thread.
            if (e) return;
            silent.push_back(std::move(s));
        }
    });
    // Resolves every name to loopback, but only after 3 s, so the "slow.test" case can only finish
    // under 1 s if the stop cuts the look-up short.
    setNameResolver([](const std::string&, std::vector<std::string>& addrs) -> Error {
        std::this_thread::sleep_for(3s);
        addrs = {"127.0.0.1"};
        return {};
    });
    struct Case {
        const char* name;
        std::string addr;
        bool closedBefore;
    } cases[] = {
        {"handshake", "127.0.0.1:" + port, false},
        {"name look-up", "slow.test:" + port, false},
        {"already stopped", "127.0.0.1:" + port, true},
    };
    for (const Case& c : cases) {
        stopSignal stop;
        if (c.closedBefore) stop.close();
        // The closer runs in every case, including the one where the signal is already closed.
        std::thread closer([&stop] {
            std::this_thread::sleep_for(200ms);
            stop.close();
        });
        auto t0 = Clock::now();
        // dialCancel links the dial to the stop signal, so closing the signal cancels the dial.
        auto [s, e] = dialLAN(c.addr, stop.dialCancel());
        auto took = Clock::now() - t0;
        closer.join();
        EXPECT_EQ(s, nullptr) << c.name;
        EXPECT_EQ(e.kind, ErrKind::closed) << c.name << ": " << e.text;
        // Well under both the resolver's 3 s and any handshake time-out.
        EXPECT_LT(took, 1s) << c.name;
    }
    // Restores the default resolver and stops the acceptor so no thread outlives the test.
    setNameResolver({});
    l->close();
    acceptor.join();
}

TEST(Tls, PinCheck) {
    std::string saved = certPin;
    Bytes leaf = {1, 2, 3};
    // The pin is the hex SHA-256 of the leaf's bytes, so only that exact leaf matches.
    certPin = sha256Hex(leaf.data(), leaf.size());
    TlsOptions o = tlsConfig();
    // tlsConfig asks for TLS 1.3 at least and sets no server name. It checks the peer only through
    // the pin verifier.
    EXPECT_EQ(o.minVersion, TlsVersion::tls13);
    EXPECT_TRUE(o.serverName.empty());
    ASSERT_TRUE(o.verifyPeer);
    // A matching leaf passes even when other certificates follow it in the chain.
    EXPECT_FALSE(o.verifyPeer({leaf, Bytes{9}}));
    EXPECT_EQ(o.verifyPeer({}).text, "pas de certificat");
    EXPECT_EQ(o.verifyPeer({Bytes{9}, leaf}).text, "certificat inattendu");  // only the leaf counts
    // Restores the global pin for later tests.
    certPin = saved;
}
