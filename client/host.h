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
// The helper's note while the helped person keeps control (self: their name).
inline std::string notePaused(const std::string& self) {
    return self + " a repris la main : tu vois son écran et tu peux montrer avec ta souris.";
}
// The same from the start, when the consent card's "Regarder seulement" was chosen.
inline std::string noteWatchOnly(const std::string& self) {
    return self + " te laisse regarder : tu vois son écran et tu peux montrer avec ta souris.";
}
// Once per session, when input aimed at one of Vorlek's own windows was dropped.
inline std::string noteOwnWindows(const std::string& self) {
    return "Les fenêtres de Vorlek ne répondent qu'à " + self + " : tes clics et tes touches n'y font rien.";
}
// How long that word stays on the helper's screen.
inline constexpr auto ownWindowsNoteFor = std::chrono::seconds(6);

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

// What the helper's pointer does on the helped PC while control is paused.
enum class markerEvent { move, ring, hide };

// The banner, the pointer marker and the questions about this program's own
// windows, installed by the platform layer. The tray refresh goes through
// the application's shell (shell.trayRefresh).
struct hostEffects {
    std::function<uintptr_t(const std::string& text)> openBanner;  // UI thread; handle, 0 if none
    std::function<void(uintptr_t banner)> closeBanner;             // UI thread
    std::function<void(uintptr_t banner)> repaintBanner;           // UI thread
    // UI thread: makes the hidden marker that shows the helper's pointer,
    // with the helper's name in their name colour; 0 if none.
    std::function<uintptr_t(const std::string& name, uint32_t colour)> openMarker;
    // Any thread, never waits: the marker to normalised desktop point (x, y),
    // a ring there for a click, or hidden.
    std::function<void(uintptr_t marker, markerEvent ev, int32_t x, int32_t y)> pointMarker;
    std::function<void(uintptr_t marker)> closeMarker;  // UI thread
    // Any thread: whether a window of this program lies at normalised desktop
    // point (x, y); whether one of them is the foreground window.
    std::function<bool(int32_t x, int32_t y)> ownWindowAt;
    std::function<bool()> ownWindowFocused;
};
extern hostEffects hostShell;

// What the viewer's note strip should say, as the host decides it: an
// unreadable screen first, then the word about Vorlek's own windows while it
// lasts, then the pause.
struct noteState {
    bool noCapture = false;
    bool blind = false;
    bool paused = false;
    bool watchOnly = false;       // paused since the start ("Regarder seulement")
    bool ownWindowsTold = false;  // the word was given this session
    Clock::time_point ownWindowsUntil{};
};
// The note's text for state s at time now; self is the helped person's name.
std::string noteText(const noteState& s, const std::string& self, Clock::time_point now);

class hostS {
public:
    hostS(std::string s, std::string p, hostTimer* t, std::string self = {});

    const std::string sess;
    const std::string peer;
    const std::string self;  // the helped person's own name, for the notes
    uintptr_t banner = 0;    // UI thread
    // Held remote input (key code: scan | 0x100 when extended). Under hostMu.
    std::map<uint32_t, bool> keys;
    std::map<int, bool> buttons;
    // Under hostMu: control taken back by the helped person (nothing of the
    // helper's is injected), and the marker that shows the helper's pointer.
    bool paused = false;
    uintptr_t marker = 0;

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

    // Changes the note state and sends "rc_note" when what the viewer should
    // show changed (its text, or whether control is paused). Any thread.
    void notes(const std::function<void(noteState&)>& change);
    // The first time in the session: tells the helper why input aimed at
    // Vorlek's own windows did nothing. Any thread, hostMu not held.
    void tellOwnWindows();
    Clock::time_point now();

private:
    bool sleepStop(Clock::duration d);  // true when stop closed meanwhile

    hostTimer* timer_;
    // The note state and what was last sent; held while sending, so notes
    // leave in the order their states were made (nmu_ before connMu).
    std::mutex nmu_;
    noteState ns_;
    std::string sentText_;
    bool sentPaused_ = false;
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
// acceptance up; one session at a time. It starts paused when the user
// chose "Regarder seulement" (acceptedPaused). When the banner cannot be shown or
// the capture task cannot be started the session is ended again ("rc_end")
// and the user told.
void hostStart(const std::string& sess, const std::string& peer);
// UI thread. The helped person takes control back (paused: held keys and
// buttons are released at once, the helper's pointer becomes a marker) or
// gives it back. Nothing without a session or when already so.
void hostSetPaused(bool paused);
bool hostPaused();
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
