// The marker window: the helper's pointer on the helped PC while control is
// paused. Click-through (layered and transparent: WindowFromPoint and the
// mouse go to the window under it), always on top, never activated, no
// taskbar button; markerKey is its transparent colour. Any thread moves it
// by posting; everything else happens on the UI thread.
#include <atomic>
#include <map>

#include "client/marker.h"
#include "client/rctrace.h"
#include "gdicanvas.h"
#include "remote_win.h"
#include "winkit.h"

namespace vorlek {

namespace {

constexpr UINT msgPoint = WM_APP + 41;  // wParam: markerEvent; lParam: x | y << 16 (normalised)
constexpr UINT_PTR hideTimer = 1, ringTimer = 2;
constexpr DWORD markerExStyle =
    WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;

struct markerWin {
    std::string name;
    uint32_t colour = 0;
    markerParts parts;
    bool ring = false;
};
std::map<HWND, markerWin> markers;  // UI thread

// Moves are drawn at the newest place only: while one is queued, later ones
// just replace the place it will read, so a busy moment never leaves the
// marker working through old positions. (One marker exists at a time.)
std::atomic<uint32_t> newestMove{0};
std::atomic<bool> moveQueued{false};

UINT ms(std::chrono::milliseconds d) { return static_cast<UINT>(d.count()); }

void place(HWND w, markerWin& m, markerEvent ev, int32_t x, int32_t y) {
    const int px = normToPixel(x, metric(SM_XVIRTUALSCREEN), metric(SM_CXVIRTUALSCREEN));
    const int py = normToPixel(y, metric(SM_YVIRTUALSCREEN), metric(SM_CYVIRTUALSCREEN));
    if (ev == markerEvent::ring) {
        m.ring = true;
        SetTimer(w, ringTimer, ms(markerRingFor), nullptr);
        invalidate(w);
    }
    SetWindowPos(w, HWND_TOPMOST, px - m.parts.tipX, py - m.parts.tipY, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    SetTimer(w, hideTimer, ms(markerHideAfter), nullptr);
    UpdateWindow(w);
    if (rcTrace.pointed) rcTrace.pointed(x, y);
}

LRESULT markerMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto it = markers.find(w);
    if (it == markers.end()) return defProc(w, msg, wp, lp);
    markerWin& m = it->second;
    switch (msg) {
    case WM_PAINT:
        paintBuffered(w, [&](Canvas& c, int, int) { paintMarker(c, m.parts, m.name, m.colour, m.ring); });
        return 0;
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case msgPoint: {
        const auto ev = static_cast<markerEvent>(wp);
        if (ev == markerEvent::hide) {
            KillTimer(w, hideTimer);
            ShowWindow(w, SW_HIDE);
            return 0;
        }
        if (ev == markerEvent::move) {
            // Cleared before reading: a move stored after this read posts again.
            moveQueued = false;
            lp = LPARAM(newestMove.load());
        }
        place(w, m, ev, int32_t(LOWORD(lp)), int32_t(HIWORD(lp)));
        return 0;
    }
    case WM_TIMER:
        KillTimer(w, wp);
        if (wp == hideTimer) {
            ShowWindow(w, SW_HIDE);
        } else if (wp == ringTimer) {
            m.ring = false;
            invalidate(w);
        }
        return 0;
    case WM_NCDESTROY: markers.erase(it); break;
    }
    return defProc(w, msg, wp, lp);
}

LRESULT CALLBACK markerProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return guardedMessage(markerMessage, w, msg, wp, lp);
}

}  // namespace

void registerMarker() { registerClass(L"VorlekMarker", markerProc, 32512, nullptr, 0); }

HWND openMarker(const std::string& name, uint32_t colour) {
    markerWin m{name, colour, {}, false};
    HDC dc = GetDC(nullptr);
    gdiCanvas c(dc);
    m.parts = markerLayout(c.measure(name, fontID::bold, 10000).w);
    ReleaseDC(nullptr, dc);
    HWND w = createWindow(markerExStyle, L"VorlekMarker", "Vorlek — pointeur", WS_POPUP, 0, 0, m.parts.w,
                          m.parts.h, nullptr, 0);
    if (!w) return nullptr;
    SetLayeredWindowAttributes(w, markerKey, 0, LWA_COLORKEY);
    markers[w] = std::move(m);
    moveQueued = false;  // a move queued for an earlier marker died with it
    return w;
}

void pointMarker(HWND w, markerEvent ev, int32_t x, int32_t y) {
    const uint32_t at = uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16;
    if (ev == markerEvent::move) {
        newestMove = at;
        if (moveQueued.exchange(true)) return;
    }
    // A failed post (the window gone) must not stop later moves.
    if (!PostMessageW(w, msgPoint, static_cast<WPARAM>(ev), LPARAM(at)) && ev == markerEvent::move)
        moveQueued = false;
}

}  // namespace vorlek
