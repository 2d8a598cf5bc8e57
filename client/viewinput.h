#pragma once
// The viewer window's input rules: which window messages become "rc_input"
// (or "rc_end"), the 15 ms pointer-move throttle, mouse capture, the bar's
// buttons. The window procedure in client/win32/ hands every message over
// and passes on to the default procedure what this does not handle.
#include <cstdint>

#include "client/viewer.h"
#include "stream/clock.h"

namespace vorlek {

// The window messages concerned (the platform's numbers).
namespace viewMsg {
inline constexpr uint32_t killFocus = 0x0008, closeMsg = 0x0010;
inline constexpr uint32_t keyDown = 0x0100, keyUp = 0x0101, charMsg = 0x0102;
inline constexpr uint32_t sysKeyDown = 0x0104, sysKeyUp = 0x0105, sysChar = 0x0106;
inline constexpr uint32_t mouseMove = 0x0200, lButtonDown = 0x0201, lButtonUp = 0x0202, lButtonDblClk = 0x0203;
inline constexpr uint32_t rButtonDown = 0x0204, rButtonUp = 0x0205, mButtonDown = 0x0207, mButtonUp = 0x0208;
inline constexpr uint32_t mouseWheel = 0x020A;
}  // namespace viewMsg

inline constexpr auto moveInterval = std::chrono::milliseconds(15);

// One message of v's window (UI thread). clientW is the client area's width;
// now is the clock of the move throttle (tests pass their own). Mouse capture
// is taken and released through viewerShell. Answers false for a message the
// window must pass to the default procedure; true means "return 0".
bool viewInput(viewerS& v, uint32_t msg, uint64_t wParam, int64_t lParam, int clientW, Clock::time_point now);

// The helper ends the session ("Terminer", or the window's close box):
// "rc_end" once, then viewerClose. Nothing is sent after it.
void viewerEnd(viewerS& v);

}  // namespace vorlek
