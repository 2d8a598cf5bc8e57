// The main window: creation, the window procedure, the composer's procedure
// and the shell functions they serve. The decisions are in client/mainwin.
#include "mainwin_win.h"

#include "chatwin.h"
#include "client/app.h"
#include "client/config.h"
#include "client/gfx.h"
#include "client/help.h"
#include "client/mainwin.h"
#include "client/shell.h"
#include "client/uiqueue.h"
#include "client/waiting.h"
#include "dialogs_win.h"
#include "gdicanvas.h"
#include "sidebar_win.h"
#include "startup.h"
#include "winkit.h"

namespace vorlek {

HWND hEdit = nullptr;

namespace {

WNDPROC editOld = nullptr;
UINT wmTaskbarCreated = 0;
constexpr UINT_PTR waitingTimer = 1;  // once a second: waiting bubbles and retries

void paintWindow(HWND w) {
    paintBuffered(w, [](Canvas& c, int W, int H) { paintMainWindow(c, W, H); });
}

void onMouseMove(HWND w, int x, int y) {
    if (hoverAt(x, y)) invalidate(w);
    if (!tracking) {
        TRACKMOUSEEVENT t{};
        t.cbSize = sizeof t;
        t.dwFlags = TME_LEAVE;
        t.hwndTrack = w;
        TrackMouseEvent(&t);
        tracking = true;
    }
}

void onRightUp(int x, int y) {
    int row = mainHooks.sideAt ? mainHooks.sideAt(x, y) : -1;
    if (row >= 0 && mainHooks.sideIsRoom && mainHooks.sideIsRoom(row) && mainHooks.sideMenu)
        mainHooks.sideMenu(row);
}

void onTray(LPARAM lp) {
    switch (LOWORD(lp)) {
    case WM_LBUTTONUP:
    case 1029:  // NIN_BALLOONUSERCLICK
        showMain();
        break;
    case WM_RBUTTONUP:
        if (hooks().trayMenu) hooks().trayMenu();
        break;
    }
}

LRESULT mainMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    const int x = loword(lp), y = hiword(lp);
    switch (msg) {
    case WM_SIZE:
        if (hChat) layoutMainWindow();
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wp) != 0) {
            clearUnread();
            SetFocus(hEdit);
        }
        return 0;
    case WM_PAINT: paintWindow(w); return 0;
    case WM_CLOSE: ShowWindow(w, SW_HIDE); return 0;  // lives on in the notification area
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(wp) == w && (hoverID != 0 || hoverSide >= 0)) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));
            return 1;
        }
        break;
    case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMinTrackSize = {dp(620), dp(420)};
        return 0;
    }
    case WM_MOUSEMOVE: onMouseMove(w, x, y); return 0;
    case WM_LBUTTONDOWN: pressAt(x, y); return 0;
    case WM_LBUTTONUP: releaseAt(x, y); return 0;
    case WM_RBUTTONUP: onRightUp(x, y); return 0;
    case WM_MOUSELEAVE:
        if (mouseLeft()) invalidate(w);
        return 0;
    case WM_DESTROY: return 0;
    case WM_COMMAND:
        if (reinterpret_cast<HWND>(lp) != hEdit || HIWORD(wp) != EN_CHANGE) break;
        composerChanged();
        return 0;
    case WM_TIMER:
        if (wp == waitingTimer) waitingTick();
        return 0;
    // Windows is ending the session: what waits and every composer's text
    // reach the disk before the answer (the process may end right after).
    case WM_QUERYENDSESSION: keepWaitingNow(); return TRUE;
    case WM_ENDSESSION:
        if (wp) keepWaitingNow();
        return 0;
    case msgTray: onTray(lp); return 0;
    case msgDrain: drainUI(); return 0;
    case msgShow: showMain(); return 0;
    case msgQuit: quitApp(); return 0;
    }
    if (wmTaskbarCreated != 0 && msg == wmTaskbarCreated) {
        if (hooks().trayRecreated) hooks().trayRecreated();
        return 0;
    }
    return defProc(w, msg, wp, lp);
}

LRESULT CALLBACK mainProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return guarded([&] { return mainMessage(w, msg, wp, lp); });
}

void paintCue(HWND w) {
    if (GetWindowTextLengthW(w) != 0) return;
    std::string nick;
    {
        std::lock_guard lk(cfgMu);
        nick = cfg.Nick;
    }
    HDC dc = GetDC(w);
    text(dc, placeholder(nick), dp(1), 0, dp(400), dp(22), fontHandle(fontID::body), colDim,
         textFlags::singleLine);
    ReleaseDC(w, dc);
}

LRESULT editMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    bool keyMsg = msg == WM_KEYDOWN || msg == WM_CHAR;
    switch (composerKey(msg, wp, keyMsg && keyDown(VK_SHIFT))) {
    case composerAction::send: doSend(); return 0;
    case composerAction::swallow: return 0;
    case composerAction::selectAll: SendMessageW(w, EM_SETSEL, 0, -1); return 0;
    case composerAction::forwardWheel: SendMessageW(hChat, msg, wp, lp); return 0;
    case composerAction::paste:
        if (mainHooks.pasteImage && mainHooks.pasteImage()) return 0;
        break;
    case composerAction::pass: break;
    }
    LRESULT r = CallWindowProcW(editOld, w, msg, wp, lp);
    if (msg == WM_PAINT) paintCue(w);
    return r;
}

LRESULT CALLBACK editProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return guarded([&] { return editMessage(w, msg, wp, lp); });
}

void raiseMain() {
    if (!hMain) return;
    ShowWindow(hMain, IsIconic(hMain) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hMain);
    SetFocus(hEdit);
}

void installMainShell() {
    shell.isFocused = isFocused;
    shell.isVisible = [] { return hMain && IsWindowVisible(hMain); };
    shell.raiseMain = raiseMain;
    shell.repaintMain = [] {
        if (hMain) invalidate(hMain);
    };
    shell.layoutMain = layoutMainWindow;
    shell.flash = [] {
        if (hMain) FlashWindow(hMain, TRUE);
    };
    shell.setTitle = [](const std::string& t) {
        if (hMain) setText(hMain, t);
    };
    shell.setNotice = setNotice;
    shell.composerText = [] { return windowText(hEdit); };
    shell.clearComposer = [] { setText(hEdit, ""); };
    shell.setComposer = [](const std::string& t) {
        // The edit control breaks lines only at "\r\n".
        std::string crlf;
        for (char ch : t) {
            if (ch == '\n') crlf += '\r';
            crlf += ch;
        }
        setText(hEdit, crlf);
        LRESULT end = GetWindowTextLengthW(hEdit);
        SendMessageW(hEdit, EM_SETSEL, end, end);
        SendMessageW(hEdit, EM_SCROLLCARET, 0, 0);
    };
    shell.repaintComposer = [] { InvalidateRect(hEdit, nullptr, TRUE); };
    shell.focusComposer = [] { SetFocus(hEdit); };
}

}  // namespace

bool isFocused() { return hMain && IsWindowVisible(hMain) && GetForegroundWindow() == hMain; }

bool keyDown(int vk) { return keyStateDown(GetKeyState(vk)); }

void layoutMainWindow() {
    if (!hMain) return;
    RECT r = clientRect(hMain);
    mainGeom g = layoutMain(r.right - r.left, r.bottom - r.top, topStrip(), curRoomIsGroup());
    MoveWindow(hChat, g.chat.x, g.chat.y, g.chat.w, g.chat.h, TRUE);
    MoveWindow(hEdit, g.edit.x, g.edit.y, g.edit.w, g.edit.h, TRUE);
    // The buttons change with the paint this asks for (paintMainWindow).
    invalidate(hMain);
}

void createMain() {
    registerClass(L"VorlekMain", mainProc, 32512, nullptr, 0);
    registerClass(L"VorlekChat", chatProc, 32512, nullptr, 0);
    registerDialogs();
    wmTaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    installMainShell();
    installSidebar();
    mainHooks.askHelp = askHelp;

    const uiRect p = firstPlacement(screenGeometry());
    HWND m = createWindow(0, L"VorlekMain", "Vorlek", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, p.x, p.y, p.w, p.h,
                          nullptr, 0);
    createChatWindow(m);
    hEdit = createWindow(0, L"EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0,
                         10, 10, m, 11);
    SendMessageW(hEdit, WM_SETFONT, reinterpret_cast<WPARAM>(fontHandle(fontID::body)), TRUE);
    SendMessageW(hEdit, EM_SETLIMITTEXT, 4000, 0);
    editOld =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProc)));
    SetTimer(m, waitingTimer, 1000, nullptr);
    // Published last: the UI waker posts to it from other threads.
    hMain = m;
    if (hooks().trayAdd) hooks().trayAdd();
    layoutMainWindow();
    if (!startHidden) {
        ShowWindow(m, SW_SHOW);
        SetForegroundWindow(m);
        SetFocus(hEdit);
    }
    drainUI();
}

}  // namespace vorlek
