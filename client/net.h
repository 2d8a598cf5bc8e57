#pragma once
// The server session: dialling, "hello"/"welcome", the reader and writer,
// reconnection with back-off, routing of incoming messages, and sendMsg.
#include <chrono>
#include <functional>
#include <string>

#include "proto/records.h"
#include "stream/error.h"
#include "stream/stream.h"

namespace vorlek {

struct outFrame {
    Msg m;
    Bytes body;
};

// Any thread, never waits: queues the frame on outCh when a session is
// established and the queue (256 frames) has room; otherwise drops it and
// answers false.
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

}  // namespace vorlek
