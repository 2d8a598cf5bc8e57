// The dialogs without windows: geometry tables for input dialogs, cards and
// pick dialogs (label heights from measure, per-term rounding, button
// widths, one or two columns, stacking), and the order of an ending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/dialogs.h"
#include "client/gfx.h"
#include "tests/support/recording_canvas.h"
#include "tests/unit/shell/shell_test.h"

namespace vorlek {
namespace {

// Screen 1280x1024 with a work area of 1280x984. The rows show input and pick dialogs centred on
// the full screen (for example, (1024 - 182) / 2 = 421) and cards placed 16 in from the work
// area's right and bottom edges (1280 - 16 - 400 = 864, 984 - 16 - 142 = 826).
const screenInfo scr{1280, 1024, {0, 0, 1280, 984}};
const std::string twoLines = "Bea a besoin d'aide.\n« L'imprimante ne marche plus »";

// Finds a control by id by walking the plan in order; null when the plan has no such control.
const ctlPlan* ctl(const dialogPlan& d, int id) {
    for (const auto& c : d.controls)
        if (c.id == id) return &c;
    return nullptr;
}
// Turns a missing control into the rect {-1, -1, -1, -1}, so a row can expect the absence of a
// control in the same column as a real rect.
uiRect rectOf(const dialogPlan& d, int id) {
    const ctlPlan* c = ctl(d, id);
    return c ? c->r : uiRect{-1, -1, -1, -1};
}

TEST(DialogGeometry, InputDialogsAndCards) {
    struct row {
        int dpi;
        std::string label, yes, no;
        bool card;
        int stacked;
        uiRect win, title, text, edit, confirm, cancel;
    } rows[] = {
        // clang-format off
        // One line measures 18: the label takes its minimum of 20.
        {96, "Bonjour", "Valider", "Annuler", false, 0, {432, 421, 416, 182}, {-1, -1, -1, -1}, {18, 18, 364, 22},
         {18, 48, 364, 30}, {262, 92, 120, 32}, {134, 92, 120, 32}},
        {96, twoLines, "Envoyer la demande", "Annuler", false, 0, {432, 413, 416, 198}, {-1, -1, -1, -1},
         {18, 18, 364, 38}, {18, 64, 364, 30}, {212, 108, 170, 32}, {84, 108, 120, 32}},
        // A card: a title row, no edit field, stacked above two open ones.
        {96, twoLines, "Je l'aide", "Plus tard", true, 0, {864, 826, 400, 142}, {18, 16, 364, 28}, {18, 46, 364, 38},
         {-1, -1, -1, -1}, {262, 92, 120, 32}, {134, 92, 120, 32}},
        {96, twoLines, "Accepter", "Refuser", true, 2, {864, 526, 400, 142}, {18, 16, 364, 28}, {18, 46, 364, 38},
         {-1, -1, -1, -1}, {262, 92, 120, 32}, {134, 92, 120, 32}},
        {96, "Bonjour", "OK", "", true, 1, {864, 708, 400, 126}, {18, 16, 364, 28}, {18, 46, 364, 22}, {-1, -1, -1, -1},
         {262, 76, 120, 32}, {-1, -1, -1, -1}},
        // 120 DPI: each term rounded on its own (pad 22, 10 -> 12, 14 -> 17).
        {120, "Bonjour", "Valider", "Annuler", false, 0, {380, 399, 520, 225}, {-1, -1, -1, -1}, {22, 22, 456, 27},
         {22, 59, 456, 37}, {328, 113, 150, 40}, {168, 113, 150, 40}},
        // clang-format on
    };
    // Worked from the rows at 96 DPI. Each stacked card moves up by its own height plus 8, so two
    // stacked over a 142-high card give 826 - 2 * 150 = 526, and one over a 126-high card gives
    // 842 - 134 = 708. The cancel button sits 8 left of confirm (262 - 8 - 120 = 134), and a long
    // confirm label widens its button from 120 to 170.
    for (const row& r : rows) {
        dpiGuard d(r.dpi);
        test::RecordingCanvas c;
        bool withEdit = !r.card;
        dialogPlan s = buildDialog(c, scr, "Titre", r.label, withEdit, "Bea", r.yes, r.no, r.card, r.stacked);
        SCOPED_TRACE(r.yes + (r.card ? " card" : " input"));
        // Exactly one measure call per dialog: the label height comes from a single measurement,
        // and that value is reused for the window height.
        EXPECT_EQ(c.measureCalls, 1);
        EXPECT_EQ(s.win, r.win);
        EXPECT_EQ(rectOf(s, ctlIDs::title), r.title);
        EXPECT_EQ(rectOf(s, ctlIDs::label), r.text);
        EXPECT_EQ(rectOf(s, ctlIDs::edit), r.edit);
        EXPECT_EQ(rectOf(s, ctlIDs::confirm), r.confirm);
        EXPECT_EQ(rectOf(s, ctlIDs::cancel), r.cancel);
        // The card and input style words differ as wholes; the rows compare them bit for bit and
        // do not read single flags.
        EXPECT_EQ(s.exStyle, r.card ? 0x08000088u : 0x8u);
        EXPECT_EQ(s.style, r.card ? 0x80800000u : 0x80C80000u);
        // The confirm button is the default only where there is an edit field.
        EXPECT_EQ(ctl(s, ctlIDs::confirm)->style, withEdit ? 0x10001u : 0x10000u);
        if (withEdit) {
            EXPECT_EQ(ctl(s, ctlIDs::edit)->text, "Bea");
            EXPECT_EQ(ctl(s, ctlIDs::edit)->style, 0x00810080u);
        }
        if (r.card) {
            EXPECT_EQ(ctl(s, ctlIDs::title)->font, fontID::btn);
        }
    }
}

// A card with a third choice is wider; the choice sits between yes and no.
TEST(DialogGeometry, CardWithAThirdChoice) {
    test::RecordingCanvas c;
    // Worked from the expected rects. The third choice widens the card by 60 (400 to 460) and the
    // label to match (364 to 424), and the window still ends 16 from the right (1280 - 16 - 460 =
    // 804). The buttons run right to left 8 apart: confirm ends at 18 + 424 = 442, the 150-wide
    // choice at 164..313, and cancel at 36.
    dialogPlan s = buildDialog(c, scr, "Autoriser Leo ?", twoLines, false, "", "Accepter", "Refuser", true, 0,
                               "Regarder seulement");
    EXPECT_EQ(s.win, (uiRect{804, 826, 460, 142}));
    EXPECT_EQ(rectOf(s, ctlIDs::label), (uiRect{18, 46, 424, 38}));
    EXPECT_EQ(rectOf(s, ctlIDs::confirm), (uiRect{322, 92, 120, 32}));
    EXPECT_EQ(rectOf(s, ctlIDs::other), (uiRect{164, 92, 150, 32}));
    EXPECT_EQ(rectOf(s, ctlIDs::cancel), (uiRect{36, 92, 120, 32}));
    EXPECT_EQ(ctl(s, ctlIDs::other)->text, "Regarder seulement");
    EXPECT_EQ(ctl(s, ctlIDs::other)->style, 0x10000u);
}

// Builds n users with ids "id0".. and names "P0"..; only index 1 has its last field set, and the
// pick dialog shows that user with the suffix "  (en ligne)" and a different check-box style.
std::vector<User> people(int n) {
    std::vector<User> v;
    for (int i = 0; i < n; i++) v.push_back({"id" + std::to_string(i), "P" + std::to_string(i), "", i == 1});
    return v;
}

TEST(DialogGeometry, PickDialogColumns) {
    dpiGuard d(96);
    struct row {
        int n;
        bool withName;
        uiRect win, confirm, cancel;
        std::vector<std::pair<int, uiRect>> checks;
    } rows[] = {
        // clang-format off
        // No people: the buttons sit 16 under the list top.
        {0, false, {422, 428, 436, 168}, {252, 78, 150, 32}, {124, 78, 120, 32}, {}},
        {8, false, {422, 316, 436, 392}, {252, 302, 150, 32}, {124, 302, 120, 32},
         {{0, {18, 62, 376, 28}}, {7, {18, 258, 376, 28}}}},
        // Nine: two columns of five and four.
        {9, true, {422, 338, 436, 348}, {252, 258, 150, 32}, {124, 258, 120, 32},
         {{0, {18, 102, 184, 28}}, {4, {18, 214, 184, 28}}, {5, {210, 102, 184, 28}}, {8, {210, 186, 184, 28}}}},
        // clang-format on
    };
    // Worked from the rows. Check boxes are 28 high and 28 apart, starting at 62 (label 18 + 40 +
    // 4), or at 102 below the name row. Eight people fit one 376-wide column, and the last row is
    // at 62 + 7 * 28 = 258. Nine split into columns of five and four, 184 wide and 8 apart (18 +
    // 184 + 8 = 210). The buttons sit 16 below the last row, and the window is 90 taller than the
    // buttons' top.
    for (const row& r : rows) {
        SCOPED_TRACE(r.n);
        dialogPlan s = buildPick(scr, "Nouveau groupe", "Qui ?", r.withName, people(r.n), "Créer le groupe");
        EXPECT_EQ(s.win, r.win);
        EXPECT_EQ(rectOf(s, ctlIDs::confirm), r.confirm);
        EXPECT_EQ(rectOf(s, ctlIDs::cancel), r.cancel);
        EXPECT_EQ(ctl(s, ctlIDs::confirm)->style, 0x10001u);
        EXPECT_EQ(ctl(s, ctlIDs::cancel)->text, "Annuler");
        EXPECT_EQ(rectOf(s, ctlIDs::label), (uiRect{18, 18, 384, 40}));
        for (const auto& [i, rect] : r.checks) EXPECT_EQ(rectOf(s, ctlIDs::firstCheck + i), rect) << i;
        // No check box exists past the last person, so ids after firstCheck + n - 1 are free.
        EXPECT_EQ(ctl(s, ctlIDs::firstCheck + r.n), nullptr);
        EXPECT_EQ(ctl(s, ctlIDs::edit) != nullptr, r.withName);
    }
    dialogPlan named = buildPick(scr, "t", "l", true, people(2), "Créer le groupe");
    EXPECT_EQ(rectOf(named, ctlIDs::nameCaption), (uiRect{18, 66, 120, 24}));
    EXPECT_EQ(ctl(named, ctlIDs::nameCaption)->text, "Nom du groupe :");
    EXPECT_EQ(rectOf(named, ctlIDs::edit), (uiRect{142, 62, 260, 28}));
    // The group name edit accepts at most 30 characters.
    EXPECT_EQ(ctl(named, ctlIDs::edit)->limit, 30);
    EXPECT_EQ(ctl(named, ctlIDs::firstCheck)->text, "P0");
    EXPECT_EQ(ctl(named, ctlIDs::firstCheck + 1)->text, "P1  (en ligne)");
    EXPECT_EQ(ctl(named, ctlIDs::firstCheck + 1)->style, 0x10003u);
}

// Static labels and check boxes take "&" as a shortcut prefix: every text
// the family wrote (group names, nicknames, help texts, the server's
// reasons) must show its "&" as it was measured.
TEST(DialogGeometry, AmpersandsShowAsTyped) {
    dpiGuard d(96);
    test::RecordingCanvas c;
    // Each static label must carry this bit, so its "&" shows as typed rather than as a shortcut
    // underline.
    constexpr uint32_t noPrefix = 0x80;  // SS_NOPREFIX
    dialogPlan card = buildDialog(c, scr, "Tom & Jerry a besoin d'aide", "Tom & Jerry", false, "", "Je l'aide",
                                  "Plus tard", true, 0);
    dialogPlan input =
        buildDialog(c, scr, "Ton surnom", "« A&B » est déjà pris", true, "", "Valider", "Annuler", false, 0);
    std::vector<User> family = {{"1", "Tom & Jerry", "", false}, {"2", "R&D", "", true}};
    dialogPlan pick = buildPick(scr, "Ajouter au groupe « Cuisine & Co »", "Qui ?", true, family, "Ajouter");
    struct Case {
        const char* name;
        const dialogPlan& plan;
        int id;
        const char* text;
    };
    const Case labels[] = {
        {"card title", card, ctlIDs::title, "Tom & Jerry a besoin d'aide"},
        {"card body", card, ctlIDs::label, "Tom & Jerry"},
        {"input label", input, ctlIDs::label, "« A&B » est déjà pris"},
        {"pick label", pick, ctlIDs::label, "Qui ?"},
        {"name caption", pick, ctlIDs::nameCaption, "Nom du groupe :"},
    };
    for (const Case& l : labels) {
        SCOPED_TRACE(l.name);
        ASSERT_NE(ctl(l.plan, l.id), nullptr);
        EXPECT_EQ(ctl(l.plan, l.id)->text, l.text);
        EXPECT_EQ(ctl(l.plan, l.id)->style & noPrefix, noPrefix);
    }
    // Check boxes have no such bit, so their texts carry each "&" doubled; the "(en ligne)" suffix
    // is added after the doubling.
    EXPECT_EQ(ctl(pick, ctlIDs::firstCheck)->text, "Tom && Jerry");
    EXPECT_EQ(ctl(pick, ctlIDs::firstCheck + 1)->text, "R&&D  (en ligne)");
}

// The fixture drives dialog objects with no real window: it puts them into the global dialogs map
// directly and routes the platform calls through recording lambdas.
class DialogLife : public ::testing::Test {
protected:
    std::vector<std::string> log;
    void SetUp() override {
        dialogs.clear();
        activeDlg = 0;
        // The text is padded with spaces, so the test can show that finish passes the typed text
        // on without trimming it.
        dlgPlatform.text = [](winID) { return std::string("  texte  "); };
        // Even window ids read as checked, which gives the pick test a fixed pattern of ticked
        // boxes.
        dlgPlatform.checked = [](winID box) { return box % 2 == 0; };
        // The destroy hook also records whether the dialog was still in the map at that moment,
        // which shows the dialog is unlisted before its window is destroyed.
        dlgPlatform.destroy = [this](winID w) {
            log.push_back("destroy " + std::to_string(w) + (dialogs.count(w) ? " still listed" : ""));
        };
    }
    // dialogs, activeDlg and dlgPlatform are globals; resetting them keeps hooks that capture this
    // fixture from outliving it.
    void TearDown() override {
        dialogs.clear();
        activeDlg = 0;
        dlgPlatform = {};
    }
    // Registers a dialog under its window id, the way the map finds it; an edit id of 0 means the
    // dialog has no edit field.
    std::shared_ptr<dialog> open(winID h, winID edit) {
        auto d = std::make_shared<dialog>();
        d->hwnd = h;
        d->edit = edit;
        dialogs[h] = d;
        return d;
    }
};

TEST_F(DialogLife, FinishDestroysThenCallsBackOnce) {
    auto d = open(10, 11);
    activeDlg = 10;
    d->onDone = [this](bool ok, const std::string& text) {
        log.push_back("done " + std::to_string(ok) + " '" + text + "' active " + std::to_string(activeDlg));
        // The next dialog may open at once.
        open(20, 21);
        activeDlg = 20;
    };
    d->finish(false);  // Escape: ok false with the text typed so far
    d->finish(true);
    // The log shows the order: the dialog is unlisted, then destroyed, then its callback runs once
    // with activeDlg already 0. The second finish finds nothing to do. The dialog that the
    // callback opened, and made active, is left alone.
    EXPECT_EQ(log, (std::vector<std::string>{"destroy 10", "done 0 '  texte  ' active 0"}));
    EXPECT_EQ(activeDlg, 20u);
    EXPECT_EQ(dialogs.count(10), 0u);
}

TEST_F(DialogLife, TheThirdChoiceDestroysThenCallsItsOwnBackOnce) {
    auto d = open(40, 0);
    d->onDone = [this](bool ok, const std::string&) { log.push_back("done " + std::to_string(ok)); };
    d->onOther = [this] { log.push_back("other"); };
    d->finishOther();
    d->finishOther();
    d->finish(true);
    // Without its own callback the choice answers no.
    auto e = open(41, 0);
    e->onDone = [this](bool ok, const std::string&) { log.push_back("done " + std::to_string(ok)); };
    e->finishOther();
    // finishOther runs onOther after the destroy and never onDone. A second finishOther or a later
    // finish does nothing. With no onOther, it falls back to onDone(false).
    EXPECT_EQ(log, (std::vector<std::string>{"destroy 40", "other", "destroy 41", "done 0"}));
}

TEST_F(DialogLife, CloseNeverCallsBack) {
    auto d = open(30, 0);
    int calls = 0;
    d->onDone = [&](bool, const std::string&) { ++calls; };
    d->close();
    d->close();
    d->finish(true);
    EXPECT_EQ(calls, 0);
    // close destroys once and drops the callback; a repeated close or a later finish neither
    // destroys again nor calls back.
    EXPECT_EQ(log, std::vector<std::string>{"destroy 30"});
}

TEST_F(DialogLife, PickedFollowsCheckBoxOrderAndStackCountsDialogsWithoutEdit) {
    auto d = open(40, 0);
    d->checks = {100, 101, 102, 104};
    d->checkIDs = {"a", "b", "c", "d"};
    open(50, 51);
    open(60, 0);
    // Dialogs 40 and 60 have no edit field and count as stacked; dialog 50 has one and does not.
    EXPECT_EQ(stackedDialogs(), 2);
    std::vector<std::string> got;
    d->onDone = [&](bool, const std::string&) { got = d->picked; };
    d->finish(true);
    // With even ids checked, boxes 100, 102 and 104 are picked, giving ids a, c and d in box
    // order. picked is already filled when onDone runs.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(stackedDialogs(), 1);
}

}  // namespace
}  // namespace vorlek
