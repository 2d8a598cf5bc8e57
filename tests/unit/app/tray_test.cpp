// The tray's decisions: icon and tip, the record's text fields, the menu and
// what each command does.
#include "client/tray.h"

#include "client/flows.h"
#include "client/host.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

TEST(TrayLook, UnreadWinsOverOfflineWhichWinsOverConnected) {
    struct row {
        int64_t unread;
        bool online;
        trayLook want;
    } rows[] = {
        {2, false, {trayIcons::unread, "Vorlek — 2 nouveaux messages"}},
        {1, false, {trayIcons::unread, "Vorlek — 1 nouveau message"}},
        {1, true, {trayIcons::unread, "Vorlek — 1 nouveau message"}},
        {1234, true, {trayIcons::unread, "Vorlek — 1234 nouveaux messages"}},
        {0, false, {trayIcons::offline, "Vorlek — hors ligne"}},
        {0, true, {trayIcons::connected, "Vorlek"}},
    };
    for (const row& r : rows) EXPECT_EQ(trayLookFor(r.unread, r.online), r.want) << r.unread << " " << r.online;
}

TEST(TrayFields, CutToTheFieldLeavingItsZero) {
    const std::u16string emoji = u"\U0001F600";  // two units
    struct row {
        const char* what;
        std::string text;
        size_t n;
        std::u16string want;
    } rows[] = {
        {"fits", "Vorlek", tipUnits, u"Vorlek"},
        {"tip of 127", std::string(127, 'a'), tipUnits, std::u16string(127, u'a')},
        {"tip of 128", std::string(128, 'a'), tipUnits, std::u16string(127, u'a')},
        {"title of 70 accented",
         [] {
             std::string s;
             for (int i = 0; i < 70; i++) s += "é";
             return s;
         }(),
         infoTitleUnits, std::u16string(63, u'é')},
        {"text of 300", std::string(300, 'x'), infoUnits, std::u16string(255, u'x')},
        // Cut by units: the pair's first half is the last unit kept.
        {"cut pair", std::string(62, 'a') + "\xF0\x9F\x98\x80", infoTitleUnits,
         std::u16string(62, u'a') + emoji.substr(0, 1)},
        {"whole pair", std::string(61, 'a') + "\xF0\x9F\x98\x80", infoTitleUnits,
         std::u16string(61, u'a') + emoji},
        {"invalid byte",
         "a\xFF"
         "b",
         tipUnits, u"a\uFFFDb"},
        {"zero character", std::string("a\0b", 3), tipUnits, u""},
        {"zero at the end", std::string("ab\0", 3), tipUnits, u""},
        {"empty", "", tipUnits, u""},
    };
    for (const row& r : rows) EXPECT_EQ(fieldUnits(r.text, r.n), r.want) << r.what;
}

TEST(TrayFields, CopyClearsTheWholeFieldFirst) {
    char16_t title[infoTitleUnits];
    std::fill(std::begin(title), std::end(title), u'#');
    copyU16(title, std::string(100, 'b'));
    EXPECT_EQ(std::u16string(title, 63), std::u16string(63, u'b'));
    EXPECT_EQ(title[63], 0);

    std::fill(std::begin(title), std::end(title), u'#');
    copyU16(title, "Mamie");
    EXPECT_EQ(std::u16string(title), u"Mamie");
    EXPECT_TRUE(std::all_of(title + 5, std::end(title), [](char16_t c) { return c == 0; }));

    copyU16(title, std::string("Ma\0mie", 6));
    EXPECT_TRUE(std::all_of(std::begin(title), std::end(title), [](char16_t c) { return c == 0; }))
        << "a text with a zero character leaves the field empty";
}

// The menu as command numbers, separators as 0, a checked item as -cmd.
std::vector<int> shape(const std::vector<trayItem>& items) {
    std::vector<int> out;
    for (const auto& i : items) out.push_back(i.checked ? -i.cmd : i.cmd);
    return out;
}

TEST(TrayMenu, ItemsFollowTheState) {
    struct row {
        const char* what;
        trayMenuState s;
        std::vector<int> want;
    } rows[] = {
        {"member online", {.online = true}, {1, 2, 0, 3, 4}},
        {"member offline", {}, {1, 2, 0, 3, 4}},
        {"administrator online", {.admin = true, .online = true}, {1, 2, 0, 7, 8, 0, 3, 4}},
        {"administrator offline", {.admin = true}, {1, 2, 0, 3, 4}},
        {"needs a code", {.needInvite = true}, {1, 2, 6, 0, 3, 4}},
        {"being helped", {.online = true, .hosting = true}, {1, 2, 5, 0, 3, 4}},
        {"autostart on", {.autostart = true}, {1, 2, 0, -3, 4}},
        {"everything", {true, true, true, true, true}, {1, 2, 6, 0, 7, 8, 5, 0, -3, 4}},
    };
    for (const row& r : rows) EXPECT_EQ(shape(trayItems(r.s)), r.want) << r.what;

    std::vector<std::string> labels;
    for (const auto& i : trayItems({true, true, true, true, true})) labels.push_back(i.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Ouvrir Vorlek", "Changer de surnom…", "Saisir un code d'invitation…", "",
                                        "Inviter quelqu'un…", "Retirer quelqu'un…", "Arrêter le partage d'écran",
                                        "", "Lancer au démarrage de Windows", "Quitter"}));
}

class TrayCommand : public AppTest {};

TEST_F(TrayCommand, MenuStateComesFromTheApplication) {
    onWelcome(welcome());
    isAdmin = true;
    EXPECT_EQ(shape(trayItems(currentTrayMenuState())), (std::vector<int>{1, 2, 0, 7, 8, 0, 3, 4}));
    fs.autostart = true;
    needInvite = true;
    online = false;
    EXPECT_EQ(shape(trayItems(currentTrayMenuState())), (std::vector<int>{1, 2, 6, 0, -3, 4}));
    needInvite = false;
}

TEST_F(TrayCommand, EachCommandDoesItsAction) {
    struct row {
        int cmd;
        const char* event;   // the shell event it causes
        const char* detail;  // its first argument
    } rows[] = {
        {trayCmds::nick, "inputDialog", "Ton surnom"},
        {trayCmds::code, "inputDialog", "Code d'invitation"},
        {trayCmds::revoke, "inputDialog", "Retirer quelqu'un"},
        {trayCmds::quit, "quitApp", ""},
        {trayCmds::open, "raiseMain", ""},
    };
    for (const row& r : rows) {
        fs.events.clear();
        trayCommand(r.cmd);
        auto got = fs.all(r.event);
        ASSERT_EQ(got.size(), 1u) << r.cmd;
        EXPECT_EQ(got[0].a, r.detail) << r.cmd;
        EXPECT_TRUE(sent().empty()) << r.cmd;
    }
    needInvite = false;

    fs.events.clear();
    for (int nothing : {0, 9, -1}) trayCommand(nothing);
    EXPECT_TRUE(fs.events.empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(TrayCommand, OpenMarksTheCurrentRoomRead) {
    onWelcome(welcome());
    onChat(chat(5, "text", "mamie", "Mamie", "", "coucou"));
    ASSERT_EQ(unread, 1);
    fs.focused = true;  // raised by the command
    trayCommand(trayCmds::open);
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(currentTrayLook(), (trayLook{trayIcons::connected, "Vorlek"}));
}

TEST_F(TrayCommand, InviteSendsABareRequest) {
    trayCommand(trayCmds::invite);
    Msg want;
    want.T = "invite";
    EXPECT_EQ(sent(), std::vector<Msg>{want});
}

TEST_F(TrayCommand, AutostartTogglesAndTheNextMenuShowsIt) {
    fs.autostart = true;
    trayCommand(trayCmds::autostart);
    EXPECT_EQ(fs.all("setAutostart"), (std::vector<shellEvent>{{"setAutostart", "off", ""}}));
    EXPECT_EQ(trayItems(currentTrayMenuState())[3],
              (trayItem{trayCmds::autostart, "Lancer au démarrage de Windows"}));
    trayCommand(trayCmds::autostart);
    EXPECT_TRUE(trayItems(currentTrayMenuState())[3].checked);
}

TEST_F(TrayCommand, StopShareEndsTheHostedSession) {
    {
        std::lock_guard lk(hostMu);
        host = std::make_shared<hostS>("s1", "Bob", nullptr);
    }
    EXPECT_TRUE(currentTrayMenuState().hosting);
    trayCommand(trayCmds::stopShare);
    EXPECT_FALSE(hostActive());
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "rc_end");
    EXPECT_EQ(out[0].Sess, "s1");
    // Chosen after the session ended meanwhile: nothing.
    trayCommand(trayCmds::stopShare);
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace vorlek::testing
