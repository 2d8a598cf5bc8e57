#include "client/net.h"

#include <deque>
#include <fstream>
#include <thread>

#include "client/config.h"
#include "client/flows.h"
#include "client/relay.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"
#include "proto/frame.h"
#include "stamp/settings_block.h"
#include "stream/tcp.h"

namespace vorlek {

using namespace std::chrono_literals;

netHandlers handlers;
std::string serverAddr = stamp::own().serverAddr;
std::string relayURL = stamp::own().relayURL;
std::string certPin = stamp::own().certPin;
bool inviteAsked = false;

namespace {

std::string defaultHostName() {
#ifdef _WIN32
    return envUtf8("COMPUTERNAME");
#else
    std::ifstream in("/proc/sys/kernel/hostname");
    std::string h;
    std::getline(in, h);
    return h;
#endif
}

constexpr size_t outCap = 256;
// Places kept beyond outCap for the end of a help session, so that a queue
// full of frames cannot keep "rc_end" from the server.
constexpr size_t outReserved = 4;
size_t capFor(const Msg& m) { return m.T == kinds::rcEnd ? outCap + outReserved : outCap; }
std::mutex connMu;
bool connected = false;
std::mutex outMu;
std::condition_variable outCv;  // a frame was queued, or a stop signal closed
std::deque<outFrame> outCh;
std::mutex inviteMu;
std::string inviteCode;
std::mutex wakeMu;
std::condition_variable wakeCv;
bool wakeToken = false;

// The codes that ask for an invitation and set the long wait.
bool isInviteCode(const std::string& c) { return c == codes::invite || c == codes::inviteBad || c == codes::key; }

}  // namespace

std::function<std::string()> hostName = defaultHostName;

void setPendingInvite(const std::string& code) {
    std::lock_guard lk(inviteMu);
    inviteCode = code;
}

std::string pendingInvite() {
    std::lock_guard lk(inviteMu);
    return inviteCode;
}

namespace {
// A code typed while a hello was in flight is not the one that was refused.
void dropRefusedInvite(const std::string& sent) {
    std::lock_guard lk(inviteMu);
    if (inviteCode == sent) inviteCode.clear();
}
}  // namespace

void wakeNet() {
    {
        std::lock_guard lk(wakeMu);
        wakeToken = true;
    }
    wakeCv.notify_one();
}

bool waitWake(std::chrono::steady_clock::time_point until) {
    std::unique_lock lk(wakeMu);
    if (!wakeCv.wait_until(lk, until, [] { return wakeToken; })) return false;
    wakeToken = false;
    return true;
}

void setConnected(bool on) {
    std::lock_guard lk(connMu);
    connected = on;
}

bool sendMsg(const Msg& m, Bytes body) {
    {
        // Held while queueing: a frame that slipped in after the teardown
        // emptied outCh would be written by the next connection, after the
        // sender was told its connection ended (a returned text sent twice).
        std::lock_guard ck(connMu);
        if (!connected) return false;
        std::lock_guard lk(outMu);
        if (outCh.size() >= capFor(m)) return false;
        outCh.push_back(outFrame{m, std::move(body)});
    }
    outCv.notify_one();
    return true;
}

bool popOut(outFrame& f) {
    std::lock_guard lk(outMu);
    if (outCh.empty()) return false;
    f = std::move(outCh.front());
    outCh.pop_front();
    return true;
}

void clearOut() {
    std::lock_guard lk(outMu);
    outCh.clear();
}

void dispatch(const Msg& m, Bytes body) {
    const std::string& t = m.T;
    auto call = [](auto& h, auto&&... args) {
        if (h) h(std::forward<decltype(args)>(args)...);
    };
    if (t == kinds::img) call(handlers.gotImage, m, std::move(body));
    else if (t == kinds::pong) return;
    else if (t == kinds::rcAck) call(handlers.hostAck, m);
    else if (t == kinds::rcFrame) call(handlers.viewerFrame, m, std::move(body));
    else if (t == kinds::rcInput) call(handlers.hostInput, m);
    else if (t == kinds::updateData) call(handlers.applyUpdate, m, std::move(body));
    else if (t == kinds::rcNote)
        ui([text = m.Text] {
            if (handlers.viewerNote) handlers.viewerNote(text);
        });
    else
        ui([m] {
            if (handlers.onMessage) handlers.onMessage(m);
        });
}

void stopSignal::close() {
    {
        std::lock_guard lk(mu_);
        closed_.store(true);
    }
    cv_.notify_all();
    dial_.cancel();
    // The writer waits on outCv; taking outMu orders this after its check.
    { std::lock_guard lk(outMu); }
    outCv.notify_all();
}

bool stopSignal::waitFor(Clock::duration d) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [this] { return closed_.load(); });
}

TlsOptions tlsConfig() {
    TlsOptions o;
    o.minVersion = TlsVersion::tls13;
    o.maxVersion = TlsVersion::tls13;
    o.verifyPeer = [pin = certPin](const std::vector<Bytes>& chain) -> Error {
        if (chain.empty()) return Error(ErrKind::io, "pas de certificat");
        if (sha256Hex(chain[0].data(), chain[0].size()) != pin) return Error(ErrKind::io, "certificat inattendu");
        return {};
    };
    return o;
}

std::pair<std::unique_ptr<Stream>, Error> dialLAN(const std::string& addr, Cancel* cancel) {
    auto [tcp, err] = dialTCP(addr, scaled(1500ms), 20s, cancel);
    if (err) return {nullptr, err};
    TlsOptions o = tlsConfig();
    // The pin alone decides; the name only lets a server with several names
    // pick its certificate. The TLS layer sends none for an address literal.
    std::string host, port;
    if (splitHostPort(addr, host, port)) o.serverName = host;
    // A peer that takes the connection but never answers must not hold the
    // network thread: the handshake gets the first-answer time.
    o.handshakeDeadline = deadlineIn(15s);
    auto [tls, terr] = tlsClient(closeOnCancel(cancel, std::move(tcp)), o);
    if (terr) {
        if (terr.text.find("certificat inattendu") != std::string::npos)
            return {nullptr, netErr("cert", terr.text)};
        return {nullptr, terr};
    }
    return {std::move(tls), Error{}};
}

dialResult dialWays(const std::vector<way>& ways) {
    if (ways.empty()) return {nullptr, {}, Error(ErrKind::io, "aucun serveur configuré")};
    Error last, relayErr;
    for (const auto& w : ways) {
        auto [s, e] = w.f();
        if (s && !e) return {std::move(s), w.name, {}};
        if (!e) e = Error(ErrKind::io, "connexion impossible");
        if (w.name == "relais") relayErr = e;
        last = e;
    }
    return {nullptr, {}, relayErr ? relayErr : last};
}

dialResult dial() {
    std::string lan = envUtf8("VORLEK_SERVER");
    if (lan.empty()) lan = serverAddr;
    std::vector<way> ways;
    if (!lan.empty()) ways.push_back({"lan", [lan] { return dialLAN(lan); }});
    if (!relayURL.empty()) ways.push_back({"relais", [url = relayURL] { return dialRelay(url); }});
    return dialWays(ways);
}

namespace {

// One per established connection: queued frames and a ping every 20 s. The
// ticker is checked on every wake-up, so a queue that never empties cannot
// hold the ping back.
void writerLoop(Stream& s, std::shared_ptr<stopSignal> stop) {
    Deadline nextTick = Clock::now() + scaled(20s);
    for (;;) {
        outFrame f;
        {
            std::unique_lock lk(outMu);
            outCv.wait_until(lk, nextTick, [&] { return stop->closed() || !outCh.empty(); });
            if (stop->closed()) return;
            Deadline now = Clock::now();
            if (now >= nextTick) {
                // Ticks missed meanwhile are dropped, as a ticker does.
                nextTick += scaled(20s);
                if (nextTick <= now) nextTick = now + scaled(20s);
                f.m.T = kinds::ping;
            } else if (!outCh.empty()) {
                f = std::move(outCh.front());
                outCh.pop_front();
            } else {
                continue;
            }
        }
        s.setWriteDeadline(deadlineIn(20s));
        if (Write(s, f.m, f.body)) {
            // The reader then fails and tears the connection down.
            s.close();
            return;
        }
    }
}

}  // namespace

Error session1(Clock::duration& backoff) {
    dialResult d = dial();
    if (d.err) return d.err;
    if (!d.stream) return Error(ErrKind::io, "connexion impossible");
    Stream& s = *d.stream;
    struct closer {
        Stream& s;
        ~closer() { s.close(); }
    } closeOnExit{s};

    std::string host = hostName ? hostName() : std::string();
    Msg hello;
    {
        std::lock_guard lk(cfgMu);
        hello.T = kinds::hello;
        hello.Proto = protoVersion;
        hello.ID = cfg.ID;
        hello.Key = cfg.Key;
        hello.Nick = cfg.Nick;
        hello.Host = host;
        hello.Last = cfg.Last;
    }
    hello.Ver = atoi(version);
    hello.Invite = pendingInvite();

    s.setWriteDeadline(deadlineIn(10s));
    if (Error e = Write(s, hello)) return e;
    s.setWriteDeadline(Deadline{});
    s.setReadDeadline(deadlineIn(15s));
    Msg first;
    Bytes body;
    if (Error e = Read(s, first, body)) return e;

    if (first.T != kinds::welcome) {
        if (isInviteCode(first.Code)) {
            dropRefusedInvite(hello.Invite);
            ui([code = first.Code, text = first.Text] {
                if (inviteAsked && code != codes::inviteBad) return;
                inviteAsked = true;
                if (handlers.askInvite) handlers.askInvite(text);
            });
        }
        return netErr(first.Code, first.Text);
    }

    backoff = 1s;
    setPendingInvite("");
    {
        std::lock_guard lk(cfgMu);
        if (!first.Key.empty()) cfg.Key = first.Key;
        cfg.Via = d.way;
    }
    saveConfig();
    ui([] { needInvite = false; });
    setConnected(true);
    auto stop = std::make_shared<stopSignal>();
    std::thread writer(writerLoop, std::ref(s), stop);
    ui([w = first] {
        if (handlers.onWelcome) handlers.onWelcome(w);
    });
    if (handlers.maybeUpdate) handlers.maybeUpdate(first.Latest, first.Sig);
    std::thread probe;
    if (d.way == "relais" && !serverAddr.empty()) probe = std::thread(lanProbe, &s, stop);

    auto teardown = [&] {
        setConnected(false);
        stop->close();
        clearOut();
        ui([] {
            if (handlers.rcConnectionLost) handlers.rcConnectionLost();
        });
        s.close();
        // The close woke a writer blocked in a write; both end promptly.
        writer.join();
        if (probe.joinable()) probe.join();
    };

    for (;;) {
        s.setReadDeadline(deadlineIn(70s));
        Msg m;
        Bytes b;
        if (Error e = Read(s, m, b)) {
            teardown();
            return e;
        }
        if (m.T == kinds::fatal) {
            if (m.Code == codes::key) {
                {
                    std::lock_guard lk(cfgMu);
                    cfg.Key.clear();
                }
                saveConfig();
            }
            teardown();
            return netErr(m.Code, m.Text);
        }
        dispatch(m, std::move(b));
    }
}

namespace {
bool wantsInvite(const Error& err) {
    for (const Error* e = &err; e; e = e->cause.get())
        if (e->kind == ErrKind::net && isInviteCode(e->code)) return true;
    return false;
}
}  // namespace

void runLoop(const loopHooks& hooks, int rounds) {
    Clock::duration backoff = 1s;
    for (int i = 0; rounds < 0 || i < rounds; i++) {
        Error err = hooks.session(backoff);
        ui([err] {
            if (handlers.setOnline) handlers.setOnline(false, err);
        });
        if (wantsInvite(err)) backoff = 60s;
        bool woke = hooks.wait ? hooks.wait(backoff) : waitWake(Clock::now() + scaled(backoff));
        if (woke) backoff = 1s;
        if (backoff < 30s) backoff *= 2;
    }
}

void netLoop() {
    for (;;) runLoop(loopHooks{}, -1);
}

}  // namespace vorlek
