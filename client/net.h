#pragma once
// The server session: dialling, "hello"/"welcome", the reader and writer,
// reconnection with back-off, routing of incoming messages, and sendMsg.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "proto/records.h"
#include "stream/cancel.h"
#include "stream/error.h"
#include "stream/stream.h"
#include "stream/tls.h"

namespace vorlek {

struct outFrame {
    Msg m;
    Bytes body;
};

// Any thread, never waits: queues the frame on outCh when a session is
// established and the queue (256 frames) has room; otherwise drops it and
// answers false. "rc_end" has a few places of its own beyond the 256.
bool sendMsg(const Msg& m, Bytes body = {});

// The outgoing queue outCh and the connected flag. The session sets the
// flag at "welcome" and clears it at teardown; unit tests of other units set
// it themselves and take what sendMsg queued with popOut.
void setConnected(bool on);
bool popOut(outFrame& f);  // never waits; false when empty
void clearOut();

// The invitation code typed by the user, sent as "invite" in the next
// "hello" until the session clears it. Any thread; guarded by its own lock.
void setPendingInvite(const std::string& code);
std::string pendingInvite();

// The one-slot wake signal that cuts the reconnect wait short. wakeNet offers
// a token from any thread and never waits (a full slot drops it); waitWake
// takes the token, waiting until the deadline at most, and says whether it
// got one.
void wakeNet();
bool waitWake(std::chrono::steady_clock::time_point until);

// Handlers that other units install at start-up (tests install recorders).
// An unset handler means the message is ignored.
struct netHandlers {
    // Called on the network thread.
    std::function<void(const Msg&, Bytes)> gotImage;     // "img"
    std::function<void(const Msg&)> hostAck;             // "rc_ack"
    std::function<void(const Msg&, Bytes)> viewerFrame;  // "rc_frame"
    std::function<void(const Msg&)> hostInput;           // "rc_input"
    std::function<void(const Msg&, Bytes)> applyUpdate;  // "update_data"
    std::function<void(int64_t latest, const std::string& sig)> maybeUpdate;
    std::function<bool()> rcBusy;  // a help session is hosted, viewed or being consented to
    // Run on the UI thread (the session posts them through ui()).
    std::function<void(const std::string& text)> viewerNote;  // "rc_note"
    std::function<void(const Msg&)> onMessage;                // every other kind
    std::function<void(const Msg&)> onWelcome;
    std::function<void(bool online, const Error& why)> setOnline;
    std::function<void(const std::string& text)> askInvite;
    std::function<void()> rcConnectionLost;
};
extern netHandlers handlers;

// Routes one received message (network thread).
void dispatch(const Msg& m, Bytes body);

// A connection's stop signal: closed exactly once, at teardown; ends the
// writer and the LAN probe, a probe's dial in progress included. Any thread.
class stopSignal {
public:
    void close();
    bool closed() const { return closed_.load(); }
    // Waits until closed or d has passed; true when closed.
    bool waitFor(Clock::duration d);
    // Cancelled by close(): a dial made with it ends then.
    Cancel* dialCancel() { return &dial_; }

private:
    Cancel dial_;
    std::atomic<bool> closed_{false};
    std::mutex mu_;
    std::condition_variable cv_;
};

// Where the session dials. Initialised from the build-time settings; tests
// change them before the network thread runs.
extern std::string serverAddr;  // "host:8094"; "VORLEK_SERVER" overrides it for dial
extern std::string relayURL;    // "wss://..." or empty
extern std::string certPin;     // SHA-256 of the server's leaf DER, 64 lower-case hex digits

// One connection path: "lan" or "relais".
struct way {
    std::string name;
    std::function<std::pair<std::unique_ptr<Stream>, Error>()> f;
};

// TLS settings of every session: TLS 1.3 minimum, the pin as the only check
// of the peer's certificate, no server name, no resumption.
TlsOptions tlsConfig();

// TCP (1.5 s to connect, name look-up included; keep-alive 20 s) then TLS
// with tlsConfig, naming the host (SNI) when addr holds a name rather than
// an address literal. A pin mismatch comes back as netErr "cert". cancel,
// when given, ends the dial at any stage.
std::pair<std::unique_ptr<Stream>, Error> dialLAN(const std::string& addr, Cancel* cancel = nullptr);

struct dialResult {
    std::unique_ptr<Stream> stream;
    std::string way;
    Error err;
};
// Tries ways in order: the first stream wins; when all fail, the "relais"
// error if that way was tried, else the last error, and with no way at all
// "aucun serveur configuré".
dialResult dialWays(const std::vector<way>& ways);
// "lan" (VORLEK_SERVER, else serverAddr) then "relais" (relayURL), each only
// when its address is not empty.
dialResult dial();

// UI-thread flag: the invitation dialog was opened automatically once.
extern bool inviteAsked;

// The PC's host name for "hello" (empty on error). The Windows start-up
// installs the platform's; the default is portable.
extern std::function<std::string()> hostName;

// One connection from dial to teardown; returns why it ended. Network thread.
Error session1(Clock::duration& backoff);

// The reconnect loop's moving parts, replaceable so tests can drive the
// back-off without real connections or real waits. wait returns true when
// the wait was cut short by a wake token.
struct loopHooks {
    std::function<Error(Clock::duration& backoff)> session = session1;
    std::function<bool(Clock::duration)> wait;  // default: waitWake on the scaled duration
};
// Runs rounds of the loop (forever when rounds < 0).
void runLoop(const loopHooks& hooks, int rounds);
// Body of the network thread; never returns.
[[noreturn]] void netLoop();

}  // namespace vorlek
