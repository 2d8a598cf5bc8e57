// The main window without a window: layout tables at 96 and 120 DPI, a whole
// paint on the recording canvas, hit testing, the composer's key decisions,
// the status strip for each connection error, and notices on a test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/app.h"
#include "client/config.h"
#include "client/flows.h"
#include "client/gfx.h"
#include "client/mainwin.h"
#include "client/rooms.h"
#include "client/shell.h"
#include "client/uiqueue.h"
#include "tests/support/recording_canvas.h"
#include "tests/unit/shell/shell_test.h"

namespace vorlek {
namespace {

using namespace std::chrono_literals;

// A button that is not laid out, such as manage outside a group, comes back as {-1, -1, -1, -1}.
uiRect rectOf(const mainGeom& g, int id) {
    for (const auto& b : g.buttons)
        if (b.id == id) return b.r;
    return {-1, -1, -1, -1};
}

TEST(MainLayout, TablesAt96And120Dpi) {
    struct row {
        int dpi, W, H, st;
        bool group;
        uiRect chat, edit, send, help, snip, nick, manage;
    } rows[] = {
        // clang-format off
        {96, 800, 600, 0, false, {206, 46, 594, 462}, {226, 517, 554, 28}, {700, 554, 88, 34}, {562, 554, 130, 34},
         {434, 554, 120, 34}, {0, 548, 206, 52}, {-1, -1, -1, -1}},
        // The strip moves the header and transcript down by 30.
        {96, 800, 600, 30, true, {206, 76, 594, 432}, {226, 517, 554, 28}, {700, 554, 88, 34}, {562, 554, 130, 34},
         {434, 554, 120, 34}, {0, 548, 206, 52}, {710, 39, 76, 28}},
        // Each term is scaled on its own: dp(34) = 42, dp(30) = 37, dp(9) = 11.
        {120, 1000, 700, 37, true, {257, 94, 743, 491}, {282, 596, 693, 36}, {875, 643, 110, 42},
         {703, 643, 162, 42}, {543, 643, 150, 42}, {0, 635, 257, 65}, {888, 48, 95, 35}},
        // clang-format on
    };
    // At 96 DPI the sidebar is 206 wide. The transcript starts at 46 plus the strip height and
    // ends at 508, which is 92 above the bottom. The buttons sit 12 above the bottom and run right
    // to left: send at 800 - 12 - 88 = 700, then help and snip, each 8 further left. The manage
    // button sits 9 below the strip and 14 from the right edge.
    for (const row& r : rows) {
        dpiGuard d(r.dpi);
        mainGeom g = layoutMain(r.W, r.H, r.st, r.group);
        SCOPED_TRACE(testing::Message() << r.dpi << " dpi, st " << r.st);
        EXPECT_EQ(g.chat, r.chat);
        EXPECT_EQ(g.edit, r.edit);
        EXPECT_EQ(rectOf(g, btnIDs::send), r.send);
        EXPECT_EQ(rectOf(g, btnIDs::help), r.help);
        EXPECT_EQ(rectOf(g, btnIDs::snip), r.snip);
        EXPECT_EQ(rectOf(g, btnIDs::nick), r.nick);
        EXPECT_EQ(rectOf(g, btnIDs::manage), r.manage);
    }
}

TEST(MainLayout, TooSmallGivesTheTranscriptNoHeight) {
    dpiGuard d(96);
    // The transcript's bottom is H - 92. At H = 150 that is 58, above the top of 76, so the height
    // is clamped to 0. At 168 the bottom equals the top, giving 0, and at 169 it gives 1.
    EXPECT_EQ(layoutMain(620, 150, 30, false).chat, (uiRect{206, 76, 414, 0}));
    EXPECT_EQ(layoutMain(620, 168, 30, false).chat.h, 0);
    EXPECT_EQ(layoutMain(620, 169, 30, false).chat.h, 1);
}

TEST(MainLayout, ButtonAtTakesLeftAndTopEdgesOnly) {
    dpiGuard d(96);
    auto b = layoutMain(800, 600, 0, true).buttons;
    struct row {
        int x, y, id;
    } rows[] = {
        // clang-format off
        {700, 554, btnIDs::send}, {787, 587, btnIDs::send}, {788, 560, 0},           {700, 588, 0},
        {699, 560, 0},            {692, 560, 0},             {691, 560, btnIDs::help}, {0, 548, btnIDs::nick},
        {205, 599, btnIDs::nick}, {206, 599, 0},             {0, 547, 0},              {710, 9, btnIDs::manage},
        {786, 36, 0},             {-1, 560, 0},
        // clang-format on
    };
    // Rects are half-open. Send covers x 700..787 and y 554..587, so 788 and 588 miss. Help ends
    // at 562 + 130 = 692, so x 692 hits nothing and 691 is help. Manage spans x 710..785, so 786
    // misses.
    for (const row& r : rows) EXPECT_EQ(buttonAt(b, r.x, r.y), r.id) << r.x << "," << r.y;
    EXPECT_EQ(buttonAt(layoutMain(800, 600, 0, false).buttons, 710, 9), 0) << "no manage button outside groups";
}

TEST(MainPaint, OfflineWithHoveredSend) {
    dpiGuard d(96);
    test::RecordingCanvas c;
    paintMain(c, layoutMain(800, 600, 30, false), {"Hors ligne & loin", "Bea", btnIDs::send});
    // The whole paint in order. The page background comes first, then the strip, sidebar, header
    // band, nick separator and text, the line above the composer, its rounded box, and finally
    // each button's fill and caption. The hovered send button takes a darker fill than the
    // unhovered one seen in the next test. Texts with "&" are passed to the canvas as typed.
    std::vector<std::string> want = {
        "FILL 0,0 800x600 #F7F2E8",
        "FILL 206,0 594x30 #C95A34",
        "TEXT 220,0 566x30 small #FFFFFF 0x8024 'Hors ligne & loin'",
        "FILL 0,0 206x600 #2D3A3F",
        "FILL 206,30 594x46 #F7F2E8",
        "FILL 12,548 182x1 #3B4A50",
        "TEXT 16,555 182x21 bold #EEE9DF 0x8024 'Bea'",
        "TEXT 16,575 182x17 small #9DAAAD 0x24 'Changer de surnom'",
        "FILL 206,508 594x1 #E3DBCB",
        "ROUNDLINE 218,514 570x34 r10 #FFFFFF #E3DBCB",
        "ROUND 700,554 88x34 r8 #A94726",
        "TEXT 700,554 88x34 btn #FFFFFF 0x25 'Envoyer'",
        "ROUND 562,554 130x34 r8 #EAE2D3",
        "TEXT 562,554 130x34 btn #262624 0x25 'Besoin d'aide'",
        "ROUND 434,554 120x34 r8 #EAE2D3",
        "TEXT 434,554 120x34 btn #262624 0x25 'Capture d'écran'",
    };
    EXPECT_EQ(c.calls, want);
}

TEST(MainPaint, OnlineWithoutNicknameAndHoveredAreas) {
    dpiGuard d(96);
    test::RecordingCanvas c;
    // With the strip height 0 the strip text is ignored. An empty nickname shows "Sans surnom".
    // The hovered nick area is filled whole instead of getting a one-pixel separator.
    paintMain(c, layoutMain(800, 600, 0, true), {"ignored without a strip", "", btnIDs::nick});
    EXPECT_TRUE(c.matching("FILL 206,0 594x30").empty());
    EXPECT_TRUE(c.matching("TEXT 220,0").empty());
    EXPECT_EQ(c.matching("FILL 0,548 206x52"), std::vector<std::string>{"FILL 0,548 206x52 #3B4A50"});
    EXPECT_EQ(c.matching("TEXT 16,555"),
              std::vector<std::string>{"TEXT 16,555 182x21 bold #EEE9DF 0x8024 'Sans surnom'"});
    EXPECT_EQ(c.matching("ROUND 700"), std::vector<std::string>{"ROUND 700,554 88x34 r8 #C95A34"});
    EXPECT_TRUE(c.matching("TEXT 710").empty()) << "the manage button is the header's to paint";

    test::RecordingCanvas h;
    paintMain(h, layoutMain(800, 600, 0, false), {"", "Bea", btnIDs::snip});
    // A hovered secondary button changes only its fill colour; the caption draw is the same.
    EXPECT_EQ(h.matching("ROUND 434"), std::vector<std::string>{"ROUND 434,554 120x34 r8 #DFD5C2"});
}

TEST(MainPaint, SidebarAndHeaderHooksReplaceTheirBackground) {
    dpiGuard d(96);
    std::string got;
    // The hooks are called with the sidebar width and window height, and with the header's x, its
    // top below the strip, and its width.
    mainHooks.paintSide = [&](Canvas&, int sw, int H) {
        got += "side " + std::to_string(sw) + "x" + std::to_string(H);
    };
    mainHooks.paintHeader = [&](Canvas&, int x, int y, int w) {
        got += " header " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w);
    };
    test::RecordingCanvas c;
    paintMain(c, layoutMain(800, 600, 30, false), {"x", "Bea", 0});
    // mainHooks is global; it is cleared before the checks so a failed expectation cannot leave
    // these lambdas for later tests.
    mainHooks = {};
    EXPECT_EQ(got, "side 206x600 header 206,30 594");
    EXPECT_TRUE(c.matching("FILL 0,0 206x600").empty());
}

TEST(Composer, KeyDecisions) {
    struct row {
        unsigned msg;
        uint64_t key;
        bool shift;
        composerAction want;
    } rows[] = {
        {256, 13, false, composerAction::send},     {256, 13, true, composerAction::pass},
        {258, 13, false, composerAction::swallow},  {258, 13, true, composerAction::pass},
        {258, 1, false, composerAction::selectAll}, {258, 'a', false, composerAction::pass},
        {256, 'A', false, composerAction::pass},    {522, 0, false, composerAction::forwardWheel},
        {770, 0, false, composerAction::paste},     {15, 0, false, composerAction::pass},
    };
    // In these rows only key 13 under message 256 without shift sends. Key 13 under 258 is
    // swallowed without shift and passed with it, key 1 under 258 selects all, 522 forwards the
    // wheel, 770 pastes, and any other pair passes.
    for (const row& r : rows) EXPECT_EQ(composerKey(r.msg, r.key, r.shift), r.want) << r.msg << " " << r.key;
    // Only the sign bit of the 16-bit state counts as down; 0x8001 is still down, and the low bit
    // alone is not.
    EXPECT_TRUE(keyStateDown(static_cast<int16_t>(0x8000)));
    EXPECT_TRUE(keyStateDown(static_cast<int16_t>(0x8001)));
    EXPECT_FALSE(keyStateDown(1)) << "the toggle bit alone is not down";
    EXPECT_FALSE(keyStateDown(0));
}

TEST(Composer, Placeholder) {
    EXPECT_EQ(placeholder("Bea"), "Écris ton message…");
    // A nickname that is empty or only whitespace gets the prompt to set one instead of the
    // message hint.
    EXPECT_EQ(placeholder(""), "Clique sur « Changer de surnom » pour commencer");
    EXPECT_EQ(placeholder(" \t"), "Clique sur « Changer de surnom » pour commencer");
}

// The status and click tests run against recorded shell calls and a clock
// that moves only when told.
class MainState : public ::testing::Test {
protected:
    // A timer waiting on the test clock: due is the clock value when it was scheduled plus its
    // delay.
    struct pending {
        Clock::duration due;
        std::function<void()> f;
    };
    std::vector<std::string> events;
    std::vector<pending> timers;
    Clock::duration now{};
    std::vector<std::string> dialogs;
    std::vector<std::string> menus;

    // Starts from reset app state with an empty UI queue and the generic offline text. Each shell
    // call is recorded as an event, and an input dialog is recorded by its title only. Notice
    // timers are queued on the test clock. A first paint is made, since hit areas exist only after
    // a paint.
    void SetUp() override {
        resetAppState();
        drainUI();
        offlineErr = "Pas de connexion au serveur, nouvel essai en cours…";
        notice.clear();
        hoverID = 0;
        hoverSide = -1;
        shell = {};
        shell.trayRefresh = [this] { events.push_back("tray"); };
        shell.layoutMain = [this] { events.push_back("layout"); };
        shell.repaintMain = [this] { events.push_back("repaint"); };
        shell.inputDialog = [this](const std::string& t, const std::string&, const std::string&,
                                   const std::string&,
                                   std::function<void(bool, const std::string&)>) { dialogs.push_back(t); };
        mainHooks.roomMenu = [this](const std::string& id) { menus.push_back(id); };
        noticeTimer = [this](Clock::duration d, std::function<void()> f) {
            timers.push_back({now + d, std::move(f)});
        };
        paint();
    }
    // What the window does on WM_PAINT; the hit areas come from this pass.
    static void paint() {
        test::RecordingCanvas c;
        paintMainWindow(c, 800, 600);
    }
    // Clears the global shell and hooks, whose lambdas capture this fixture, before it is
    // destroyed.
    void TearDown() override {
        shell = {};
        mainHooks = {};
        resetAppState();
    }
    // Moves the clock, runs the timers that came due, then the UI queue.
    void advance(Clock::duration d) {
        now += d;
        std::vector<pending> left;
        for (auto& t : timers) {
            // A timer runs when its due time is at or before the new clock value; later ones are
            // kept for the next advance.
            if (t.due <= now) t.f();
            else left.push_back(std::move(t));
        }
        timers = std::move(left);
        // Draining the UI queue after the timers lets work they posted reach the shell within the
        // same advance.
        drainUI();
    }
};

TEST_F(MainState, SetOnlineTellsEachErrorItsOwnWay) {
    const std::string generic = "Pas de connexion au serveur, nouvel essai en cours…";
    const std::string invite = "Il faut un code d'invitation : clique ici pour le saisir.";
    struct row {
        Error err;
        std::string strip;
        bool needInvite;
    } rows[] = {
        // clang-format off
        {Error(), generic, false},
        {Error(ErrKind::io, "connexion refusée"), generic, false},
        {netErr("home", "Le serveur de la maison ne répond pas."),
         "Le serveur de la maison ne répond pas. Nouvel essai en cours…", false},
        {netErr("cert", "Certificat inattendu.").wrap(ErrKind::io, "échec"), "Certificat inattendu. Nouvel essai en cours…",
         false},
        {netErr("key", "Appareil inconnu."), invite, true},
        {netErr("invite", "Code nécessaire."), invite, true},
        {netErr("invite_bad", "Code invalide.").wrap(ErrKind::io, "x"), invite, true},
        // clang-format on
    };
    // Each row starts online with no invitation need. A failed net step with a message gets "
    // Nouvel essai en cours…" appended, even when wrapped in an io error. Key and invite failures
    // show the invitation text and set needInvite. Every other error keeps the generic text. The
    // shell always sees tray, layout, then repaint.
    for (const row& r : rows) {
        needInvite = false;
        online = true;
        events.clear();
        setOnline(false, r.err);
        EXPECT_FALSE(online);
        EXPECT_EQ(offlineErr, r.strip);
        EXPECT_EQ(needInvite, r.needInvite) << r.strip;
        EXPECT_EQ(events, (std::vector<std::string>{"tray", "layout", "repaint"}));
        EXPECT_EQ(topStrip(), 30);
        EXPECT_EQ(currentView().strip, r.strip);
    }
    online = true;
    EXPECT_EQ(topStrip(), 0) << "online without a notice: no strip";
}

TEST_F(MainState, NewerNoticeGetsItsOwnSevenSeconds) {
    online = true;
    setNotice("premier");
    EXPECT_EQ(topStrip(), 30);
    EXPECT_EQ(currentView().strip, "premier");
    // The first notice's timer is due at 7 s, the second's at 3 + 7 = 10 s. The advances reach 7
    // s, then 9.9 s, then 10 s.
    advance(3s);
    setNotice("second");
    EXPECT_EQ(currentView().strip, "second");
    advance(4s);  // the first timer fires and finds a newer notice
    EXPECT_EQ(notice, "second");
    advance(2900ms);
    EXPECT_EQ(notice, "second");
    events.clear();
    advance(100ms);  // 7 s after the second
    EXPECT_EQ(notice, "");
    EXPECT_EQ(topStrip(), 0);
    // Clearing a notice lays out and repaints but does not touch the tray.
    EXPECT_EQ(events, (std::vector<std::string>{"layout", "repaint"}));
}

TEST_F(MainState, OfflineReasonReturnsWhenTheNoticeExpires) {
    setOnline(false, netErr("net", "Pas de réseau."));
    setNotice("Code copié : K7QM2XRD");
    EXPECT_EQ(currentView().strip, "Code copié : K7QM2XRD");
    // The notice masks the offline reason only while it lasts; the strip stays 30 high throughout,
    // because the window is still offline.
    advance(7s);
    EXPECT_EQ(currentView().strip, "Pas de réseau. Nouvel essai en cours…");
    EXPECT_EQ(topStrip(), 30);
}

TEST_F(MainState, StripOpensTheInvitationOnlyWhileOneIsNeeded) {
    setOnline(false, netErr("net", "Pas de réseau."));
    // Without needInvite, a click on the strip opens nothing.
    clickAt(400, 10);
    EXPECT_TRUE(dialogs.empty()) << "the strip is not a button";
    setOnline(false, netErr("invite", "Code nécessaire."));
    clickAt(205, 10);
    EXPECT_TRUE(dialogs.empty()) << "left of the strip";
    clickAt(400, 30);
    EXPECT_TRUE(dialogs.empty()) << "below the strip";
    // The strip spans x from 206 and y below 30, so x 205 and y 30 miss while (400, 29) opens the
    // invitation dialog.
    clickAt(400, 29);
    EXPECT_EQ(dialogs, std::vector<std::string>{"Code d'invitation"});
}

// A switch from the sidebar lays nothing out: the manage button is there
// to hover and click exactly when the last paint drew it.
TEST_F(MainState, ButtonsByIdAndManageOnlyWhereItIsPainted) {
    online = true;
    // (10, 590) falls in the nick area, which opens the nickname dialog.
    clickAt(10, 590);
    EXPECT_EQ(dialogs, std::vector<std::string>{"Ton surnom"});
    clickAt(720, 20);
    EXPECT_TRUE(menus.empty());
    rooms["g1"] = Room{"g1", "Cousins", "group", "", {}, 0};
    rooms["d1"] = Room{"d1", "", "dm", "", {}, 0};
    // switchRoom alone lays nothing out; the paint after it is what adds the manage button for a
    // group room.
    switchRoom("g1");
    paint();
    EXPECT_TRUE(hoverAt(720, 20));
    EXPECT_EQ(hoverID, btnIDs::manage);
    clickAt(720, 20);
    EXPECT_EQ(menus, std::vector<std::string>{"g1"});
    clickAt(300, 300);  // the transcript area is no button
    EXPECT_EQ(menus.size(), 1u);

    switchRoom("d1");
    paint();
    // After switching to a direct room and repainting, the manage area is neither hovered nor
    // clickable.
    hoverAt(720, 20);
    EXPECT_EQ(hoverID, 0) << "no hand over a button that is not drawn";
    clickAt(720, 20);
    EXPECT_EQ(menus.size(), 1u);
}

// Only a release on what the press was on acts: the release of a
// double-click on the caption (which maximises the window) lands on the
// client area without a press there.
TEST_F(MainState, ReleaseActsOnlyWhereThePressWas) {
    std::vector<std::string> keys = {"room g", "room d"};
    std::vector<std::string> acted;
    // Sidebar rows are 26 high from y 100, inside x below 206, so y 100..125 is row 0 and 126..151
    // is row 1. sideKey gives each row an identity, which the release compares with the press.
    mainHooks.sideAt = [](int x, int y) { return x >= 206 || y < 100 || y >= 152 ? -1 : (y - 100) / 26; };
    mainHooks.sideKey = [&](int row) { return keys[static_cast<size_t>(row)]; };
    mainHooks.sideClick = [&](int row) { acted.push_back(keys[static_cast<size_t>(row)]); };
    struct Case {
        const char* name;
        int px, py;  // the press; px < 0: none
        std::function<void()> between;
        int rx, ry;
        std::vector<std::string> want;  // rows acted on and dialogs opened
    };
    const Case cases[] = {
        // clang-format off
        {"same row", 10, 105, nullptr, 150, 120, {"room g"}},
        {"no press", -1, 0, nullptr, 10, 105, {}},
        {"other row", 10, 105, nullptr, 10, 130, {}},
        {"row to button", 10, 105, nullptr, 10, 590, {}},
        {"same button", 10, 560, nullptr, 100, 590, {"Ton surnom"}},
        {"button to row", 10, 590, nullptr, 10, 105, {}},
        {"rows rebuilt", 10, 105, [&] { keys = {"room x", "room g"}; }, 10, 105, {}},
        {"left the window", 10, 105, [] { mouseLeft(); }, 10, 105, {}},
        {"strip", 400, 10, nullptr, 500, 20, {"Code d'invitation"}},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys = {"room g", "room d"};
        acted.clear();
        dialogs.clear();
        needInvite = true;
        online = false;
        paint();
        if (c.px >= 0) pressAt(c.px, c.py);
        if (c.between) c.between();
        releaseAt(c.rx, c.ry);
        std::vector<std::string> got = acted;
        got.insert(got.end(), dialogs.begin(), dialogs.end());
        EXPECT_EQ(got, c.want);
        // A release consumes the press, so repeating it adds no action or dialog.
        releaseAt(c.rx, c.ry);  // a second release has no press left
        EXPECT_EQ(acted.size() + dialogs.size(), c.want.size());
    }
}

// The first size and place fit inside the work area, whatever the DPI.
TEST(MainPlacement, FitsTheWorkArea) {
    struct Case {
        int dpi;
        screenInfo scr;
        uiRect want;
    };
    const screenInfo small{1366, 768, {0, 0, 1366, 728}};
    const Case cases[] = {
        // clang-format off
        {96, small, {253, 74, 860, 620}},
        {120, small, {145, 0, 1075, 728}},
        {144, small, {38, 0, 1290, 728}},
        {120, {1366, 768, {0, 40, 1366, 728}}, {145, 40, 1075, 728}},   // taskbar on top
        {144, {1366, 768, {60, 0, 1306, 768}}, {60, 0, 1290, 768}},     // taskbar on the left
        {96, {1920, 1080, {0, 0, 1920, 1040}}, {530, 230, 860, 620}},
        {144, {1024, 600, {0, 0, 1024, 560}}, {0, 0, 1024, 560}},
        // clang-format on
    };
    // Worked from the rows. The size is 860x620 scaled by dp and clamped to the work area, then
    // centred on the full screen and clamped into the work area. At 96 DPI on 1366x768: (1366 -
    // 860) / 2 = 253 and (768 - 620) / 2 = 74. At 144 DPI with the taskbar on the left, the centre
    // x of 38 is pushed to the work area's x of 60, and the height of 930 shrinks to 768.
    for (const Case& c : cases) {
        dpiGuard d(c.dpi);
        EXPECT_EQ(firstPlacement(c.scr), c.want) << c.dpi << " " << c.scr.work.y;
    }
}

TEST_F(MainState, HoverChangesOnlyWhenTheTargetChanges) {
    // hoverAt returns true only when the hovered target changes; a move within send returns false.
    EXPECT_TRUE(hoverAt(710, 560));
    EXPECT_EQ(hoverID, btnIDs::send);
    EXPECT_FALSE(hoverAt(720, 570));
    EXPECT_TRUE(hoverAt(300, 300));
    EXPECT_EQ(hoverID, 0);
    EXPECT_FALSE(mouseLeft());
    hoverAt(10, 590);
    tracking = true;
    // With tracking set, mouseLeft returns true and clears both tracking and the hover. The
    // earlier call, with nothing hovered and tracking not set by the test, returned false.
    EXPECT_TRUE(mouseLeft());
    EXPECT_FALSE(tracking);
    EXPECT_EQ(hoverID, 0);
}

}  // namespace
}  // namespace vorlek
