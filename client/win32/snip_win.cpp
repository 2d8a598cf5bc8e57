// The snip overlay "VorlekSnip": creation and its window procedure. The
// selection, painting and sending are in client/snip.
#include "snip_win.h"

#include "client/gfx.h"
#include "client/snip.h"
#include "gdicanvas.h"
#include "dialogs_win.h"
#include "startup.h"
#include "winkit.h"

namespace vorlek {

namespace {

HWND hwndOf(uintptr_t h) { return reinterpret_cast<HWND>(h); }

LRESULT snipMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    const int x = loword(lp), y = hiword(lp);
    switch (msg) {
    case WM_PAINT:
        paintBuffered(w, [](Canvas& c, int, int) { paintSnip(c, snip, metric(SM_CXSCREEN)); });
        return 0;
    case WM_ERASEBKGND: return 1;
    case WM_KEYDOWN: snipKey(static_cast<int>(wp)); return 0;
    case WM_LBUTTONDOWN: snipDown(x, y); return 0;
    case WM_MOUSEMOVE: snipMove(x, y); return 0;
    case WM_LBUTTONUP: snipUp(x, y); return 0;
    case WM_CAPTURECHANGED: snipCaptureLost(); return 0;
    case WM_HOTKEY: snipKey(static_cast<int>(HIWORD(lp))); return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

// Escape and Enter reach the overlay as hot keys while it is shown: with the
// main window hidden, Windows may refuse to bring the overlay to the
// foreground, and its keys would then go to another program.
constexpr int hotEscape = 1, hotEnter = 2;

uintptr_t openOverlay(int x, int y, int w, int h) {
    HWND o =
        createWindow(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"VorlekSnip", "Capture", WS_POPUP, x, y, w, h, nullptr, 0);
    if (!o) return 0;
    ShowWindow(o, SW_SHOW);
    SetForegroundWindow(o);
    SetFocus(o);
    // Taken by another program: the keys still come when the overlay has
    // the focus.
    RegisterHotKey(o, hotEscape, MOD_NOREPEAT, VK_ESCAPE);
    RegisterHotKey(o, hotEnter, MOD_NOREPEAT, VK_RETURN);
    return reinterpret_cast<uintptr_t>(o);
}

void destroyOverlay(uintptr_t h) {
    HWND o = hwndOf(h);
    UnregisterHotKey(o, hotEscape);
    UnregisterHotKey(o, hotEnter);
    DestroyWindow(o);
}

}  // namespace

LRESULT CALLBACK snipWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return guarded([&] { return snipMessage(w, msg, wp, lp); });
}

void installSnipWindow() {
    snipProc = snipWndProc;  // registered with the dialog classes
    snipWin.hideMain = [] {
        if (HWND m = hMain.load()) ShowWindow(m, SW_HIDE);
    };
    snipWin.open = openOverlay;
    snipWin.destroy = destroyOverlay;
    snipWin.invalidate = [](uintptr_t o) { invalidate(hwndOf(o)); };
    snipWin.captureMouse = [](uintptr_t o) { SetCapture(hwndOf(o)); };
    snipWin.releaseMouse = [] { ReleaseCapture(); };
    installSnip();
}

}  // namespace vorlek
