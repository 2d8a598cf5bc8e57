#include "sidebar_win.h"

#include <windows.h>

#include "client/sidebar.h"
#include "startup.h"
#include "winkit.h"

namespace vorlek {

namespace {

// A popup menu at the mouse, owned by the main window; the chosen command.
int popupAtMouse(const std::vector<menuItem>& menu) {
    HWND owner = hMain;
    SetForegroundWindow(owner);
    HMENU m = CreatePopupMenu();
    for (const menuItem& it : menu) {
        if (it.cmd == 0) AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
        else AppendMenuW(m, MF_STRING, static_cast<UINT_PTR>(it.cmd), u16(it.label).c_str());
    }
    POINT pt;
    GetCursorPos(&pt);
    int cmd = trackMenu(m, pt, owner);
    DestroyMenu(m);
    return cmd;
}

}  // namespace

void installSidebar() {
    showPopupMenu = popupAtMouse;
    installSidebarHooks();
}

}  // namespace vorlek
