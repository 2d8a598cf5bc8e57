#pragma once
// The UI work queue: the one way other threads get work done on the UI thread.
#include <functional>
#include <mutex>

namespace vorlek {

extern std::mutex uiMu;

// Any thread: appends f and wakes the UI thread (if a waker is installed).
// Never runs f itself and never blocks beyond the lock.
void ui(std::function<void()> f);

// UI thread only: runs everything queued so far, in posting order. Closures
// posted meanwhile run in a later drain.
void drainUI();

// The platform's "wake the UI thread" step (PostMessageW 32770 to the main
// window on Windows). Until one is set, ui() only appends.
void setUIWaker(std::function<void()> waker);

// UI-thread state of the start-up.
extern int dpi;           // system DPI, 96 unless the platform says more
extern bool startHidden;  // "--tray" with a known nickname: the main window starts hidden

}  // namespace vorlek
