#pragma once
// The hosted session: the controlled side of remote help. The capture task
// streams frames with one frame in flight; remote input is injected under
// hostMu with held keys and buttons remembered for release.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proto/records.h"
#include "stream/clock.h"

namespace vorlek {

inline constexpr const char* noteNoCapture = "Capture de l'écran impossible sur ce PC.";
inline constexpr const char* noticeNoBanner = "Aide à distance arrêtée : le bandeau rouge n'a pas pu s'afficher.";
inline constexpr const char* noteBlind =
    "Écran inaccessible : session verrouillée ou fenêtre de sécurité Windows affichée.";

// The capture task's clock and waits. Production uses the steady clock;
// tests install a manual clock so the pacing rules run deterministically.
struct hostTimer {
    virtual ~hostTimer() = default;
    virtual Clock::time_point now() = 0;
    // With lk held on cv's mutex: waits until pred() holds or now() reaches
    // until. Answers pred().
    virtual bool waitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Clock::time_point until,
                           const std::function<bool()>& pred) = 0;
};
// Null puts back the real clock. Sessions keep the timer they started with.
void setHostTimer(hostTimer* t);

// The banner, installed by the platform layer (UI thread). The tray refresh
// goes through the application's shell (shell.trayRefresh).
struct hostEffects {
    std::function<uintptr_t(const std::string& text)> openBanner;  // handle, 0 if none
    std::function<void(uintptr_t banner)> closeBanner;
};
extern hostEffects hostShell;

class hostS {
public:
    hostS(std::string s, std::string p, hostTimer* t);

    const std::string sess;
    const std::string peer;
    uintptr_t banner = 0;  // UI thread
    // Held remote input (key code: scan | 0x100 when extended). Under hostMu.
    std::map<uint32_t, bool> keys;
    std::map<int, bool> buttons;

    // The capture task; ends when stop closes (or at once without capturer).
    // A frame left unacknowledged for 3 s also releases the held input.
    void run();
    // Releases every held key, then every held button; empties both sets.
    // The caller holds hostMu.
    void releaseAll();

    // Non-blocking offers from the network thread; false when dropped.
    bool offerAck(int64_t fid);
    bool offerFull();
    // Closes stop; a second call does nothing.
    void closeStop();
    bool stopped();

private:
    bool sleepStop(Clock::duration d);  // true when stop closed meanwhile
    void note(const std::string& text);

    hostTimer* timer_;
    std::mutex qmu_;
    std::condition_variable qcv_;
    bool stop_ = false;
    std::deque<int64_t> ack_;  // capacity 8
    bool full_ = false;        // capacity 1
};

extern std::shared_ptr<hostS> host;  // guarded by hostMu
extern std::mutex hostMu;

bool hostActive();
// Hosting, viewing, or a consent dialog open.
bool rcBusy();

// UI thread. Starts hosting only the session in acceptedSess (the app's
// record of what the user accepted on this connection) and uses that
// acceptance up; one session at a time. When the banner cannot be shown or
// the capture task cannot be started the session is ended again ("rc_end")
// and the user told.
void hostStart(const std::string& sess, const std::string& peer);
// UI thread. The banner window banner is being destroyed: when it is the
// hosted session's, the session ends as if the user had pressed "Arrêter".
void hostBannerGone(uintptr_t banner);
// UI thread. Ends the session without sending anything.
void hostStop();
// UI thread. The local user stops: "rc_end", then hostStop.
void hostUserStop();
// Network thread: "rc_ack" and "rc_input".
void hostAck(const Msg& m);
void hostInput(const Msg& m);
// Presses the keys in order, then releases them in reverse order.
void sendCombo(const std::vector<uint32_t>& codes);

// Installs hostAck, hostInput, viewerFrame, rcBusy and viewerNote into the
// session's handler table, and hostStart, hostStop, viewerOpen and
// viewerClose into the application's shell.
void installHelpHandlers();

// Runs a capture task on a thread of its own; false when no thread could be
// made. Tests install one that fails; null puts back std::thread.
using taskStarter = std::function<bool(std::function<void()> task)>;
void setTaskStarter(taskStarter s);

// Waits until every capture task has returned (tests, orderly exit).
bool hostWaitTasks(std::chrono::milliseconds timeout);

}  // namespace vorlek
