#pragma once
// The sidebar (rooms, people, "+ groupe") and the room header, painted onto
// a Canvas; the sidebar records its clickable rows while painting so that
// hover and clicks test exactly what is on the screen. UI thread only.
#include <functional>
#include <string>
#include <vector>

#include "client/canvas.h"
#include "client/rooms.h"

namespace vorlek {

struct sideRow {
    int y = 0;  // top, in client pixels; a row spans the sidebar's width
    int h = 0;
    std::string kind;  // "room", "user" or "new"
    std::string id;    // room id ("" for the common room), user id, or "" for "new"
    bool operator==(const sideRow&) const = default;
};

// The rows of the last sidebar paint, top to bottom.
extern std::vector<sideRow> sideRows;

// Paints the sidebar, sw wide (the main window passes dp(206)) and H high,
// and rebuilds sideRows. hover is the index of the hovered row of the
// previous paint (hoverSide), -1 for none.
void paintSide(Canvas& cv, int sw, int H, int hover);
// The row under a point, -1 for none (also right of the sidebar).
int sideAt(int x, int y);
// A click on row index: "+ groupe" starts a group, a room is switched to, a
// person opens the existing two-person room or asks the server for one.
void sideClick(int index);

// Paints the room header at (x, y), w wide: the current room's name and
// subtitle, and for a group the "Gérer" button (manageHovered: hoverID is 5).
void paintHeader(Canvas& cv, int x, int y, int w, bool manageHovered);

// Shows a popup menu at the mouse, owned by the main window, and answers the
// chosen command (0: dismissed). Its modal loop runs the UI work queue and
// repaints, so rows and rooms may change while it is open. client/win32
// installs it; unset, every menu is dismissed.
extern std::function<int(const std::vector<menuItem>& items)> showPopupMenu;
// The group menu of a room, then its command. The id is a copy: the row or
// the current room it came from may be gone when the menu returns.
void roomMenu(std::string roomID);
// Gives the main window the sidebar's and header's painting, rows, clicks
// and the group menu.
void installSidebarHooks();

}  // namespace vorlek
