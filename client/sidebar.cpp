/*
 * Paints the sidebar and the room header from the rooms, users and unread counts, and maps pointer
 * positions and clicks back to what was painted. paintSide rebuilds sideRows top to bottom as it
 * draws. sideAt, sideClick and the hooks from installSidebarHooks read that list, so a row index
 * only means something against the last paint. The hovered index from the previous paint is
 * matched against this paint's indices.
 */
#include "client/sidebar.h"

#include <mutex>
#include <optional>

#include "client/app.h"
#include "client/config.h"
#include "client/gfx.h"
#include "client/mainwin.h"
#include "client/net.h"
#include "client/rooms.h"
#include "client/waiting.h"
#include "proto/catalog.h"

namespace vorlek {

std::vector<sideRow> sideRows;
std::function<int(const std::vector<menuItem>&)> showPopupMenu;

namespace {

constexpr uint32_t colSideHover = rgb(0x35444A);

bool isOnline(const std::string& userID) {
    for (const User& u : users)
        if (u.ID == userID) return u.Online;
    return false;
}

// Paints sections and rows down the sidebar, skipping whatever would run
// into the nickname area at its foot.
struct sidePainter {
    Canvas& cv;
    int sw;
    // The bottom edge that no row or section may cross; paintSide sets it dp(60) above the
    // window's foot.
    int limit;
    int hover;
    int y;

    void section(const char* title, bool link) {
        if (y + dp(30) > limit) return;
        y += dp(6);
        cv.text(title, dp(16), y, sw - dp(50), dp(20), fontID::small, colSideDim, textFlags::left);
        if (link) {
            bool hovered = hover == static_cast<int>(sideRows.size());
            sideRows.push_back({y, dp(20), "new", ""});
            cv.text("+ groupe", sw - dp(78), y, dp(66), dp(20), fontID::small, hovered ? colSideTxt : colSideDim,
                    textFlags::right);
        }
        y += dp(22);
    }

    void row(const char* kind, const std::string& id, const std::string& label, std::optional<uint32_t> dot,
             int64_t badge, bool selected) {
        const int rh = dp(26);
        // A row that does not fit leaves y unchanged, so every later row and heading fails the
        // same test and the rest of the sidebar is dropped.
        if (y + rh > limit) return;
        const int index = static_cast<int>(sideRows.size());
        sideRows.push_back({y, rh, kind, id});
        if (selected) {
            cv.fillRect(0, y, sw, rh, colSideLo);
            cv.fillRect(0, y, dp(3), rh, colAccent);
        } else if (index == hover) {
            cv.fillRect(0, y, sw, rh, colSideHover);
        }
        if (dot) cv.circle(dp(17), y + dp(9), dp(8), *dot);
        // An offline person (presence answered colSideLo) gets a dimmed label; room rows are never
        // dimmed, whatever their dot.
        const bool dim = std::string_view(kind) == "user" && dot == colSideLo;
        int bw = 0;
        if (badge > 0) {
            // A count of 100 or more shows as "99+". The pill widens by dp(8) per character: 7
            // gives dp(10)+dp(8) = dp(18), and 150 gives "99+" and dp(34).
            std::string n = badge >= 100 ? "99+" : std::to_string(badge);
            bw = dp(10) + static_cast<int>(n.size()) * dp(8);
            cv.roundRect(sw - dp(12) - bw, y + dp(5), bw, dp(17), dp(9), colAccent);
            cv.text(n, sw - dp(12) - bw, y + dp(5), bw, dp(17), fontID::small, colWhite, textFlags::centredBoth);
        }
        cv.text(label, dp(32), y, sw - dp(44) - bw, rh, badge > 0 ? fontID::bold : fontID::body,
                dim ? colSideDim : colSideTxt, textFlags::leftEllipsis);
        // Rows are dp(26) high on a dp(27) pitch, so sideAt finds no row in the one-dp gap between
        // two rows.
        y += dp(27);
    }
};

int64_t unreadOf(const std::string& roomID) {
    auto it = roomUnread.find(roomID);
    return it == roomUnread.end() ? 0 : it->second;
}

uint32_t presence(const std::string& userID) { return isOnline(userID) ? colGreen : colSideLo; }

}  // namespace

void paintSide(Canvas& cv, int sw, int H, int hover) {
    sideRows.clear();
    cv.fillRect(0, 0, sw, H, colSide);
    cv.text("Vorlek", dp(16), dp(12), sw - dp(24), dp(34), fontID::title, colSideTxt, textFlags::left);
    std::string me, nick;
    {
        // The id and nickname are copied under cfgMu so the lock is not held while painting.
        std::lock_guard lk(cfgMu);
        me = cfg.ID;
        nick = cfg.Nick;
    }
    sidePainter p{cv, sw, H - dp(60), hover, dp(54)};

    // The "+ groupe" link is offered only while online and once a nickname is set.
    p.section("SALONS", online && !nick.empty());
    // The common room has the empty id and is selected while curRoom is empty.
    p.row("room", "", "# Salon commun", std::nullopt, unreadOf(""), curRoom.empty());
    for (const Room& r : sortedRooms()) {
        // Groups show "# " and their name without a dot; two-person rooms show roomName and the
        // other person's presence dot.
        if (isGroup(r)) p.row("room", r.ID, "# " + r.Name, std::nullopt, unreadOf(r.ID), curRoom == r.ID);
        else p.row("room", r.ID, roomName(r.ID), presence(dmPeer(r)), unreadOf(r.ID), curRoom == r.ID);
    }
    p.y += dp(4);
    p.section("PERSONNES", false);
    for (const User& u : users)
        if (u.ID != me) p.row("user", u.ID, u.Nick, presence(u.ID), 0, false);
}

int sideAt(int x, int y) {
    if (x >= dp(206)) return -1;
    for (size_t i = 0; i < sideRows.size(); ++i)
        if (y >= sideRows[i].y && y < sideRows[i].y + sideRows[i].h) return static_cast<int>(i);
    return -1;
}

void sideClick(int index) {
    if (index < 0 || index >= static_cast<int>(sideRows.size())) return;
    // Copied, so the row's kind and id stay valid even if the calls below rebuild sideRows.
    const sideRow row = sideRows[static_cast<size_t>(index)];
    if (row.kind == "new") {
        newGroup();
    } else if (row.kind == "room") {
        switchRoom(row.id);
    } else if (row.kind == "user") {
        // An existing two-person room is switched to at once; otherwise a dmOpen request with the
        // user's id goes to the server, and nothing switches here.
        std::string dm = dmWith(row.id);
        if (!dm.empty()) {
            switchRoom(dm);
            return;
        }
        Msg m;
        m.T = kinds::dmOpen;
        m.ID = row.id;
        sendRequest(m);
    }
}

void paintHeader(Canvas& cv, int x, int y, int w, bool manageHovered) {
    const int hh = dp(46);
    cv.fillRect(x, y, w, hh, colPaper);
    cv.fillRect(x, y + hh - 1, w, 1, colLine);
    std::string name = roomName(curRoom);
    auto it = rooms.find(curRoom);
    const bool group = it != rooms.end() && isGroup(it->second);
    int bw = 0;
    if (group) {
        name = "# " + name;
        // The dp(76) button sits dp(14) from the right edge, and both text lines give up its
        // width.
        bw = dp(76);
        const int bx = x + w - dp(14) - bw;
        cv.roundRect(bx, y + dp(9), bw, dp(28), dp(7), manageHovered ? colBtnH : colBtn);
        cv.text("Gérer", bx, y + dp(9), bw, dp(28), fontID::btn, colInk, textFlags::centredBoth);
    }
    cv.text(name, x + dp(20), y + dp(4), w - dp(40) - bw, dp(22), fontID::bold, colInk, textFlags::leftEllipsis);
    cv.text(roomSubtitle(curRoom), x + dp(20), y + dp(24), w - dp(40) - bw, dp(18), fontID::small, colDim,
            textFlags::leftEllipsis);
}

void roomMenu(std::string roomID) {
    std::vector<menuItem> menu = roomMenuItems(roomID);
    if (menu.empty() || !showPopupMenu) return;
    // roomMenuCommand checks again what the room is now.
    roomMenuCommand(roomID, showPopupMenu(menu));
}

void installSidebarHooks() {
    auto row = [](int i) -> const sideRow* {
        return i >= 0 && i < static_cast<int>(sideRows.size()) ? &sideRows[static_cast<size_t>(i)] : nullptr;
    };
    mainHooks.paintSide = [](Canvas& c, int sw, int H) { paintSide(c, sw, H, hoverSide); };
    mainHooks.paintHeader = [](Canvas& c, int x, int y, int w) {
        paintHeader(c, x, y, w, hoverID == btnIDs::manage);
    };
    mainHooks.sideAt = sideAt;
    mainHooks.sideClick = sideClick;
    mainHooks.sideIsRoom = [row](int i) { return row(i) && row(i)->kind == "room"; };
    // Gives a key such as "room abc" or "user 42"; the "+ groupe" link gives "new " and an index
    // outside the rows gives an empty string.
    mainHooks.sideKey = [row](int i) {
        const sideRow* r = row(i);
        return r ? r->kind + " " + r->id : std::string();
    };
    mainHooks.sideMenu = [row](int i) {
        if (const sideRow* r = row(i)) roomMenu(r->id);
    };
    mainHooks.roomMenu = roomMenu;
}

}  // namespace vorlek
