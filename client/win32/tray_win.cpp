// The notification-area icon: Shell_NotifyIconW with one reused record, and
// the popup menu. Contents and commands come from client/tray.
#include "tray_win.h"

#include "client/shell.h"
#include "client/tray.h"
#include "startup.h"
#include "winkit.h"

namespace vorlek {

NOTIFYICONDATAW tray{};
bool trayAdded = false;
HICON icons[4] = {};
std::function<BOOL(DWORD msg, NOTIFYICONDATAW* d)> notifyIcon = [](DWORD msg, NOTIFYICONDATAW* d) {
    return Shell_NotifyIconW(msg, d);
};

namespace {
constexpr UINT flagsIconTip = NIF_MESSAGE | NIF_ICON | NIF_TIP;  // 7
constexpr UINT_PTR retryTimer = 0x7261;  // the icon is added again until the shell takes it

void freeIcons() {
    for (int i = 1; i <= 3; i++) {
        bool shared = false;  // a missing icon is icon 1 again: destroyed once
        for (int j = 1; j < i; j++) shared = shared || icons[j] == icons[i];
        if (icons[i] && !shared) DestroyIcon(icons[i]);
    }
    for (HICON& h : icons) h = nullptr;
}

void CALLBACK retryAdd(HWND w, UINT, UINT_PTR id, DWORD) {
    guarded([&] {
        KillTimer(w, id);
        trayAdd();
        return LRESULT(0);
    });
}

}  // namespace

void trayAdd() {
    freeIcons();  // a taskbar restart adds the icon again: the earlier handles go
    for (int i = 1; i <= 3; i++) {
        icons[i] = loadIcon(i, 0);
        if (!icons[i]) icons[i] = icons[1];
    }
    tray = NOTIFYICONDATAW{};
    tray.cbSize = sizeof tray;
    tray.hWnd = hMain.load();
    tray.uID = 1;
    tray.uFlags = flagsIconTip;
    tray.uCallbackMessage = msgTray;
    tray.hIcon = icons[trayIcons::offline];
    copyU16(tray.szTip, "Vorlek");
    if (!notifyIcon(NIM_ADD, &tray)) {
        // A start at log-on can come before the shell is ready: try again until it takes the icon.
        trayAdded = false;
        if (tray.hWnd) SetTimer(tray.hWnd, retryTimer, 1000, retryAdd);
        return;
    }
    trayAdded = true;
    trayRefresh();
}

void trayRefresh() {
    if (!trayAdded) return;
    trayLook look = currentTrayLook();
    tray.uFlags = flagsIconTip;
    tray.hIcon = icons[look.icon];
    copyU16(tray.szTip, look.tip);
    notifyIcon(NIM_MODIFY, &tray);
}

void balloon(const std::string& title, const std::string& text) {
    if (!trayAdded) return;
    NOTIFYICONDATAW b = tray;
    b.uFlags = NIF_INFO;
    b.dwInfoFlags = NIIF_INFO;
    copyU16(b.szInfoTitle, title);
    copyU16(b.szInfo, text);
    notifyIcon(NIM_MODIFY, &b);
}

void trayMenu() {
    HWND owner = hMain.load();
    if (!owner) return;
    POINT at{};
    GetCursorPos(&at);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (const trayItem& it : trayItems(currentTrayMenuState())) {
        if (it.cmd == 0) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuW(menu, MF_STRING | (it.checked ? MF_CHECKED : 0u), static_cast<UINT_PTR>(it.cmd),
                        u16(it.label).c_str());
    }
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(owner);
    int cmd = trackMenu(menu, at, owner);
    DestroyMenu(menu);
    trayCommand(cmd);
}

void trayRemove() {
    if (tray.hWnd) KillTimer(tray.hWnd, retryTimer);
    if (!trayAdded) return;
    notifyIcon(NIM_DELETE, &tray);
    trayAdded = false;
}

void trayRecreated() {
    trayAdded = false;
    trayAdd();
}

void installTray() {
    hooks().trayAdd = trayAdd;
    hooks().trayRemove = trayRemove;
    hooks().trayMenu = trayMenu;
    hooks().trayRecreated = trayRecreated;
    shell.trayRefresh = trayRefresh;
    shell.balloon = balloon;
    shell.quitApp = quitApp;
}

}  // namespace vorlek
