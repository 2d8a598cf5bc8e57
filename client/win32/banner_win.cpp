// The red banner's window. Its place, painting and button rules are the
// portable banner unit's; this only makes the window and routes its messages.
#include "client/banner.h"

#include "client/gfx.h"
#include "client/host.h"
#include "gdicanvas.h"
#include "remote_win.h"
#include "winkit.h"

namespace vorlek {

namespace {

constexpr UINT_PTR retopTimer = 1;
constexpr DWORD bannerExStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;  // 0x08000088

LRESULT bannerMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: paintBuffered(w, [](Canvas& c, int cw, int ch) { paintBanner(c, cw, ch); }); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_TIMER:
        // Other top-most windows may have come over it meanwhile, or another
        // program hidden it: the banner stays in sight for the whole session.
        SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        return 0;
    case WM_CLOSE:
        // Only the session's end takes the banner down; a posted close from
        // any program on the PC is refused.
        return 0;
    case WM_DESTROY:
        // Destroyed from outside while its session is still hosted: the
        // session ends with it.
        hostBannerGone(reinterpret_cast<uintptr_t>(w));
        return 0;
    case WM_LBUTTONUP: {
        RECT r = clientRect(w);
        bannerButtonUp(loword(lp), hiword(lp), r.right - r.left, r.bottom - r.top);  // may destroy w
        return 0;
    }
    }
    return defProc(w, msg, wp, lp);
}

}  // namespace

LRESULT CALLBACK bannerWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return guardedMessage(bannerMessage, w, msg, wp, lp);
}

HWND openBanner(const std::string& t) {
    bannerText = t;
    const bannerBox b = bannerPlace(metric(SM_CXSCREEN));
    HWND w = createWindow(bannerExStyle, L"VorlekBanner", "Vorlek", WS_POPUP, b.x, b.y, b.w, b.h, nullptr, 0);
    if (!w) return nullptr;
    ShowWindow(w, SW_SHOWNOACTIVATE);
    SetTimer(w, retopTimer, 1000, nullptr);
    return w;
}

}  // namespace vorlek
