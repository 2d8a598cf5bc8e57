// The three dialogs as real windows: built where the geometry says, answered
// through their buttons, the close box and Escape, one input or pick dialog
// at a time, cards stacked without taking the focus.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/dialogs.h"
#include "client/gfx.h"
#include "client/shell.h"
#include "dialogs_win.h"
#include "gdicanvas.h"
#include "winkit.h"

namespace vorlek {
namespace {

// Drains the queue without blocking. A message meant for the window activeDialog returns is first
// offered to IsDialogMessageW, which turns keys such as Escape and Tab into that dialog's commands
// and navigation. A message it handles is not dispatched again, and the Escape test depends on
// this routing.
void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (HWND d = activeDialog(); d && IsDialogMessageW(d, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Dialog ids are window handles held as integers and cast back through uintptr_t. GetDlgItem
// returns null when the control or the dialog no longer exists.
HWND child(winID dlg, int id) { return GetDlgItem(reinterpret_cast<HWND>(static_cast<uintptr_t>(dlg)), id); }
HWND win(winID id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }

class Dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        initFonts();
        registerDialogs();
    }
    // Closing begin() each time, instead of iterating, holds as long as close takes the entry out
    // of dialogs; the loop ends only when the map is empty. The pump then delivers whatever the
    // destruction posted.
    void TearDown() override {
        while (!dialogs.empty()) dialogs.begin()->second->close();
        pump();
    }
    // Sends the notification a real button gives its parent, WM_COMMAND with BN_CLICKED and the
    // button's handle as lParam. It then pumps, so work posted in response is done before the test
    // checks.
    void click(winID dlg, int id) {
        SendMessageW(win(dlg), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(child(dlg, id)));
        pump();
    }
};

TEST_F(Dialogs, InputDialogAnswersOnceAndBlocksASecond) {
    std::vector<std::string> got;
    // Each answer is recorded as "1" or "0" followed by the text, so one vector shows the result,
    // the text and the order of calls.
    shell.inputDialog("Ton surnom", "Choisis :", "Bea", "Valider",
                      [&](bool ok, const std::string& t) { got.push_back(std::to_string(ok) + t); });
    ASSERT_NE(activeDlg, 0u);
    winID first = activeDlg;
    EXPECT_EQ(windowText(win(first)), "Ton surnom");
    wchar_t cls[32];
    GetClassNameW(win(first), cls, 32);
    EXPECT_STREQ(cls, L"VorlekDlg");
    EXPECT_EQ(windowText(child(first, ctlIDs::edit)), "Bea");
    // With null arguments EM_GETSEL packs the start into the low word and the end into the high
    // word. "Bea" has 3 characters, so 0 to 3 means the whole text is selected.
    DWORD sel = static_cast<DWORD>(SendMessageW(child(first, ctlIDs::edit), EM_GETSEL, 0, 0));
    EXPECT_EQ(LOWORD(sel), 0);
    EXPECT_EQ(HIWORD(sel), 3) << "the initial text is selected whole";
    EXPECT_TRUE(GetWindowLongW(child(first, ctlIDs::confirm), GWL_STYLE) & BS_DEFPUSHBUTTON);
    RECT label{};
    GetWindowRect(child(first, ctlIDs::label), &label);
    // A null source converts the screen rectangle to the dialog's client coordinates, so dp(18) is
    // measured from the client area's top-left corner.
    MapWindowPoints(nullptr, win(first), reinterpret_cast<POINT*>(&label), 2);
    EXPECT_EQ(label.left, dp(18));
    EXPECT_EQ(label.top, dp(18));

    // Asked while the first input dialog is still open, so neither a second window nor a second
    // callback should appear.
    shell.inputDialog("Code d'invitation", "Code :", "", "Rejoindre",
                      [&](bool, const std::string&) { got.push_back("second"); });
    EXPECT_EQ(activeDlg, first) << "the second request is dropped";
    EXPECT_EQ(dialogs.size(), 1u);

    SetWindowTextW(child(first, ctlIDs::edit), L"Hélène");
    click(first, ctlIDs::confirm);
    EXPECT_EQ(got, std::vector<std::string>{"1Hélène"});
    EXPECT_FALSE(IsWindow(win(first)));
    EXPECT_EQ(activeDlg, 0u);
    // The window is already destroyed, so a late close to the old handle must not call the
    // callback a second time.
    SendMessageW(win(first), WM_CLOSE, 0, 0);
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(Dialogs, CloseBoxAndEscapeCancelWithTheText) {
    std::vector<std::string> got;
    auto rec = [&](bool ok, const std::string& t) { got.push_back(std::to_string(ok) + t); };
    shell.inputDialog("Retirer quelqu'un", "Surnom :", "Tom", "Retirer", rec);
    // Stands for the close box; the dialog answers 0 with the text it holds, "Tom".
    SendMessageW(win(activeDlg), WM_CLOSE, 0, 0);
    pump();
    shell.inputDialog("Retirer quelqu'un", "Surnom :", "Zoé", "Retirer", rec);
    // Escape in the edit field reaches the dialog as the cancel command.
    HWND edit = child(activeDlg, ctlIDs::edit);
    SetFocus(edit);
    // The keys are posted rather than sent so they pass through the queue and pump's
    // IsDialogMessageW; SendMessageW would reach the edit control directly and skip that step.
    PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(edit, WM_KEYUP, VK_ESCAPE, 0);
    pump();
    EXPECT_EQ(got, (std::vector<std::string>{"0Tom", "0Zoé"}));
}

TEST_F(Dialogs, CardsStackWithoutFocusAndCloseWithoutCallback) {
    RECT wa{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
    // Kept to show that opening cards leaves the foreground window unchanged.
    HWND before = GetForegroundWindow();
    int answered = 0;
    std::vector<dialogID> ids;
    for (int i = 0; i < 3; i++)
        ids.push_back(shell.choiceCard("Demande d'aide", "Bea a besoin d'aide.", "Je l'aide", "Plus tard", i > 0,
                                       [&](bool) { ++answered; }));
    EXPECT_EQ(activeDlg, 0u) << "cards never take the dialog keys";
    EXPECT_EQ(GetForegroundWindow(), before);
    RECT r[3];
    for (int i = 0; i < 3; i++) {
        GetWindowRect(win(ids[i]), &r[i]);
        EXPECT_TRUE(IsWindowVisible(win(ids[i])));
        EXPECT_TRUE(GetWindowLongW(win(ids[i]), GWL_EXSTYLE) & WS_EX_TOPMOST);
        // Every card is aligned dp(16) from the work area's right edge.
        EXPECT_EQ(r[i].right, wa.right - dp(16));
    }
    int h = r[0].bottom - r[0].top;
    EXPECT_EQ(r[0].bottom, wa.bottom - dp(16));
    // Cards stack upward. With a card height of 100, the second card's top lies 100 + dp(8) above
    // the first's, and the third repeats that step above the second.
    EXPECT_EQ(r[1].top, r[0].top - h - dp(8));
    EXPECT_EQ(r[2].top, r[1].top - h - dp(8));

    // Closing from code destroys the middle card without answering, which is why only two answers
    // are counted after the two clicks.
    shell.closeDialog(ids[1]);
    EXPECT_FALSE(IsWindow(win(ids[1])));
    click(ids[0], ctlIDs::cancel);
    click(ids[2], ctlIDs::confirm);
    EXPECT_EQ(answered, 2);
}

// The consent card's three buttons, each answering once; its close box
// answers no.
TEST_F(Dialogs, ThreeWayCardAnswersEachChoice) {
    std::vector<cardAnswer> got;
    auto open = [&] {
        return shell.threeWayCard("Autoriser Leo ?", "Leo propose de t'aider.", "Accepter", "Regarder seulement",
                                  "Refuser", true, [&](cardAnswer a) { got.push_back(a); });
    };
    // Four cards open at once: unlike input dialogs, cards are not limited to one.
    dialogID a = open(), b = open(), c = open(), d = open();
    EXPECT_EQ(windowText(child(b, ctlIDs::other)), "Regarder seulement");
    click(a, ctlIDs::confirm);
    click(b, ctlIDs::other);
    // Card b was destroyed by the previous click, so GetDlgItem gives null, the message goes to a
    // dead handle and no answer is added.
    click(b, ctlIDs::confirm);  // already gone: nothing
    click(c, ctlIDs::cancel);
    SendMessageW(win(d), WM_CLOSE, 0, 0);
    pump();
    EXPECT_EQ(got, (std::vector<cardAnswer>{cardAnswer::yes, cardAnswer::other, cardAnswer::no, cardAnswer::no}));
    for (dialogID id : {a, b, c, d}) EXPECT_FALSE(IsWindow(win(id)));
}

TEST_F(Dialogs, PickDialogGivesTheTickedIdsAndTheTrimmedName) {
    std::vector<User> people;
    // Only u0 gets true as its fourth field, and only P0's label is checked for the "(en ligne)"
    // suffix.
    for (int i = 0; i < 9; i++) people.push_back({"u" + std::to_string(i), "P" + std::to_string(i), "", i == 0});
    std::string name;
    std::vector<std::string> ids;
    int calls = 0;
    shell.pickDialog("Nouveau groupe", "Qui ?", true, people, "Créer le groupe",
                     [&](const std::string& n, const std::vector<std::string>& v) {
                         ++calls;
                         name = n;
                         ids = v;
                     });
    winID d = activeDlg;
    ASSERT_NE(d, 0u);
    EXPECT_EQ(windowText(child(d, ctlIDs::firstCheck)), "P0  (en ligne)");
    RECT c5{}, c0{};
    GetWindowRect(child(d, ctlIDs::firstCheck + 5), &c5);
    GetWindowRect(child(d, ctlIDs::firstCheck), &c0);
    // Nine boxes are laid out in columns; index 5, the sixth box, starts the second column at the
    // first box's height.
    EXPECT_EQ(c5.top, c0.top) << "the sixth of nine opens the second column";
    EXPECT_GT(c5.left, c0.left);
    // The name field keeps at most 30 characters.
    SendMessageW(child(d, ctlIDs::edit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"  Cousins  "));
    EXPECT_EQ(SendMessageW(child(d, ctlIDs::edit), EM_GETLIMITTEXT, 0, 0), 30);
    // Boxes 2 and 7 are ticked directly, and the ids come back in box order, u2 then u7.
    SendMessageW(child(d, ctlIDs::firstCheck + 2), BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(child(d, ctlIDs::firstCheck + 7), BM_SETCHECK, BST_CHECKED, 0);
    click(d, ctlIDs::confirm);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(name, "Cousins");
    EXPECT_EQ(ids, (std::vector<std::string>{"u2", "u7"}));

    // An empty list still builds a dialog, and closing it must leave calls at 1.
    shell.pickDialog("Ajouter", "Qui ?", false, {}, "Ajouter",
                     [&](const std::string&, const std::vector<std::string>&) { ++calls; });
    SendMessageW(win(activeDlg), WM_CLOSE, 0, 0);
    pump();
    EXPECT_EQ(calls, 1) << "closing a pick dialog calls nothing";
}

}  // namespace
}  // namespace vorlek
