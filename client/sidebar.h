#pragma once
// The sidebar (rooms, people, "+ groupe") and the room header, painted onto
// a Canvas; the sidebar records its clickable rows while painting so that
// hover and clicks test exactly what is on the screen. UI thread only.
#include <string>
#include <vector>

#include "client/canvas.h"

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

}  // namespace vorlek
