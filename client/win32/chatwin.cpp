/*
 * The Windows side of the chat transcript. createChatWindow makes the child window and stores it
 * in hChat before installChatWindow hands the portable chat view its hooks (client size, a
 * measuring device context, the scroll bar, repaint), which all read hChat. chatMessage routes the
 * window's messages to the portable view's paint, scroll, press, release and menu functions, and
 * acts on what they return.
 */
#include "chatwin.h"

#include "client/chatview.h"
#include "client/gfx.h"
#include "client/shell.h"
#include "gdicanvas.h"
#include "startup.h"
#include "winkit.h"

namespace vorlek {

HWND hChat = nullptr;

namespace {

// One device context for a whole layout pass, released on every way out.
void measurePass(const std::function<void(Canvas&)>& pass) {
    HDC dc = GetDC(hChat);
    // The guard gives the device context back even when pass throws.
    struct release {
        HDC dc;
        ~release() { ReleaseDC(hChat, dc); }
    } guard{dc};
    gdiCanvas cv(dc);
    pass(cv);
}

void setScrollBar(int range, int page, int pos) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = range;
    // nPage is unsigned, so a negative page height becomes 0 rather than a huge page.
    si.nPage = static_cast<UINT>(page > 0 ? page : 0);
    si.nPos = pos;
    SetScrollInfo(hChat, SB_VERT, &si, TRUE);
}

int trackPos(HWND w) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    // While the thumb is dragged, its place is only in nTrackPos; nPos does not follow it until
    // the drag ends.
    si.fMask = SIF_TRACKPOS;
    GetScrollInfo(w, SB_VERT, &si);
    return si.nTrackPos;
}

void installChatWindow() {
    chatWin.clientSize = [](int& w, int& h) {
        // Before the window exists, false tells the chat view that no size is known.
        if (!hChat) return false;
        RECT r = clientRect(hChat);
        w = r.right - r.left;
        h = r.bottom - r.top;
        return true;
    };
    chatWin.measurePass = measurePass;
    chatWin.setScrollBar = setScrollBar;
    chatWin.repaint = [] {
        if (hChat) invalidate(hChat);
    };
    installChatHooks();
}

// The context menu: copying the text, and opening its first web link.
void chatMenu(int y) {
    auto plan = chatMenuAt(y);
    if (!plan) return;
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, 1, L"Copier le texte");
    if (!plan->link.empty()) AppendMenuW(m, MF_STRING, 2, L"Ouvrir le lien");
    POINT pt;
    GetCursorPos(&pt);
    int cmd = trackMenu(m, pt, hMain);
    DestroyMenu(m);
    if (cmd == 1) shellCall(shell.copyText, plan->text);
    else if (cmd == 2) shellOpen(plan->link);  // http or https only: firstLink finds no other
}

void onRelease(HWND w, int x, int y) {
    RECT r = clientRect(w);
    // The press captured the mouse: a release outside the window is on
    // nothing (no button or image reaches left of x = 0).
    if (x < 0 || y < 0 || x >= r.right || y >= r.bottom) x = y = -1;
    // Lets go of the capture taken at the press.
    if (GetCapture() == w) ReleaseCapture();
    std::string img = chatRelease(x, y);
    // A non-empty result names an image; findImage turns that name into a file path, which the
    // shell opens when one is found.
    if (img.empty() || !chatWin.findImage) return;
    std::string path = chatWin.findImage(img);
    if (!path.empty()) shellOpen(path);
}

bool onSetCursor(HWND w) {
    POINT pt;
    GetCursorPos(&pt);
    ScreenToClient(w, &pt);
    // Returning false lets WM_SETCURSOR fall through to defProc and the class cursor.
    if (!chatWantsHand(pt.x, pt.y)) return false;
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
    return true;
}

LRESULT chatMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SIZE: chatResized(); return 0;
    case WM_PAINT: paintBuffered(w, [](Canvas& c, int cw, int ch) { paintChat(c, cw, ch); }); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR:
        if (onSetCursor(w)) return 1;
        break;
    case WM_VSCROLL: {
        RECT r = clientRect(w);
        // LOWORD(wp) is the scroll-bar action; when scrollBarTarget returns no value, the position
        // stays as it is.
        auto target = scrollBarTarget(LOWORD(wp), scrollY, r.bottom - r.top, trackPos(w));
        if (target) setScroll(*target);
        return 0;
    }
    // The wheel delta is signed: one notch down is 0xFF88, and the short cast makes it -120.
    case WM_MOUSEWHEEL: setScroll(wheelTarget(scrollY, static_cast<short>(HIWORD(wp)))); return 0;
    case WM_LBUTTONDOWN:
        chatPress(loword(lp), hiword(lp));
        // The capture sends a release outside the window here too, where onRelease maps it to
        // nothing.
        SetCapture(w);
        return 0;
    case WM_LBUTTONUP: onRelease(w, loword(lp), hiword(lp)); return 0;
    case WM_RBUTTONUP: chatMenu(hiword(lp)); return 0;
    }
    return defProc(w, msg, wp, lp);
}

}  // namespace

LRESULT CALLBACK chatProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return guarded([&] { return chatMessage(w, msg, wp, lp); });
}

HWND createChatWindow(HWND parent) {
    // The window's id is 10.
    hChat = createWindow(0, L"VorlekChat", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, 10, 10, parent, 10);
    installChatWindow();
    return hChat;
}

}  // namespace vorlek
