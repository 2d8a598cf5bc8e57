// The viewer's window: "VorlekView". Painting and every input rule are the
// portable viewer's (paintViewer, viewInput); the procedure only routes.
#include "client/viewer.h"

#include "client/viewinput.h"
#include "gdicanvas.h"
#include "remote_win.h"
#include "winkit.h"

namespace vorlek {

namespace {

LRESULT viewMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    // Messages of any other window of the class, or after viewerClose, are
    // not the session's.
    std::shared_ptr<viewerS> v = viewerFor(reinterpret_cast<uintptr_t>(w));
    if (!v) return defProc(w, msg, wp, lp);
    switch (msg) {
    case WM_PAINT:
        paintBuffered(w, [&](Canvas& c, int cw, int ch) { paintViewer(c, *v, cw, ch); });
        viewerPainted(*v);
        return 0;
    case WM_ERASEBKGND: return 1;
    }
    RECT r = clientRect(w);
    if (viewInput(*v, msg, wp, lp, r.right - r.left, Clock::now())) return 0;
    return defProc(w, msg, wp, lp);
}

}  // namespace

LRESULT CALLBACK viewProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return guardedMessage(viewMessage, w, msg, wp, lp);
}

void registerViewer() { registerClass(L"VorlekView", viewProc, 32512, nullptr, CS_DBLCLKS); }

HWND openViewerWindow(const std::string& peer) {
    RECT wa{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
    const viewerBox b = viewerPlace(wa.left, wa.top, wa.right - wa.left, wa.bottom - wa.top);
    HWND w =
        createWindow(0, L"VorlekView", viewerTitle(peer), WS_OVERLAPPEDWINDOW, b.x, b.y, b.w, b.h, nullptr, 0);
    if (!w) return nullptr;
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
    return w;
}

}  // namespace vorlek
