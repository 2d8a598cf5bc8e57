// The transcript window's messages under Wine, on a real window with GDI
// measuring: the scroll bar follows the layout, the wheel and scroll-bar
// codes move by their amounts, a resize keeps a reader at the end, and the
// pointer turns into a hand over a card's button.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "chatwin.h"
#include "client/app.h"
#include "client/chatview.h"
#include "client/config.h"
#include "client/gfx.h"
#include "gdicanvas.h"
#include "winkit.h"

namespace vorlek {
namespace {

Chat message(int64_t seq, const std::string& from, const std::string& text) {
    Chat c;
    c.Seq = seq;
    c.Time = 1700000000 + seq * 30;
    c.Kind = "text";
    c.FromID = from;
    c.From = from;
    c.Text = text;
    return c;
}

class ChatWindow : public ::testing::Test {
protected:
    HWND parent = nullptr;

    static void SetUpTestSuite() {
        initFonts();
        registerClass(L"VorlekChat", chatProc, 32512, nullptr, 0);
        registerClass(L"VorlekChatTestParent", DefWindowProcW, 32512, nullptr, 0);
    }
    void SetUp() override {
        resetAppState();
        resetChatView();
        {
            std::lock_guard lk(cfgMu);
            cfg.ID = "me";
        }
        parent = createWindow(0, L"VorlekChatTestParent", "t", WS_POPUP | WS_VISIBLE, 0, 0, 700, 600, nullptr, 0);
        createChatWindow(parent);
        MoveWindow(hChat, 0, 0, 500, 400, TRUE);
        for (int i = 1; i <= 60; ++i)
            allChats.push_back(message(
                i, i % 3 ? "mamie" : "me",
                "Message numéro " + std::to_string(i) + ", assez long pour passer parfois sur deux lignes"));
        Chat card = message(61, "tonton", "L'imprimante");
        card.Kind = "help";
        card.State = "open";
        allChats.push_back(card);
        showRoomItems();
    }
    void TearDown() override {
        DestroyWindow(parent);
        hChat = nullptr;
        chatWin = {};
        shell = {};
        resetChatView();
        resetAppState();
    }

    int clientH() {
        RECT r = clientRect(hChat);
        return r.bottom - r.top;
    }
    SCROLLINFO bar() {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        GetScrollInfo(hChat, SB_VERT, &si);
        return si;
    }
};

TEST_F(ChatWindow, ScrollBarFollowsTheLayout) {
    ASSERT_EQ(items.size(), 61u);
    for (const chatItem& it : items) ASSERT_GT(it.th, 0);  // measured by GDI
    EXPECT_GT(contentH, 2 * clientH());
    EXPECT_EQ(scrollY, contentH - clientH());
    SCROLLINFO si = bar();
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, contentH);
    EXPECT_EQ(static_cast<int>(si.nPage), clientH());
    EXPECT_EQ(si.nPos, scrollY);
}

TEST_F(ChatWindow, WheelAndScrollBarCodes) {
    const int end = scrollY, H = clientH();
    SendMessageW(hChat, WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);  // down at the end: nothing
    EXPECT_EQ(scrollY, end);
    SendMessageW(hChat, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(scrollY, end - 60);
    SendMessageW(hChat, WM_MOUSEWHEEL, MAKEWPARAM(0, 240), 0);
    EXPECT_EQ(scrollY, end - 180);
    SendMessageW(hChat, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(scrollY, end - 140);
    SendMessageW(hChat, WM_VSCROLL, SB_PAGEUP, 0);
    EXPECT_EQ(scrollY, end - 140 - H);
    SendMessageW(hChat, WM_VSCROLL, SB_TOP, 0);  // not one of the codes handled
    EXPECT_EQ(scrollY, end - 140 - H);
    SendMessageW(hChat, WM_VSCROLL, SB_PAGEDOWN, 0);
    SendMessageW(hChat, WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(scrollY, end);
    EXPECT_EQ(bar().nPos, end);
}

TEST_F(ChatWindow, ResizeKeepsTheEndInView) {
    MoveWindow(hChat, 0, 0, 300, 350, TRUE);  // narrower: the content grows
    EXPECT_EQ(scrollY, contentH - clientH());
    MoveWindow(hChat, 0, 0, 300, 250, TRUE);  // 100 shorter: still at the end
    EXPECT_EQ(scrollY, contentH - clientH());
    SendMessageW(hChat, WM_MOUSEWHEEL, MAKEWPARAM(0, 1200), 0);
    const int up = scrollY;
    MoveWindow(hChat, 0, 0, 300, 330, TRUE);
    EXPECT_EQ(scrollY, up);                   // a reader above the end stays where he was
    MoveWindow(hChat, 0, 0, 600, 330, TRUE);  // wider: shorter content, the offset re-clamped
    EXPECT_EQ(scrollY, std::min(up, contentH - clientH()));
}

TEST_F(ChatWindow, HandOverTheCardButton) {
    UpdateWindow(hChat);  // painted once, with GDI
    const chatItem& card = items.back();
    ASSERT_EQ(card.btnLabel, "Je l'aide");
    POINT on{card.btnX + 5, card.top + card.btnY + 5 - scrollY};
    POINT off{card.btnX + card.btnW + 20, on.y};
    for (auto [pt, hand] : {std::pair{on, true}, std::pair{off, false}}) {
        ClientToScreen(hChat, &pt);
        SetCursorPos(pt.x, pt.y);
        LRESULT r =
            SendMessageW(hChat, WM_SETCURSOR, reinterpret_cast<WPARAM>(hChat), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        EXPECT_EQ(r == 1, hand) << pt.x << "," << pt.y;
    }
}

}  // namespace
}  // namespace vorlek
