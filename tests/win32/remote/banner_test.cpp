// The banner's window under Wine: its class and styles (top-most, tool
// window, never activated, pop-up), its place at the top centre of the
// primary screen, its red paint read back from the screen, and the timer
// that puts it back on top of another top-most window.
#include <gtest/gtest.h>

#include "client/banner.h"
#include "client/gfx.h"
#include "client/host.h"
#include "client/net.h"
#include "dialogs_win.h"
#include "gdicanvas.h"
#include "remote_win.h"
#include "tests/win32/remote/desk.h"

namespace vorlek {
namespace {

// Whether a is above b in the z-order.
bool above(HWND a, HWND b) {
    for (HWND w = GetWindow(a, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT))
        if (w == b) return true;
    return false;
}

TEST(BannerWindow, StylesPlacePaintAndRetopping) {
    initFonts();
    installRemoteHelp();
    registerDialogs();
    HWND b = openBanner("Leo contrôle ton écran");
    ASSERT_TRUE(b);
    test::pumpFor(300);
    wchar_t cls[32] = {};
    GetClassNameW(b, cls, 32);
    EXPECT_STREQ(cls, L"VorlekBanner");
    EXPECT_EQ(GetWindowLongPtrW(b, GWL_EXSTYLE) & 0x08000088, 0x08000088);
    EXPECT_TRUE(GetWindowLongPtrW(b, GWL_STYLE) & WS_POPUP);
    EXPECT_TRUE(IsWindowVisible(b));
    EXPECT_NE(GetForegroundWindow(), b);  // shown without taking the focus
    RECT r{};
    GetWindowRect(b, &r);
    const bannerBox want = bannerPlace(GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ((std::vector<long>{r.left, r.top, r.right - r.left, r.bottom - r.top}),
              (std::vector<long>{want.x, want.y, want.w, want.h}));

    // The ground left of the text and the button's white, on the screen.
    auto cap = newGdiCapturer(0);
    ASSERT_TRUE(cap);
    ASSERT_TRUE(cap->grab(false));
    auto px = [&](int x, int y) {
        const uint8_t* p = cap->pix + (size_t(y - cap->sy) * cap->w + size_t(x - cap->sx)) * 4;
        return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;  // Windows colour value
    };
    EXPECT_EQ(px(r.left + 4, r.top + 4), colRed);
    EXPECT_EQ(px(r.right - dp(8) - dp(90) + 4, r.top + dp(9)), colWhite);

    // Another top-most window comes over it; within about a second it is
    // back on top.
    HWND other = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE, r.left, 0, 100, 40, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ASSERT_TRUE(above(other, b));
    test::pumpFor(1500);
    EXPECT_TRUE(above(b, other));
    DestroyWindow(other);
    DestroyWindow(b);
}

// The banner stays for its whole session: a posted close (any program on
// the PC can post one) is refused, a hidden banner is shown again by its
// timer, and a banner destroyed all the same ends its session, "rc_end"
// included.
TEST(BannerWindow, StaysUntilItsSessionEnds) {
    initFonts();
    installRemoteHelp();
    registerDialogs();
    clearOut();
    setConnected(true);
    auto s = std::make_shared<hostS>("s1", "Leo", nullptr);
    {
        std::lock_guard lk(hostMu);
        host = s;
    }
    HWND b = openBanner("Leo contrôle ton écran");
    ASSERT_TRUE(b);
    s->banner = reinterpret_cast<uintptr_t>(b);
    PostMessageW(b, WM_CLOSE, 0, 0);
    PostMessageW(b, WM_SYSCOMMAND, SC_CLOSE, 0);
    test::pumpFor(300);
    EXPECT_TRUE(IsWindow(b));
    EXPECT_TRUE(hostActive());

    ShowWindow(b, SW_HIDE);
    ASSERT_FALSE(IsWindowVisible(b));
    test::pumpFor(1500);
    EXPECT_TRUE(IsWindowVisible(b));

    DestroyWindow(b);
    EXPECT_FALSE(hostActive());
    std::vector<std::string> kinds;
    for (outFrame f; popOut(f);) kinds.push_back(f.m.T + " " + f.m.Sess);
    EXPECT_EQ(kinds, std::vector<std::string>{"rc_end s1"});
    setConnected(false);
}

}  // namespace
}  // namespace vorlek
