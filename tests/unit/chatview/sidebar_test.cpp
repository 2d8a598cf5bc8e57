// Sidebar rows, badges, limits and hover; clicks; the group operations and
// their menu; the room header.
#include "client/rooms.h"
#include "client/gfx.h"
#include "client/mainwin.h"
#include "client/sidebar.h"
#include "tests/support/recording_canvas.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

struct pickReq {
    std::string title, label;
    bool withName = false;
    std::vector<std::string> people;  // nicknames, in order
    std::string yes;
    std::function<void(const std::string&, const std::vector<std::string>&)> done;
};

class SideTest : public AppTest {
protected:
    test::RecordingCanvas cv;
    std::vector<pickReq> picks;

    void SetUp() override {
        AppTest::SetUp();
        // At 96 dpi the dp() sizes come out unscaled, so the expected strings below use plain
        // pixel numbers such as the 206-wide sidebar.
        dpi = 96;
        // The picker is replaced by a recorder, so tests see no window. Each call is stored with
        // the nicknames of the offered people, and the test answers later by calling the stored
        // callback.
        shell.pickDialog = [this](const std::string& t, const std::string& l, bool withName,
                                  const std::vector<User>& people, const std::string& yes, auto done) {
            std::vector<std::string> nicks;
            for (const User& u : people) nicks.push_back(u.Nick);
            picks.push_back({t, l, withName, nicks, yes, done});
        };
        online = true;
        // The user is listed first and is never shown under PERSONNES. Mamie is online and Tonton
        // offline, which gives the green and grey dots.
        users = {user(meID, "Moi"), user("mamie", "Mamie"), user("tonton", "Tonton")};
        users[1].Online = true;
        // The group has the user as its only other member besides Mamie. "d" is a two-person room
        // with Tonton. "x" pairs the user with "ghost", an id missing from users, so its label
        // falls back to "?".
        rooms = {{"g", room("g", "group", {meID, "mamie"}, "Cuisine", 10)},
                 {"d", room("d", "dm", {meID, "tonton"})},
                 {"x", room("x", "dm", {"ghost", meID})}};
        // Owning the group is what gives the menu its add and rename entries in RoomMenu.
        rooms["g"].Owner = meID;
    }
    // These are globals shared with other tests. The popup hook, main hooks, recorded rows and dpi
    // are reset so no test inherits another's state.
    void TearDown() override {
        showPopupMenu = nullptr;
        mainHooks = {};
        sideRows.clear();
        dpi = 96;
        AppTest::TearDown();
    }

    // The recorded calls are cleared first, so each assertion sees exactly one paint. hover is an
    // index into sideRows, and -1 means no row is hovered.
    void paint(int H = 620, int hover = -1) {
        cv.calls.clear();
        paintSide(cv, dp(206), H, hover);
    }
};

TEST_F(SideTest, WholeSidebar) {
    // The key "" is the common room. 120 is over 99, so the group's pill reads "99+".
    roomUnread = {{"", 3}, {"g", 120}};
    curRoom = "d";
    // Row 0 is the "+ groupe" link, so hover index 1 lands on the common room.
    paint(620, 1);
    EXPECT_EQ(cv.calls, (std::vector<std::string>{
                            "FILL 0,0 206x620 #2D3A3F",
                            "TEXT 16,12 182x34 title #EEE9DF 0x24 'Vorlek'",
                            "TEXT 16,60 156x20 small #9DAAAD 0x24 'SALONS'",
                            "TEXT 128,60 66x20 small #9DAAAD 0x26 '+ groupe'",
                            // The common room, hovered, with a badge: bold label.
                            "FILL 0,82 206x26 #35444A",
                            "ROUND 176,87 18x17 r9 #C95A34",
                            "TEXT 176,87 18x17 small #FFFFFF 0x25 '3'",
                            "TEXT 32,82 144x26 bold #EEE9DF 0x8024 '# Salon commun'",
                            // The group: no dot, badge past 99.
                            "ROUND 160,114 34x17 r9 #C95A34",
                            "TEXT 160,114 34x17 small #FFFFFF 0x25 '99+'",
                            "TEXT 32,109 128x26 bold #EEE9DF 0x8024 '# Cuisine'",
                            // Two-person rooms: "?" before letters; offline dots, normal text.
                            "CIRCLE 17,145 d8 #3B4A50",
                            "TEXT 32,136 162x26 body #EEE9DF 0x8024 '?'",
                            "FILL 0,163 206x26 #3B4A50",
                            "FILL 0,163 3x26 #C95A34",
                            "CIRCLE 17,172 d8 #3B4A50",
                            "TEXT 32,163 162x26 body #EEE9DF 0x8024 'Tonton'",
                            // People: never the user; offline ones dimmed.
                            "TEXT 16,200 156x20 small #9DAAAD 0x24 'PERSONNES'",
                            "CIRCLE 17,231 d8 #5FC27A",
                            "TEXT 32,222 162x26 body #EEE9DF 0x8024 'Mamie'",
                            "CIRCLE 17,258 d8 #3B4A50",
                            "TEXT 32,249 162x26 body #9DAAAD 0x8024 'Tonton'",
                        }));
    // Each entry is y, height, kind and id. Headings are not rows, which is why 163+26=189 jumps
    // to 222, where PERSONNES sits. Rooms run common, g, x, d; people follow in users order
    // without the user.
    EXPECT_EQ(sideRows, (std::vector<sideRow>{{60, 20, "new", ""},
                                              {82, 26, "room", ""},
                                              {109, 26, "room", "g"},
                                              {136, 26, "room", "x"},
                                              {163, 26, "room", "d"},
                                              {222, 26, "user", "mamie"},
                                              {249, 26, "user", "tonton"}}));
    // Hovering row 0 only changes the link's colour, from #9DAAAD to #EEE9DF.
    paint(620, 0);  // "+ groupe" hovered
    EXPECT_EQ(cv.matching("TEXT 128,60")[0], "TEXT 128,60 66x20 small #EEE9DF 0x26 '+ groupe'");
}

TEST_F(SideTest, Badges) {
    struct Case {
        int64_t n;
        const char* text;
        int width;
    };
    // The pill's right edge stays at 194 and its width grows with the text. One digit gives 18,
    // two digits give 26, and "99+" gives 34. For example, 100 is drawn at x=194-34=160.
    const Case cases[] = {{7, "7", 18}, {42, "42", 26}, {99, "99", 26}, {100, "99+", 34}, {5000, "99+", 34}};
    for (const Case& c : cases) {
        roomUnread = {{"", c.n}};
        paint();
        auto pill = cv.matching("TEXT " + std::to_string(194 - c.width) + ",87");
        ASSERT_EQ(pill.size(), 1u) << c.n;
        EXPECT_EQ(pill[0], "TEXT " + std::to_string(194 - c.width) + ",87 " + std::to_string(c.width) +
                               "x17 small #FFFFFF 0x25 '" + c.text + "'");
    }
    roomUnread.clear();
    paint();
    // With no unread count there is no pill. The label then takes the whole 162 width and drops to
    // the body font.
    EXPECT_TRUE(cv.matching("ROUND").empty());
    EXPECT_EQ(cv.matching("TEXT 32,82")[0], "TEXT 32,82 162x26 body #EEE9DF 0x8024 '# Salon commun'");
}

TEST_F(SideTest, GroupLinkOnlyOnlineWithANickname) {
    struct Case {
        bool on;
        const char* nick;
        bool link;
    };
    // The link needs both a connection and a non-empty nickname. Without it, the common room
    // becomes row 0.
    const Case cases[] = {{true, "Moi", true}, {false, "Moi", false}, {true, "", false}};
    for (const Case& c : cases) {
        online = c.on;
        setCfgNick(c.nick);
        paint();
        EXPECT_EQ(cv.matching("TEXT 128,60").size(), c.link ? 1u : 0u);
        EXPECT_EQ(sideRows[0].kind, c.link ? "new" : "room");
    }
}

TEST_F(SideTest, ShortWindowSkipsRows) {
    // limit = H - 60; the group row ends at 135.
    paint(195);
    EXPECT_EQ(sideRows.size(), 3u);
    EXPECT_EQ(sideRows.back().id, "g");
    // One pixel less pushes the group row past the limit. It and every later row are left out, the
    // PERSONNES heading included.
    paint(194);
    EXPECT_EQ(sideRows.size(), 2u);
    EXPECT_TRUE(cv.matching("TEXT 32,109").empty());
    EXPECT_TRUE(cv.matching("TEXT 16,200").empty());  // nor "PERSONNES"
    // A point where the group row would have been hits nothing, because hit testing uses only the
    // recorded rows.
    EXPECT_EQ(sideAt(10, 120), -1);
}

TEST_F(SideTest, CommonRoomFirstWithoutRooms) {
    // With no rooms and nobody else, only the link and the common room remain.
    rooms.clear();
    users = {user(meID, "Moi")};
    paint();
    ASSERT_EQ(sideRows.size(), 2u);
    EXPECT_EQ(sideRows[1], (sideRow{82, 26, "room", ""}));
    EXPECT_EQ(cv.matching("TEXT 32,82")[0], "TEXT 32,82 162x26 body #EEE9DF 0x8024 '# Salon commun'");
    EXPECT_EQ(cv.matching("FILL 0,82")[0], "FILL 0,82 206x26 #3B4A50");  // selected
}

TEST_F(SideTest, HitTesting) {
    paint();
    struct Case {
        int x, y, want;
    };
    // Rows are half-open: y through y+height-1, and x from 0 to width-1. Row 1 spans 82..107, so
    // 108 is the one-pixel gap before row 2 at 109. The last row, 249+26, stops before 275, and
    // 206 is past the width.
    const Case cases[] = {{0, 60, 0},    {190, 79, 0}, {205, 82, 1}, {206, 82, -1}, {10, 107, 1},
                          {10, 108, -1}, {10, 109, 2}, {10, 59, -1}, {10, 274, 6},  {10, 275, -1}};
    for (const Case& c : cases) EXPECT_EQ(sideAt(c.x, c.y), c.want) << c.x << "," << c.y;

    // At 120 dpi the sizes grow, e.g. 26 becomes 32. The sidebar then ends before x=257, so 256
    // hits row 1 and 257 misses.
    dpi = 120;
    paint();
    EXPECT_EQ(sideRows[0], (sideRow{74, 25, "new", ""}));
    EXPECT_EQ(sideRows[1], (sideRow{101, 32, "room", ""}));
    EXPECT_EQ(sideAt(256, 101), 1);
    EXPECT_EQ(sideAt(257, 101), -1);
}

// Clicks take the row index, not coordinates, so the paint must come first to fill sideRows.
TEST_F(SideTest, Clicks) {
    curRoom = "g";
    paint();
    sideClick(1);  // the common room
    EXPECT_EQ(curRoom, "");
    sideClick(6);  // Tonton: the existing two-person room
    EXPECT_EQ(curRoom, "d");
    // sent() returns only what was queued since its previous call, so each check sees just the new
    // messages.
    EXPECT_TRUE(sent().empty());
    sideClick(5);  // Mamie: none yet, ask the server
    // Asking the server leaves the current room unchanged. The switch happens only when the server
    // answers.
    EXPECT_EQ(curRoom, "d");
    std::vector<Msg> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "dm_open");
    EXPECT_EQ(out[0].ID, "mamie");
    // An index past the last row and -1 both do nothing and send nothing.
    sideClick(7);  // past the rows
    sideClick(-1);
    EXPECT_TRUE(sent().empty());

    sideClick(0);  // "+ groupe"
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].title, "Nouveau groupe");
    EXPECT_EQ(
        picks[0].label,
        "Donne un nom au groupe et coche les personnes à y inviter. Tu pourras en ajouter d'autres ensuite.");
    EXPECT_TRUE(picks[0].withName);
    // The user is never offered. The others keep their order in users.
    EXPECT_EQ(picks[0].people, (std::vector<std::string>{"Mamie", "Tonton"}));
    EXPECT_EQ(picks[0].yes, "Créer le groupe");
    // The group name is trimmed before sending, while the ticked ids are sent as given.
    picks[0].done("  Tricot ", {"tonton"});
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "room_create");
    EXPECT_EQ(out[0].Text, "Tricot");
    EXPECT_EQ(out[0].IDs, (std::vector<std::string>{"tonton"}));
}

TEST_F(SideTest, NewGroupNeedsSomeoneAndAConnection) {
    // Offline, the group dialog silently does nothing. With nobody else to invite, a notice
    // explains instead.
    online = false;
    newGroup();
    EXPECT_TRUE(picks.empty());
    EXPECT_EQ(fs.count("notice"), 0u);
    online = true;
    users = {user(meID, "Moi")};
    newGroup();
    EXPECT_TRUE(picks.empty());
    EXPECT_EQ(fs.all("notice").at(0).a, "Personne d'autre n'utilise encore Vorlek.");
}

TEST_F(SideTest, AddMembers) {
    addMembers("g");
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].title, "Ajouter au groupe « Cuisine »");
    EXPECT_EQ(picks[0].label, "Coche les personnes à ajouter. Elles verront les prochains messages du groupe.");
    EXPECT_FALSE(picks[0].withName);
    // Only people not yet in the group are offered. Mamie is already a member of "g".
    EXPECT_EQ(picks[0].people, (std::vector<std::string>{"Tonton"}));
    EXPECT_EQ(picks[0].yes, "Ajouter");
    picks[0].done("", {});
    EXPECT_TRUE(sent().empty());  // nobody ticked
    picks[0].done("", {"tonton"});
    std::vector<Msg> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "room_add");
    EXPECT_EQ(out[0].Room, "g");
    EXPECT_EQ(out[0].IDs, (std::vector<std::string>{"tonton"}));

    // Once everyone is a member, no second picker opens and a notice is shown instead.
    rooms["g"].Members->push_back("tonton");
    addMembers("g");
    EXPECT_EQ(picks.size(), 1u);
    EXPECT_EQ(fs.all("notice").at(0).a, "Tout le monde fait déjà partie de ce groupe.");
}

TEST_F(SideTest, RoomMenu) {
    // Id 0 with empty text is the separator. A non-owner gets only "leave", and two-person, common
    // or unknown rooms get no menu at all.
    const std::vector<menuItem> owner = {
        {1, "Ajouter des membres…"}, {2, "Renommer le groupe…"}, {0, ""}, {3, "Quitter le groupe"}};
    EXPECT_EQ(roomMenuItems("g"), owner);
    rooms["g"].Owner = "mamie";
    EXPECT_EQ(roomMenuItems("g"), (std::vector<menuItem>{{3, "Quitter le groupe"}}));
    EXPECT_TRUE(roomMenuItems("d").empty());
    EXPECT_TRUE(roomMenuItems("").empty());
    EXPECT_TRUE(roomMenuItems("nope").empty());
    rooms["g"].Owner = meID;

    // Command 0 means the menu was closed without a choice.
    roomMenuCommand("g", 0);  // dismissed
    EXPECT_TRUE(fs.inputs.empty());
    EXPECT_TRUE(fs.cards.empty());

    roomMenuCommand("g", 2);
    ASSERT_EQ(fs.inputs.size(), 1u);
    EXPECT_EQ(fs.inputs[0].title, "Renommer le groupe");
    EXPECT_EQ(fs.inputs[0].label, "Nouveau nom du groupe (2 à 30 caractères) :");
    EXPECT_EQ(fs.inputs[0].initial, "Cuisine");
    EXPECT_EQ(fs.inputs[0].yes, "Renommer");
    // A cancelled dialog sends nothing, whatever text it held.
    fs.inputs[0].done(false, "Non");
    EXPECT_TRUE(sent().empty());
    fs.inputs[0].done(true, "  X ");  // as typed: the server judges it
    std::vector<Msg> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "room_rename");
    EXPECT_EQ(out[0].Room, "g");
    EXPECT_EQ(out[0].Text, "  X ");

    roomMenuCommand("g", 3);
    ASSERT_EQ(fs.cards.size(), 1u);
    EXPECT_EQ(fs.cards[0].title, "Quitter « Cuisine » ?");
    EXPECT_EQ(
        fs.cards[0].body,
        "Tu ne verras plus les messages de ce groupe. Il faudra que quelqu'un du groupe te rajoute pour revenir.");
    EXPECT_EQ(fs.cards[0].yes, "Quitter");
    EXPECT_EQ(fs.cards[0].no, "Annuler");
    // The leave card is marked urgent, and only a "yes" sends room_leave.
    EXPECT_TRUE(fs.cards[0].urgent);
    fs.cards[0].done(false);
    EXPECT_TRUE(sent().empty());
    fs.cards[0].done(true);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "room_leave");
    EXPECT_EQ(out[0].Room, "g");

    // Command 1 opens the same member picker as addMembers.
    roomMenuCommand("g", 1);
    EXPECT_EQ(picks.size(), 1u);
}

// The menu's modal loop runs queued work: a room list or a "room_ok" may
// arrive while it is open. What the user chose acts on the group the menu
// was opened for, and only while that group still allows it.
TEST_F(SideTest, GroupMenuActsOnTheGroupItWasOpenedFor) {
    struct Case {
        const char* name;
        bool fromHeader;  // "Gérer" (the current room) rather than a right click on the row
        int cmd;
        std::function<void()> whileOpen;
        const char* card;   // the leave card's title, "" for none
        const char* input;  // the rename dialog's title, "" for none
    };
    // "Jardin" is owned by the user and shares the group with Tonton, so its menu offers every
    // command.
    const Room jardin = [] {
        Room r = room("j", "group", {meID, "tonton"}, "Jardin", 20);
        r.Owner = meID;
        return r;
    }();
    const Room older = room("o", "group", {meID, "mamie"}, "Atelier", 1);
    // This delivers a "rooms" list through onMessage, as the server would, replacing the room list
    // while the menu is open.
    auto listArrives = [](std::vector<Room> list) {
        return [list] {
            Msg m;
            m.T = "rooms";
            m.Rooms = list;
            onMessage(m);
        };
    };
    // Repainting rebuilds sideRows, so the row index the menu was opened from may now point
    // elsewhere or past the end.
    auto repaint = [this] { paint(); };
    const Case cases[] = {
        // An older group moves the rows down under the open menu.
        {"rows shift", false, 3,
         [&] {
             listArrives({rooms["g"], jardin, older, rooms["d"]})();
             repaint();
         },
         "Quitter « Jardin » ?", ""},
        // A shorter list frees the rows the menu was opened from.
        {"rows freed", false, 3,
         [&] {
             listArrives({jardin})();
             repaint();
         },
         "Quitter « Jardin » ?", ""},
        {"group gone", false, 3,
         [&] {
             // Jardin is missing from the new list, so leaving it must open no card.
             listArrives({rooms["g"], rooms["d"]})();
         },
         "", ""},
        {"ownership lost", false, 2,
         [&] {
             // Jardin now belongs to Tonton, so the rename chosen earlier is refused.
             Room j = jardin;
             j.Owner = "tonton";
             listArrives({rooms["g"], j})();
         },
         "", ""},
        {"still owned", false, 2, [] {}, "", "Renommer le groupe"},
        // "room_ok" switches to a two-person room while the header's menu is open.
        {"header, room switched", true, 3,
         [] {
             // This makes "d" current while the header menu is still open. The leave must still
             // target "j".
             Msg ok;
             ok.T = "room_ok";
             ok.Room = "d";
             onMessage(ok);
         },
         "Quitter « Jardin » ?", ""},
    };
    // This fills mainHooks with the sidebar's menu handlers used below.
    installSidebarHooks();
    // The starting rooms are copied, so every case begins from the same list plus Jardin.
    const auto family = rooms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rooms = family;
        rooms["j"] = jardin;
        curRoom = "j";
        fs.cards.clear();
        fs.inputs.clear();
        paint();
        int opened = 0;
        // The menu stub runs the case's event inside the menu, as the modal loop would, then
        // returns the chosen command.
        showPopupMenu = [&](const std::vector<menuItem>&) {
            ++opened;
            c.whileOpen();
            return c.cmd;
        };
        if (c.fromHeader) {
            mainHooks.roomMenu(curRoom);
        } else {
            int row = -1;
            // The row is looked up by id on the current paint, since Jardin's position depends on
            // the room order.
            for (size_t i = 0; i < sideRows.size(); ++i)
                if (sideRows[i].id == "j") row = static_cast<int>(i);
            ASSERT_GE(row, 0);
            ASSERT_TRUE(mainHooks.sideIsRoom(row));
            mainHooks.sideMenu(row);
        }
        EXPECT_EQ(opened, 1);
        // A non-empty title means exactly one card is expected, and an empty one means none.
        ASSERT_EQ(fs.cards.size(), *c.card ? 1u : 0u);
        if (*c.card) {
            EXPECT_EQ(fs.cards[0].title, c.card);
            fs.cards[0].done(true);
            std::vector<Msg> out = sent();
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].T, "room_leave");
            EXPECT_EQ(out[0].Room, "j");
        }
        ASSERT_EQ(fs.inputs.size(), *c.input ? 1u : 0u);
        if (*c.input) {
            EXPECT_EQ(fs.inputs[0].initial, "Jardin");
        }
        // Nothing beyond the expected room_leave was sent, and nothing at all was sent when no
        // card opened.
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(SideTest, Header) {
    struct Case {
        const char* room;
        bool hovered;
        std::vector<std::string> want;
    };
    // Only a group gets the "Gérer" button, and its fill darkens when hovered. The title then
    // narrows from 614 to 614-76=538 to make room for it.
    const Case cases[] = {
        {"g",
         false,
         {"FILL 206,30 654x46 #F7F2E8", "FILL 206,75 654x1 #E3DBCB", "ROUND 770,39 76x28 r7 #EAE2D3",
          "TEXT 770,39 76x28 btn #262624 0x25 'Gérer'", "TEXT 226,34 538x22 bold #262624 0x8024 '# Cuisine'",
          "TEXT 226,54 538x18 small #858076 0x8024 'toi, Mamie'"}},
        {"g",
         true,
         {"FILL 206,30 654x46 #F7F2E8", "FILL 206,75 654x1 #E3DBCB", "ROUND 770,39 76x28 r7 #DFD5C2",
          "TEXT 770,39 76x28 btn #262624 0x25 'Gérer'", "TEXT 226,34 538x22 bold #262624 0x8024 '# Cuisine'",
          "TEXT 226,54 538x18 small #858076 0x8024 'toi, Mamie'"}},
        {"",
         false,
         {"FILL 206,30 654x46 #F7F2E8", "FILL 206,75 654x1 #E3DBCB",
          "TEXT 226,34 614x22 bold #262624 0x8024 'Salon commun'",
          "TEXT 226,54 614x18 small #858076 0x8024 'Toute la famille'"}},
        {"d",
         false,
         {"FILL 206,30 654x46 #F7F2E8", "FILL 206,75 654x1 #E3DBCB",
          "TEXT 226,34 614x22 bold #262624 0x8024 'Tonton'",
          "TEXT 226,54 614x18 small #858076 0x8024 'Conversation à deux'"}},
        {"zz",
         false,
         {"FILL 206,30 654x46 #F7F2E8", "FILL 206,75 654x1 #E3DBCB",
          "TEXT 226,34 614x22 bold #262624 0x8024 '?'"}},
    };
    for (const Case& c : cases) {
        curRoom = c.room;
        cv.calls.clear();
        // The header starts at x=206 and is 654 wide, ending at 860. The button spans 770..845, 14
        // pixels in from that edge.
        paintHeader(cv, 206, 30, 654, c.hovered);
        EXPECT_EQ(cv.calls, c.want) << c.room;
    }
}

}  // namespace
}  // namespace vorlek::testing
