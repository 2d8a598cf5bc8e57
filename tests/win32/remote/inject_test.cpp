// SendInput injection under Wine: an absolute move over the virtual desktop
// puts the pointer where the normalised position says, a press and release
// reach the window under it, and keys by scan code (with and without the
// extended bit) type into a focused edit control.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "remote_win.h"
#include "tests/win32/remote/desk.h"

namespace vorlek {
namespace {

constexpr uint32_t moveAbs = 0xC001;  // move, virtual desk, absolute

TEST(Inject, AbsoluteMoveOverTheVirtualDesktop) {
    sendInputInjector inj;
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    struct tc {
        int nx, ny;
    };
    for (tc c : {tc{0, 0}, tc{32768, 32768}, tc{16384, 49152}, tc{65535, 65535}}) {
        inj.sendMouse(moveAbs, c.nx, c.ny, 0);
        const int ex = vx + int(int64_t(c.nx) * (vw - 1) / 65535), ey = vy + int(int64_t(c.ny) * (vh - 1) / 65535);
        POINT p{};
        for (int i = 0; i < 50; i++) {  // the X server follows asynchronously
            test::pumpFor(20);
            ASSERT_TRUE(GetCursorPos(&p));
            if (std::abs(p.x - ex) <= 1 && std::abs(p.y - ey) <= 1) break;
        }
        EXPECT_NEAR(p.x, ex, 1) << c.nx;
        EXPECT_NEAR(p.y, ey, 1) << c.ny;
    }
}

struct clickWindow {
    static inline int downs = 0, ups = 0;
    static inline POINT last{};
    HWND hwnd;
    static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_LBUTTONDOWN) downs++, last = {short(LOWORD(lp)), short(HIWORD(lp))};
        if (msg == WM_LBUTTONUP) ups++;
        return DefWindowProcW(w, msg, wp, lp);
    }
    clickWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TestClicks";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(WS_EX_TOPMOST, L"TestClicks", L"clicks", WS_POPUP | WS_VISIBLE, 400, 300, 200, 200,
                               nullptr, nullptr, wc.hInstance, nullptr);
        test::pumpFor(300);
    }
    ~clickWindow() { DestroyWindow(hwnd); }
};

TEST(Inject, ButtonPressMovesAndClicksInOneEvent) {
    sendInputInjector inj;
    clickWindow win;
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // Screen (450, 350), inside the window at (50, 50).
    const int nx = int(450 * 65535LL / (vw - 1)), ny = int(350 * 65535LL / (vh - 1));
    inj.sendMouse(moveAbs | MOUSEEVENTF_LEFTDOWN, nx, ny, 0);
    inj.sendMouse(moveAbs | MOUSEEVENTF_LEFTUP, nx, ny, 0);
    test::pumpFor(300);
    EXPECT_EQ(clickWindow::downs, 1);
    EXPECT_EQ(clickWindow::ups, 1);
    EXPECT_NEAR(clickWindow::last.x, 50, 1);
    EXPECT_NEAR(clickWindow::last.y, 50, 1);
}

TEST(Inject, ScanCodesTypeIntoAnEditControl) {
    sendInputInjector inj;
    HWND top = CreateWindowExW(0, L"EDIT", L"", WS_POPUP | WS_VISIBLE | WS_BORDER, 100, 500, 300, 40, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(top);
    SetForegroundWindow(top);
    SetFocus(top);
    test::pumpFor(300);
    auto key = [&](uint16_t scan, bool ext) {
        inj.sendScan(scan, ext, false);
        inj.sendScan(scan, ext, true);
    };
    key(0x1E, false);                  // a
    inj.sendScan(0x2A, false, false);  // left Shift held
    key(0x30, false);                  // B
    inj.sendScan(0x2A, false, true);
    key(0x4B, true);   // the arrow left (extended), not keypad 4
    key(0x2E, false);  // c, before the B
    test::pumpFor(500);
    wchar_t buf[32] = {};
    GetWindowTextW(top, buf, 32);
    EXPECT_EQ(std::wstring(buf), L"acB");
    DestroyWindow(top);
}

}  // namespace
}  // namespace vorlek
