#pragma once
// Texts and pictures on their way out: each one waits in the outbox, shown
// in the transcript as the sender's own bubble drawn as waiting and kept on
// the disk, until its entry comes back from the server (the echo, or the
// next welcome's history). With a server that keeps keys, waiting items are
// sent again after every welcome; with another, an item that may have
// reached it comes back into its room's composer instead. A refusal hands
// its own item back. UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/outbox.h"
#include "proto/records.h"
#include "stream/stream.h"

namespace vorlek {

// A waiting item as the transcript shows it: a record without a seq, and
// whether it has waited long enough to say so ("pas encore arrivé").
struct waitingEntry {
    Chat c;
    bool late = false;
};
inline constexpr int64_t lateMs = 10000;

// The items waiting for room, oldest first.
std::vector<waitingEntry> waitingIn(const std::string& room);
size_t waitingCount();

// A picture for room waits at once (not yet encoded); its key.
std::string waitPicture(const std::string& room, int w, int h);
// From the picture task, through the UI queue: the body is on the disk and
// the picture may go; or it could not be encoded or kept.
void pictureKept(const std::string& key, std::shared_ptr<const Bytes> body);
void pictureFailed(const std::string& key);

// Session events, from the conversation handlers.
// After a welcome's history and rooms are applied.
void waitingWelcome(const Msg& welcome);
// A live record of mine: true when it settled a waiting item.
bool waitingEcho(const Chat& c);
// An "error": true when it refused a waiting item (handled, notice shown).
bool waitingError(const Msg& m);
// An answer to a request that is not a post (server without keys).
void waitingAnswer(request r);
// Sends a request that is not a post (room, nickname, help, invitation or
// revocation) with sendMsg, noting it so that a refusal without key is
// pinned on the right request; answers sendMsg's result.
bool sendRequest(const Msg& m);
// Once a second: a bubble that has waited 10 s says so; items the outgoing
// queue refused are offered again.
void waitingTick();

// Durability. restoreWaiting (start, once the composer exists): the items
// and the composer texts kept on the disk come back, shown as waiting.
void restoreWaiting();
// The composer's text or a room's draft changed: every room's text is
// written (on a worker).
void composerChanged();
// Quitting, or Windows ending the session: everything is on the disk when
// this returns.
void keepWaitingNow();
// Whether the composer or a room's kept draft holds text.
bool anyComposerText();

// How a waiting item is sent: its key goes with it always (a server that
// ignores keys ignores it).
Msg postOf(const waitingItem& it);

// What the soak test counts: items sent again automatically, settled by a
// welcome's history, handed back.
struct waitingStats {
    int64_t resent = 0, fromHistory = 0, handedBack = 0;
};
waitingStats waitingCounts();
// How an item left the outbox.
enum class leftBy { echo, history, handedBack };
// Told of every item that leaves the outbox (the soak test accounts for
// each one by its key). Nothing in the program depends on it.
extern std::function<void(const waitingItem& it, leftBy how)> waitingLeft;

// The wall clock in milliseconds (tests replace it).
extern std::function<int64_t()> wallMs;

// Back to the start state (tests); nothing on the disk changes.
void resetWaiting();

}  // namespace vorlek
