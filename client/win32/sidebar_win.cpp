#include "sidebar_win.h"

#include <windows.h>

#include "client/mainwin.h"
#include "client/rooms.h"
#include "client/sidebar.h"
#include "startup.h"
#include "winkit.h"

namespace vorlek {

namespace {

// The popup menu of a group at the mouse, then its command.
void roomMenu(const std::string& roomID) {
    std::vector<menuItem> menu = roomMenuItems(roomID);
    if (menu.empty()) return;
    HWND owner = hMain;
    SetForegroundWindow(owner);
    HMENU m = CreatePopupMenu();
    for (const menuItem& it : menu) {
        if (it.cmd == 0) AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
        else AppendMenuW(m, MF_STRING, static_cast<UINT_PTR>(it.cmd), u16(it.label).c_str());
    }
    POINT pt;
    GetCursorPos(&pt);
    int cmd = static_cast<int>(TrackPopupMenu(m, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, owner, nullptr));
    DestroyMenu(m);
    roomMenuCommand(roomID, cmd);
}

bool isRow(int row) { return row >= 0 && row < static_cast<int>(sideRows.size()); }

}  // namespace

void installSidebar() {
    mainHooks.paintSide = [](Canvas& c, int sw, int H) { paintSide(c, sw, H, hoverSide); };
    mainHooks.paintHeader = [](Canvas& c, int x, int y, int w) { paintHeader(c, x, y, w, hoverID == btnIDs::manage); };
    mainHooks.sideAt = sideAt;
    mainHooks.sideClick = sideClick;
    mainHooks.sideIsRoom = [](int row) { return isRow(row) && sideRows[static_cast<size_t>(row)].kind == "room"; };
    mainHooks.sideMenu = [](int row) {
        if (isRow(row)) roomMenu(sideRows[static_cast<size_t>(row)].id);
    };
    mainHooks.roomMenu = roomMenu;
}

}  // namespace vorlek
