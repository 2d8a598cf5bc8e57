// The notification-area record under Wine: what trayAdd, trayRefresh,
// balloon, trayRemove and a taskbar restart hand to Shell_NotifyIconW, an
// icon the shell refuses at first, and the icons of an earlier add freed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/app.h"
#include "startup.h"
#include "tray_win.h"

namespace vorlek {
namespace {

// One recorded Shell_NotifyIconW call: the message and a copy of the record as it was at the call,
// so later changes to the record don't alter it.
struct call {
    DWORD msg;
    NOTIFYICONDATAW d;
};

class Tray : public ::testing::Test {
protected:
    // The shell call is replaced by a recorder that accepts everything. A hidden STATIC popup is
    // set as hMain, so each record should name its handle.
    void SetUp() override {
        resetAppState();
        trayAdded = false;
        notifyIcon = [this](DWORD msg, NOTIFYICONDATAW* d) {
            calls.push_back({msg, *d});
            return TRUE;
        };
        w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        hMain = w;
    }
    void TearDown() override {
        hMain = nullptr;
        DestroyWindow(w);
        // State is reset again so the next test starts with no icon added.
        resetAppState();
    }
    const call& last() { return calls.back(); }
    // Copies up to the terminating null, so fixed-size character fields compare as strings.
    static std::wstring str(const wchar_t* s) { return s; }

    HWND w = nullptr;
    std::vector<call> calls;
};

// trayAdd sends NIM_ADD and then an immediate NIM_MODIFY built from the current state. The state
// starts offline, so the tip is the offline text.
TEST_F(Tray, AddedOfflineThenRefreshedFromTheState) {
    trayAdd();
    ASSERT_EQ(calls.size(), 2u);
    const NOTIFYICONDATAW& add = calls[0].d;
    EXPECT_EQ(calls[0].msg, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(add.cbSize, 976u);
    EXPECT_EQ(add.hWnd, w);
    EXPECT_EQ(add.uID, 1u);
    // 7 is NIF_MESSAGE | NIF_ICON | NIF_TIP (1 + 2 + 4).
    EXPECT_EQ(add.uFlags, 7u);
    // 32769 is WM_APP + 1, the message the shell posts back to w for events on the icon.
    EXPECT_EQ(add.uCallbackMessage, 32769u);
    EXPECT_EQ(add.hIcon, icons[3]);
    EXPECT_EQ(str(add.szTip), L"Vorlek");
    EXPECT_EQ(add.uVersion, 0u);
    EXPECT_EQ(add.dwInfoFlags, 0u);
    EXPECT_EQ(add.szInfo[0], 0);

    ASSERT_NE(icons[1], nullptr);
    ASSERT_NE(icons[2], nullptr);
    EXPECT_NE(icons[2], icons[1]);
    EXPECT_EQ(icons[3], icons[1]) << "a missing icon falls back to icon 1";

    EXPECT_EQ(calls[1].msg, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(str(calls[1].d.szTip), L"Vorlek \u2014 hors ligne");

    // Still offline, yet two unread messages give icons[2] and a count in the tip.
    unread = 2;
    trayRefresh();
    EXPECT_EQ(last().msg, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(last().d.uFlags, 7u);
    EXPECT_EQ(last().d.hIcon, icons[2]);
    EXPECT_EQ(str(last().d.szTip), L"Vorlek \u2014 2 nouveaux messages");

    // Online with nothing unread: icons[1] and the bare name as tip.
    unread = 0;
    online = true;
    trayRefresh();
    EXPECT_EQ(last().d.hIcon, icons[1]);
    EXPECT_EQ(str(last().d.szTip), L"Vorlek");
}

// A balloon is sent as a record with only NIF_INFO, and the stored tray record stays byte for byte
// as it was.
TEST_F(Tray, BalloonSendsACopyAndLeavesTheRecord) {
    trayAdd();
    unread = 1;
    trayRefresh();
    NOTIFYICONDATAW before = tray;
    calls.clear();
    // The 70-character title is cut to 63 because szInfoTitle holds 64 wide characters including
    // the null; the UTF-8 text arrives as UTF-16.
    balloon(std::string(70, 'T'), "Mamie \xC2\xB7 Cuisine");
    ASSERT_EQ(calls.size(), 1u);
    const NOTIFYICONDATAW& b = calls[0].d;
    EXPECT_EQ(calls[0].msg, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(b.uFlags, static_cast<UINT>(NIF_INFO));
    EXPECT_EQ(b.dwInfoFlags, static_cast<DWORD>(NIIF_INFO));
    EXPECT_EQ(str(b.szInfoTitle), std::wstring(63, L'T'));
    EXPECT_EQ(str(b.szInfo), L"Mamie \u00b7 Cuisine");
    EXPECT_EQ(b.hWnd, w);
    EXPECT_EQ(b.uID, 1u);
    EXPECT_EQ(std::memcmp(&before, &tray, sizeof tray), 0) << "the stored record is not changed";
}

// Before any add and after a remove, refresh, balloon and remove send nothing. trayRecreated sends
// a fresh add and then a modify carrying the current unread count.
TEST_F(Tray, NothingWhileAbsentAndAddedAgainAfterATaskbarRestart) {
    trayRefresh();
    balloon("a", "b");
    trayRemove();
    EXPECT_TRUE(calls.empty());

    trayAdd();
    trayRemove();
    EXPECT_EQ(last().msg, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(last().d.uID, 1u);
    calls.clear();
    // A second remove sends no second NIM_DELETE.
    trayRemove();
    trayRefresh();
    balloon("a", "b");
    EXPECT_TRUE(calls.empty()) << "removed: nothing more is sent";

    trayAdd();
    unread = 3;
    trayRefresh();
    calls.clear();
    trayRecreated();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].msg, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(calls[1].msg, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(calls[1].d.hIcon, icons[2]);
    EXPECT_EQ(str(calls[1].d.szTip), L"Vorlek \u2014 3 nouveaux messages");
}

// refusals goes 2 → 1 → 0 as the first two NIM_ADD calls return FALSE; the third finds 0 > 0 false
// and returns TRUE.
TEST_F(Tray, AnIconTheShellRefusesIsAddedAgainUntilItTakesIt) {
    int refusals = 2;
    notifyIcon = [&](DWORD msg, NOTIFYICONDATAW* d) {
        calls.push_back({msg, *d});
        return msg == NIM_ADD && refusals-- > 0 ? FALSE : TRUE;
    };
    trayAdd();
    EXPECT_FALSE(trayAdded);
    trayRefresh();
    balloon("a", "b");
    EXPECT_EQ(calls.size(), 1u) << "nothing is sent for an icon that is not there";
    // The retry comes through the message queue, so the test pumps messages for up to 15 s until
    // the icon is added.
    const DWORD until = GetTickCount() + 15000;
    MSG m;
    while (!trayAdded && GetTickCount() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    ASSERT_TRUE(trayAdded);
    std::vector<DWORD> msgs;
    for (const call& c : calls) msgs.push_back(c.msg);
    // The refused add from trayAdd, one refused retry, one accepted retry, then the modify that
    // follows a successful add.
    EXPECT_EQ(msgs, (std::vector<DWORD>{NIM_ADD, NIM_ADD, NIM_ADD, NIM_MODIFY}));
}

TEST_F(Tray, AddingAgainDestroysTheEarlierIcons) {
    trayAdd();
    HICON before[4];
    std::copy(std::begin(icons), std::end(icons), before);
    ICONINFO info{};
    // GetIconInfo hands back bitmaps the caller must delete; its success here shows the icon is
    // valid before the re-add.
    ASSERT_TRUE(GetIconInfo(before[2], &info));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    trayRecreated();
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_NE(icons[i], before[i]);
        // GetIconInfo fails on a destroyed icon handle.
        EXPECT_FALSE(GetIconInfo(before[i], &info)) << "the earlier icon is gone";
    }
    EXPECT_TRUE(GetIconInfo(icons[2], &info));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

}  // namespace
}  // namespace vorlek
