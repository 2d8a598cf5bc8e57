// Room names, sidebar order, replacing the room list and switching rooms.
#include "client/rooms.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

std::vector<std::string> order() {
    std::vector<std::string> ids;
    for (const Room& r : sortedRooms()) ids.push_back(r.ID);
    return ids;
}

TEST_F(AppTest, RoomNames) {
    users = {user(meID, "Moi"), user("mamie", "Mamie")};
    rooms = {{"dm1", room("dm1", "dm", {meID, "mamie"})},
             {"dm2", room("dm2", "dm", {"ghost", meID})},
             {"dm3", room("dm3", "dm", {meID})},
             {"dm4", room("dm4", "dm", {})},
             {"g", room("g", "group", {meID, "mamie", "ghost"}, "Cuisine")},
             {"g2", room("g2", "group", {"mamie"}, "")},
             {"o", room("o", "other", {meID}, "Bricolage")}};
    rooms["dm5"] = room("dm5", "dm", {});
    rooms["dm5"].Members.reset();  // "members": null
    struct Case {
        const char* id;
        const char* name;
        const char* subtitle;
    };
    const Case cases[] = {
        {"", "Salon commun", "Toute la famille"},
        {"dm1", "Mamie", "Conversation à deux"},
        {"dm2", "?", "Conversation à deux"},  // peer unknown
        {"dm3", "?", "Conversation à deux"},  // only my own id: no peer
        {"dm4", "?", "Conversation à deux"},
        {"dm5", "?", "Conversation à deux"},
        {"g", "Cuisine", "toi, Mamie, ?"},
        {"g2", "", "Mamie"},
        {"o", "Bricolage", "toi"},  // any kind but "dm" is a group
        {"nope", "?", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(roomName(c.id), c.name);
        EXPECT_EQ(roomSubtitle(c.id), c.subtitle);
    }
    EXPECT_EQ(dmPeer(rooms["dm2"]), "ghost");
    EXPECT_EQ(dmPeer(rooms["dm3"]), "");
    EXPECT_EQ(nickByID("mamie"), "Mamie");
    EXPECT_EQ(nickByID(""), "?");
}

TEST_F(AppTest, SidebarOrder) {
    users = {user(meID, "Moi"),    user("z", "zazou"), user("e", "étoile"), user("t", "Tonton"),
             user("c", "cousine"), user("E", "Émile"), user("a", "alice")};
    setRooms({
        room("g-new", "group", {meID}, "Aaa", 300),
        room("dm-etoile", "dm", {meID, "e"}),
        room("dm-tonton", "dm", {meID, "t"}),
        room("g-old", "group", {meID}, "Zzz", 100),
        room("dm-ghost", "dm", {meID, "nobody"}),
        room("dm-zazou", "dm", {meID, "z"}),
        room("dm-cousine", "dm", {meID, "c"}),
        room("dm-emile", "dm", {meID, "E"}),
        room("dm-alice", "dm", {"a", meID}),
        room("g-mid", "other", {meID}, "Mmm", 200),
    });
    // Groups by age whatever their names; then "?" before letters, case
    // ignored (cousine < Tonton), plain letters before accented ones, and
    // É lower-cased to é (Émile with étoile).
    EXPECT_EQ(order(), (std::vector<std::string>{"g-old", "g-mid", "g-new", "dm-ghost", "dm-alice", "dm-cousine",
                                                 "dm-tonton", "dm-zazou", "dm-emile", "dm-etoile"}));
}

TEST_F(AppTest, SetRoomsLaterDuplicateWins) {
    setRooms({room("g", "group", {meID}, "Avant", 1), room("g", "group", {meID}, "Après", 1)});
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(roomName("g"), "Après");
}

TEST_F(AppTest, VanishedCurrentRoom) {
    onWelcome(welcome());
    switchRoom("g");
    roomUnread = {{"", 2}, {"g", 3}, {"d", 1}};
    recountUnread();
    EXPECT_EQ(unread, 6);
    fs.events.clear();

    setRooms({room("d", "dm", {meID, "tonton"})});  // the group is gone
    EXPECT_EQ(curRoom, "");
    EXPECT_EQ((std::map<std::string, int64_t>(roomUnread.begin(), roomUnread.end())),
              (std::map<std::string, int64_t>{{"d", 1}}));  // common room cleared by the switch
    EXPECT_EQ(unread, 1);
    EXPECT_EQ(fs.title, "Vorlek — Salon commun");
    EXPECT_GE(fs.count("showRoomItems"), 1u);

    // The current room survives a list that still holds it.
    switchRoom("d");
    fs.events.clear();
    setRooms({room("d", "dm", {meID, "tonton"}), room("g2", "group", {meID}, "Neuf", 5)});
    EXPECT_EQ(curRoom, "d");
    EXPECT_EQ(fs.count("showRoomItems"), 0u);
    EXPECT_EQ(fs.title, "Vorlek — Tonton");
}

TEST_F(AppTest, SwitchRoom) {
    onWelcome(welcome());
    roomUnread = {{"g", 2}, {"d", 1}};
    recountUnread();
    setCfgLast(0);
    lastSeq = 30;
    fs.events.clear();

    switchRoom("unknown");
    EXPECT_EQ(curRoom, "");
    EXPECT_EQ(unread, 3);
    EXPECT_TRUE(fs.events.empty());

    switchRoom("g");
    EXPECT_EQ(curRoom, "g");
    EXPECT_EQ(unread, 1);
    EXPECT_FALSE(roomUnread.contains("g"));
    EXPECT_EQ(fs.title, "Vorlek — Cuisine");
    EXPECT_EQ(fs.count("showRoomItems"), 1u);
    EXPECT_EQ(fs.count("trayRefresh"), 1u);
    EXPECT_EQ(fs.events.back().what, "focusComposer");
    EXPECT_EQ(cfgLast(), 0);  // switching persists nothing

    // A dm whose peer left the user list is titled "?".
    users.pop_back();
    switchRoom("d");
    EXPECT_EQ(fs.title, "Vorlek — ?");
}

}  // namespace
}  // namespace vorlek::testing
