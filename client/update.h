#pragma once
// The signed self-update: asking the home server for a newer build, checking
// the build that comes (signature, asked for, its own version above ours),
// waiting until nobody is in the middle of something, swapping the program
// file and restarting; and at start, repairing a swap that a power cut
// interrupted. File and process operations go through installSys.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "proto/records.h"
#include "proto/update_build.h"
#include "stream/clock.h"
#include "stream/stream.h"

namespace vorlek {

// The update-verification key, 64 hex digits; empty switches updating off.
// Initialised from the build-time setting; the test build sets it from its
// environment before the network thread runs.
extern std::string updateKey;

// How long the program's windows must have been left alone before an update
// restarts it: 2 minutes. Only the test build shortens it, before start-up.
extern std::chrono::milliseconds updateIdleWait;

// Network thread, after "welcome": asks once for a newer signed build, never
// for a number this PC has already fetched (cfg.Upd).
void maybeUpdate(int64_t latest, const std::string& sig);
// Network thread, for "update_data": takes the build only when one was asked
// for, its signature holds and its own version is above the running one;
// writes it as ".new" and leaves the swap to installWaitingUpdate. A build
// that is not newer than this program is remembered as fetched.
void applyUpdate(const Msg& m, Bytes body);
// A build was asked for, or waits to be installed (or the process is ending
// for one).
bool updatePending();
// Tests: forget the requests and the waiting build of an earlier case.
void resetUpdateState();
// Tests: how the thread that checks a waiting build every second is started
// (default: a thread of its own that lives as long as the process).
extern std::function<void(std::function<void()> loop)> updateWaiterStarter;

// What an update waits for, as the UI thread sees it.
struct quietFacts {
    bool text = false;            // a composer or a draft holds text, or a sent text is not yet confirmed
    bool dialogOrMenu = false;    // a dialog, card or menu is open
    bool help = false;            // a help session is hosted, viewed or being consented to
    Clock::duration sinceUse{};   // since a person last used one of the program's windows
    Clock::duration sinceHelp{};  // since this PC last asked for, offered or was asked for help
};
bool quietForUpdate(const quietFacts& f, Clock::duration idle);
// The facts now (UI thread).
quietFacts currentQuietFacts(Clock::time_point now);

// UI thread: a key, button or wheel of a person on one of the program's
// windows.
void noteWindowUse();

// UI thread, every second while a build waits: when quiet, swaps it in,
// starts it ("--after-update", then "--show" when the main window is shown,
// else "--tray") and quits. A failed swap restores the previous program and
// drops the build; the next "welcome" may offer it again.
void installWaitingUpdate();

// Start-up, before the installation check: when an update's swap was cut
// off (no "Vorlek.exe", or one that is not the signed build expected while
// the previous one is still there as ".old"), finishes it with an intact
// signed ".new" or puts ".old" back; a ".new" left over is removed.
void repairSwap();

}  // namespace vorlek
