// Whether remote input would land on one of this program's own windows: the
// window at a desktop point, or the foreground window, belongs to this
// process (banner, cards, dialogs, the main window, the tray menu, a
// message box). The marker is click-through, so the point reaches the
// window under it.
#include "client/marker.h"
#include "remote_win.h"
#include "winkit.h"

namespace vorlek {

namespace {

bool ours(HWND w) {
    if (!w) return false;
    HWND root = GetAncestor(w, GA_ROOT);
    DWORD pid = 0;
    GetWindowThreadProcessId(root ? root : w, &pid);
    return pid == GetCurrentProcessId();
}

}  // namespace

bool ownWindowAt(int32_t x, int32_t y) {
    POINT p{normToPixel(x, metric(SM_XVIRTUALSCREEN), metric(SM_CXVIRTUALSCREEN)),
            normToPixel(y, metric(SM_YVIRTUALSCREEN), metric(SM_CYVIRTUALSCREEN))};
    return ours(WindowFromPoint(p));
}

bool ownWindowFocused() { return ours(GetForegroundWindow()); }

}  // namespace vorlek
