// The main window made by createMain in this process: layout of the children
// on resize, the minimum size, closing hides, the private drain message, and
// the composer's keys (Enter sends, Shift+Enter breaks the line, Ctrl+A
// selects all, the wheel goes to the transcript), hover and click routing,
// the tray icon's messages, and open menus and dialogs as the update sees them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chatwin.h"
#include "client/app.h"
#include "client/dialogs.h"
#include "client/gfx.h"
#include "client/mainwin.h"
#include "client/uiqueue.h"
#include "gdicanvas.h"
#include "mainwin_win.h"
#include "startup.h"
#include "tray_win.h"
#include "winkit.h"

namespace vorlek {
namespace {

// Unlike the dialog tests, messages are not offered to IsDialogMessageW here, so dialog key
// handling plays no part in these tests.
void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Counts the wheel messages that reach the transcript window and forwards each one to the previous
// procedure, so the transcript still behaves as before.
int wheelSeen = 0;
WNDPROC chatOld = nullptr;
LRESULT CALLBACK chatSpy(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_MOUSEWHEEL) ++wheelSeen;
    return CallWindowProcW(chatOld, w, msg, wp, lp);
}

// Sends only WM_CHAR, one for each UTF-16 unit, with no key-down, so only the edit's character
// handling runs.
void typeChars(const std::wstring& s) {
    for (wchar_t c : s) SendMessageW(hEdit, WM_CHAR, c, 0);
}

// Rewrites the thread's keyboard state, where 0x80 marks a key as down. A Shift check made while
// the next message is handled then sees Shift held without a real key press.
void setShift(bool down) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = down ? 0x80 : 0;
    SetKeyboardState(keys);
}

class MainWindow : public ::testing::Test {
protected:
    // The main window is created once and shared by every test, so state carries from one test to
    // the next. The transcript is subclassed here once, and chatOld keeps its previous procedure.
    static void SetUpTestSuite() {
        initFonts();
        createMain();
        chatOld =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hChat, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(chatSpy)));
        pump();
    }
    // Resets what the tests change: the offline state behind the notice and the composer's text.
    void SetUp() override {
        online = false;
        notice.clear();
        setText(hEdit, "");
    }
    void TearDown() override {
        while (!dialogs.empty()) dialogs.begin()->second->close();
        pump();
    }
};

TEST_F(MainWindow, ChildrenFollowTheLayoutAndTheMinimumSizeHolds) {
    ASSERT_NE(hMain.load(), nullptr);
    EXPECT_EQ(windowText(hMain), "Vorlek");
    EXPECT_EQ(GetWindowLongW(hMain, GWL_STYLE) & 0x02CF0000, 0x02CF0000);
    // Pumps after the resize so the resulting messages are handled, then compares each child with
    // layoutMain computed for the same client size.
    SetWindowPos(hMain, nullptr, 0, 0, dp(900), dp(700), SWP_NOMOVE | SWP_NOZORDER);
    pump();
    RECT c = clientRect(hMain);
    mainGeom g = layoutMain(c.right, c.bottom, topStrip(), false);
    RECT chat{};
    GetWindowRect(hChat, &chat);
    MapWindowPoints(nullptr, hMain, reinterpret_cast<POINT*>(&chat), 2);
    EXPECT_EQ(chat.left, g.chat.x);
    EXPECT_EQ(chat.top, g.chat.y);
    EXPECT_EQ(chat.right - chat.left, g.chat.w);
    EXPECT_EQ(chat.bottom - chat.top, g.chat.h);
    RECT edit{};
    GetWindowRect(hEdit, &edit);
    MapWindowPoints(nullptr, hMain, reinterpret_cast<POINT*>(&edit), 2);
    EXPECT_EQ(edit.left, g.edit.x);
    EXPECT_EQ(edit.top, g.edit.y);
    EXPECT_EQ(buttons, g.buttons);

    MINMAXINFO mm{};
    SendMessageW(hMain, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    EXPECT_EQ(mm.ptMinTrackSize.x, dp(620));
    EXPECT_EQ(mm.ptMinTrackSize.y, dp(420));
    // A non-zero return tells Windows the background has been handled.
    EXPECT_EQ(SendMessageW(hMain, WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(MainWindow, DrainMessageRunsQueuedWorkAndCloseOnlyHides) {
    bool ran = false;
    // The work is only queued; it runs when msgDrain is handled.
    ui([&] { ran = true; });
    EXPECT_FALSE(ran);
    PostMessageW(hMain, msgDrain, 0, 0);
    pump();
    EXPECT_TRUE(ran);

    ShowWindow(hMain, SW_SHOW);
    SendMessageW(hMain, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hMain));
    EXPECT_FALSE(IsWindowVisible(hMain));
    // The window is shown again because later tests click and hover on it.
    ShowWindow(hMain, SW_SHOW);
}

TEST_F(MainWindow, ComposerKeys) {
    typeChars(L"Bonjour");
    // 13 is Enter's character; the character alone must not add a line.
    SendMessageW(hEdit, WM_CHAR, 13, 0);
    EXPECT_EQ(windowText(hEdit), "Bonjour") << "Enter inserts no line break";
    // The key-down sends the message. SetUp made the client offline, which produces this notice.
    SendMessageW(hEdit, WM_KEYDOWN, VK_RETURN, 0);
    // Offline, doSend keeps the text as a waiting bubble and says when it leaves.
    EXPECT_EQ(notice, "Pas de connexion : le message partira dès que le serveur répondra.");
    EXPECT_EQ(windowText(hEdit), "");

    typeChars(L"Bonjour");
    setShift(true);
    SendMessageW(hEdit, WM_CHAR, 13, 0);
    setShift(false);
    typeChars(L"toi");
    EXPECT_EQ(windowText(hEdit), "Bonjour\r\ntoi") << "Shift+Enter breaks the line";

    SendMessageW(hEdit, EM_SETSEL, 2, 2);
    // 1 is the character Ctrl+A produces. "Bonjour\r\ntoi" is 7 + 2 + 3 = 12 characters, so the
    // selection must end at 12.
    SendMessageW(hEdit, WM_CHAR, 1, 0);  // Ctrl+A
    DWORD from = 0, to = 0;
    SendMessageW(hEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 12u);

    int before = wheelSeen;
    // The wheel is sent to the composer, but the count must rise on the transcript.
    SendMessageW(hEdit, WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);
    EXPECT_EQ(wheelSeen, before + 1);
}

TEST_F(MainWindow, HoverAndClickFindTheButtons) {
    const uiBtn* nick = nullptr;
    const uiBtn* send = nullptr;
    for (const uiBtn& b : buttons) {
        if (b.id == btnIDs::nick) nick = &b;
        if (b.id == btnIDs::send) send = &b;
    }
    ASSERT_TRUE(nick && send);
    SendMessageW(hMain, WM_MOUSEMOVE, 0, MAKELPARAM(send->r.x + 1, send->r.y + 1));
    EXPECT_EQ(hoverID, btnIDs::send);
    EXPECT_TRUE(tracking);
    SendMessageW(hMain, WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(hoverID, 0);
    EXPECT_FALSE(tracking);

    const LPARAM at = MAKELPARAM(nick->r.x + 5, nick->r.y + 5);
    // A release with no press before it must open nothing.
    SendMessageW(hMain, WM_LBUTTONUP, 0, at);
    EXPECT_EQ(activeDlg, 0u) << "a release without its press does nothing";
    SendMessageW(hMain, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(hMain, WM_LBUTTONUP, 0, at);
    ASSERT_NE(activeDlg, 0u) << "the nickname area opens the nickname dialog";
    EXPECT_EQ(windowText(reinterpret_cast<HWND>(static_cast<uintptr_t>(activeDlg))), "Ton surnom");
}

TEST_F(MainWindow, TheTrayIconComesBackWhenTheTaskbarRestarts) {
    installTray();
    std::vector<DWORD> sent;
    // Replaces the shell call so nothing reaches the real taskbar and each message code is
    // recorded.
    notifyIcon = [&](DWORD msg, NOTIFYICONDATAW*) {
        sent.push_back(msg);
        return TRUE;
    };
    trayAdd();
    ASSERT_TRUE(trayAdded);
    sent.clear();
    // The taskbar broadcasts this registered message when it restarts; the icon must be added
    // again, then modified.
    SendMessageW(hMain, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_EQ(sent, (std::vector<DWORD>{NIM_ADD, NIM_MODIFY}));
    EXPECT_TRUE(trayAdded);
    trayRemove();
    // The recording lambda refers to sent, which ends with this test, so a stub that captures
    // nothing replaces it.
    notifyIcon = [](DWORD, NOTIFYICONDATAW*) { return TRUE; };
}

TEST_F(MainWindow, AClickOnTheIconOrItsBalloonShowsTheWindow) {
    // Both lParam values are tried, each time starting from a hidden window.
    for (LPARAM click : {LPARAM(WM_LBUTTONUP), LPARAM(1029)}) {
        SCOPED_TRACE(click);
        ShowWindow(hMain, SW_HIDE);
        ASSERT_FALSE(IsWindowVisible(hMain));
        SendMessageW(hMain, msgTray, 1, click);
        EXPECT_TRUE(IsWindowVisible(hMain));
    }
}

// An update waits while a menu or dialog is open: the shell says so for as
// long as one is.
bool openDuringMenu = false;
// Runs once from the message loop while the menu is up. It kills its own timer, records the
// shell's answer at that moment, then ends the menu so trackMenu returns.
void CALLBACK lookAndClose(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    openDuringMenu = shell.dialogOrMenuOpen();
    EndMenu();
}

TEST_F(MainWindow, MenusAndDialogsCountAsOpenWhileTheyAre) {
    EXPECT_FALSE(shell.dialogOrMenuOpen());
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, 1, L"Copier le texte");
    // A thread timer with no window; its callback fires from whatever loop dispatches messages
    // while the menu is open.
    SetTimer(nullptr, 0, 200, lookAndClose);
    SetForegroundWindow(hMain);
    EXPECT_EQ(trackMenu(m, POINT{50, 50}, hMain), 0) << "closed without a choice";
    DestroyMenu(m);
    EXPECT_TRUE(openDuringMenu);
    EXPECT_FALSE(shell.dialogOrMenuOpen());

    // A null callback is accepted; the dialog only has to count as open.
    shell.inputDialog("Ton surnom", "Surnom :", "", "Valider", nullptr);
    EXPECT_TRUE(shell.dialogOrMenuOpen());
    while (!dialogs.empty()) dialogs.begin()->second->close();
    pump();
    EXPECT_FALSE(shell.dialogOrMenuOpen());
}

}  // namespace
}  // namespace vorlek
