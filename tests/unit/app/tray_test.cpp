// The tray's decisions: icon and tip, the record's text fields, the menu and
// what each command does.
#include "client/tray.h"

#include "client/flows.h"
#include "client/host.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

// Any unread count picks the unread icon even offline, with the singular tip for 1 and the plural
// otherwise; with nothing unread, offline wins over connected.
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
    // Failures print the row's inputs, since trayLook itself is compared with ==.
    for (const row& r : rows) EXPECT_EQ(trayLookFor(r.unread, r.online), r.want) << r.unread << " " << r.online;
}

// fieldUnits converts UTF-8 to UTF-16 and keeps one unit fewer than n, leaving room for the ending
// zero; e.g. 128 a's in a tip give 127.
TEST(TrayFields, CutToTheFieldLeavingItsZero) {
    // U+1F600 lies outside the basic plane, so UTF-16 encodes it as a surrogate pair.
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
    // E.g. 62 a's plus the emoji make 64 units, so the 63-unit title keeps only the pair's first
    // half, while 61 a's leave room for both halves. A zero byte anywhere empties the result, and
    // an invalid byte becomes U+FFFD.
    for (const row& r : rows) EXPECT_EQ(fieldUnits(r.text, r.n), r.want) << r.what;
}

// copyU16 fills a fixed char16_t array: a 100-character text leaves 63 units followed by a zero in
// the last slot.
TEST(TrayFields, CopyClearsTheWholeFieldFirst) {
    char16_t title[infoTitleUnits];
    // Filling with # shows whether anything from before survives the copy.
    std::fill(std::begin(title), std::end(title), u'#');
    copyU16(title, std::string(100, 'b'));
    EXPECT_EQ(std::u16string(title, 63), std::u16string(63, u'b'));
    EXPECT_EQ(title[63], 0);

    std::fill(std::begin(title), std::end(title), u'#');
    copyU16(title, "Mamie");
    EXPECT_EQ(std::u16string(title), u"Mamie");
    EXPECT_TRUE(std::all_of(title + 5, std::end(title), [](char16_t c) { return c == 0; }));

    // A zero inside the text empties the whole field, clearing what the previous copy left too.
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
    // Command numbers as the rows show them: 1 open, 2 nickname, 6 code only when needed, 7 and 8
    // invite and revoke only for an administrator online, 5 stop sharing while hosting, 3
    // autostart shown checked when on, and 4 quit.
    for (const row& r : rows) EXPECT_EQ(shape(trayItems(r.s)), r.want) << r.what;

    // Labels of the fullest menu; separators have empty labels.
    std::vector<std::string> labels;
    for (const auto& i : trayItems({true, true, true, true, true})) labels.push_back(i.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Ouvrir Vorlek", "Changer de surnom…", "Saisir un code d'invitation…", "",
                                        "Inviter quelqu'un…", "Retirer quelqu'un…", "Arrêter le partage d'écran",
                                        "", "Lancer au démarrage de Windows", "Quitter"}));
}

// The command tests need the application fixture's state and its fake shell.
class TrayCommand : public AppTest {};

TEST_F(TrayCommand, MenuStateComesFromTheApplication) {
    onWelcome(welcome());
    isAdmin = true;
    // Read from the application's state, an administrator online gets the invite and revoke group.
    EXPECT_EQ(shape(trayItems(currentTrayMenuState())), (std::vector<int>{1, 2, 0, 7, 8, 0, 3, 4}));
    fs.autostart = true;
    needInvite = true;
    online = false;
    // Needing a code while offline adds item 6 and shows autostart checked, and the administrator
    // items disappear.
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
    // The state in which each item is offered.
    needInvite = true;
    isAdmin = true;
    online = true;
    // Each command must log exactly one event of its kind, with the expected first argument, and
    // send no message.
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
    // Numbers that name no command, separator 0 included, do nothing at all.
    for (int nothing : {0, 9, -1}) trayCommand(nothing);
    EXPECT_TRUE(fs.events.empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(TrayCommand, OpenMarksTheCurrentRoomRead) {
    onWelcome(welcome());
    onChat(chat(5, "text", "mamie", "Mamie", "", "coucou"));
    ASSERT_EQ(unread, 1);
    // The fake reports focus, as a raised window would.
    fs.focused = true;  // raised by the command
    trayCommand(trayCmds::open);
    // Opening marks the current room read, so unread falls to 0 and the look goes back to
    // connected.
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(currentTrayLook(), (trayLook{trayIcons::connected, "Vorlek"}));
}

TEST_F(TrayCommand, InviteSendsABareRequest) {
    isAdmin = true;
    online = true;
    trayCommand(trayCmds::invite);
    Msg want;
    want.T = "invite";
    // The invite request carries only its type.
    EXPECT_EQ(sent(), std::vector<Msg>{want});
}

TEST_F(TrayCommand, AutostartTogglesAndTheNextMenuShowsIt) {
    fs.autostart = true;
    trayCommand(trayCmds::autostart);
    // Toggling from on logs off and updates the fake's field, so the next menu's item at index 3
    // is unchecked autostart.
    EXPECT_EQ(fs.all("setAutostart"), (std::vector<shellEvent>{{"setAutostart", "off", ""}}));
    EXPECT_EQ(trayItems(currentTrayMenuState())[3],
              (trayItem{trayCmds::autostart, "Lancer au démarrage de Windows"}));
    trayCommand(trayCmds::autostart);
    // A second toggle turns autostart back on, and the item shows checked.
    EXPECT_TRUE(trayItems(currentTrayMenuState())[3].checked);
}

TEST_F(TrayCommand, StopShareEndsTheHostedSession) {
    {
        // Installs a hosted session s1 directly under hostMu, without going through rc_start.
        std::lock_guard lk(hostMu);
        host = std::make_shared<hostS>("s1", "Bob", nullptr);
    }
    EXPECT_TRUE(currentTrayMenuState().hosting);
    // Stopping ends hosting and sends rc_end for that session.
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

// The menu was built when it opened; the command runs once it is chosen,
// when the state may have moved on.
TEST_F(TrayCommand, EachCommandJudgesTheStateWhenItRuns) {
    // The notice expected whenever a command needs the connection and cannot send.
    const std::string offline = "Pas de connexion au serveur de la maison.";
    struct row {
        const char* what;
        int cmd;
        bool needCode, admin, isOnline, canSend;
        std::vector<shellEvent> events;  // dialogs and notices
        std::vector<std::string> sentKinds;
    } rows[] = {
        {"code accepted meanwhile", trayCmds::code, false, false, true, true, {}, {}},
        {"code still needed",
         trayCmds::code,
         true,
         false,
         false,
         false,
         {{"inputDialog", "Code d'invitation"}},
         {}},
        {"invite", trayCmds::invite, false, true, true, true, {}, {"invite"}},
        {"invite, the connection gone", trayCmds::invite, false, true, false, false, {{"notice", offline}}, {}},
        {"invite, the queue refusing", trayCmds::invite, false, true, true, false, {{"notice", offline}}, {}},
        {"invite, no administrator any more", trayCmds::invite, false, false, true, true, {}, {}},
        {"revoke", trayCmds::revoke, false, true, true, true, {{"inputDialog", "Retirer quelqu'un"}}, {}},
        {"revoke, the connection gone", trayCmds::revoke, false, true, false, false, {{"notice", offline}}, {}},
        {"revoke, no administrator any more", trayCmds::revoke, false, false, true, true, {}, {}},
    };
    // canSend drives setConnected apart from online, so a command can see online true and still be
    // unable to send, as in "the queue refusing".
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs.events.clear();
        fs.inputs.clear();
        needInvite = r.needCode;
        isAdmin = r.admin;
        online = r.isOnline;
        // Sets whether sending can succeed; the invite and revoke rows expect the offline notice
        // whenever this is false.
        setConnected(r.canSend);
        trayCommand(r.cmd);
        std::vector<shellEvent> said;  // the dialogs and notices, what the person sees of the answer
        for (const shellEvent& e : fs.events)
            if (e.what == "inputDialog" || e.what == "notice") said.push_back(e);
        EXPECT_EQ(said, r.events);
        std::vector<std::string> kinds;
        for (const Msg& m : sent()) kinds.push_back(m.T);
        EXPECT_EQ(kinds, r.sentKinds);
        EXPECT_EQ(needInvite, r.needCode) << "the command never asks for a code that is not needed";
    }
}

// The revoke dialog checks the connection when it is answered, not when it opens: the same
// callback fails with a notice while disconnected and sends once connected again.
TEST_F(TrayCommand, ARevocationConfirmedAfterTheConnectionWentSaysSo) {
    isAdmin = true;
    online = true;
    trayCommand(trayCmds::revoke);
    ASSERT_EQ(fs.inputs.size(), 1u);
    setConnected(false);
    fs.events.clear();
    // The nickname is trimmed before it would be sent.
    fs.inputs[0].done(true, " Tonton ");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(fs.events, (std::vector<shellEvent>{{"notice", "Pas de connexion au serveur de la maison."}}));
    // Connected again, the same answer sends the revocation.
    setConnected(true);
    fs.events.clear();
    fs.inputs[0].done(true, " Tonton ");
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "revoke");
    EXPECT_EQ(out[0].Nick, "Tonton");
    EXPECT_TRUE(fs.events.empty());
}

}  // namespace
}  // namespace vorlek::testing
