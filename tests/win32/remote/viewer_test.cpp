// The viewer's window under Wine, driven as the helper would: its class,
// title and place; the waiting text, then a real frame painted fitted under
// the bar and read back from the screen; the acknowledgement; clicks on the
// picture, on a shortcut and on "Terminer" with real input; the close box and
// the loss of focus. What it sends is taken from the outgoing queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/gfx.h"
#include "client/net.h"
#include "client/rcframe.h"
#include "client/viewer.h"
#include "gdicanvas.h"
#include "proto/catalog.h"
#include "remote_win.h"
#include "tests/win32/remote/desk.h"
#include "winkit.h"

namespace vorlek {
namespace {

constexpr int picW = 320, picH = 256;
constexpr uint32_t colGround = rgb(0x161A1C);

// The quadrants of the test picture (Windows colour values): red, green,
// blue, white from the top left, reading order.
constexpr COLORREF quad[4] = {RGB(230, 20, 20), RGB(20, 200, 40), RGB(30, 40, 220), RGB(250, 250, 250)};

Bytes quadrantFrame() {
    std::vector<uint8_t> pix(size_t(picW) * picH * 4);
    for (int y = 0; y < picH; y++)
        for (int x = 0; x < picW; x++) {
            const COLORREF c = quad[(y >= picH / 2) * 2 + (x >= picW / 2)];
            uint8_t* p = &pix[(size_t(y) * picW + x) * 4];
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c), p[3] = 255;
        }
    return encodeRects(pix.data(), picW, {mkRect(0, 0, picW, picH)});
}

// The whole screen, copied once into a top-down 32-bit section.
struct screenShot {
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    std::vector<uint32_t> px = std::vector<uint32_t>(size_t(w) * h);
    screenShot() {
        HDC sdc = GetDC(nullptr), mdc = CreateCompatibleDC(sdc);
        const BITMAPINFO bi = topDownBitmap(w, h);
        void* bits = nullptr;
        HBITMAP bmp = CreateDIBSection(sdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(mdc, bmp);
        BitBlt(mdc, 0, 0, w, h, sdc, 0, 0, SRCCOPY);
        GdiFlush();
        if (bits) memcpy(px.data(), bits, px.size() * 4);
        SelectObject(mdc, old);
        DeleteObject(bmp);
        DeleteDC(mdc);
        ReleaseDC(nullptr, sdc);
    }
    COLORREF at(POINT p) const {
        const uint32_t v = px[size_t(p.y) * w + p.x];  // 0x00RRGGBB
        return RGB(v >> 16 & 255, v >> 8 & 255, v & 255);
    }
};

bool similar(COLORREF a, COLORREF b, int tol) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= tol && std::abs(GetGValue(a) - GetGValue(b)) <= tol &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tol;
}

std::vector<Msg> sent() {
    std::vector<Msg> out;
    for (outFrame f; popOut(f);) out.push_back(f.m);
    return out;
}

std::vector<Msg> ofKind(const std::vector<Msg>& ms, std::string_view t) {
    std::vector<Msg> out;
    for (const Msg& m : ms)
        if (m.T == t) out.push_back(m);
    return out;
}

// Real input: the pointer goes there, then a left press and release.
void clickAt(POINT p) {
    SetCursorPos(p.x, p.y);
    test::pumpFor(100);
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof(INPUT));
    test::pumpFor(300);
}

HWND viewerHwnd() {
    std::lock_guard lk(viewMu);
    return view ? reinterpret_cast<HWND>(uintptr_t(view->hwnd)) : nullptr;
}

// Where the picture must be in the client area: fitted under the bar,
// proportions kept, centred.
struct placement {
    int ix, iy, iw, ih;
};
placement expectedPlace(int cw, int ch) {
    const int bar = dp(40), area = ch - bar;
    int iw = cw, ih = cw * picH / picW;
    if (ih > area) ih = area, iw = picW * area / picH;
    return {(cw - iw) / 2, bar + (area - ih) / 2, iw, ih};
}

class ViewerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        initFonts();
        installRemoteHelp();
    }
    void SetUp() override {
        setConnected(true);
        clearOut();
    }
    void TearDown() override {
        viewerClose();
        test::pumpFor(100);
        clearOut();
        setConnected(false);
    }

    // Opens the viewer for session "s1" and waits for its first paint.
    HWND open() {
        viewerOpen("s1", "Mémé");
        test::pumpFor(400);
        return viewerHwnd();
    }
    // Hands a frame to the viewer from another thread, as the network
    // thread does, and lets the window repaint. The thread then ends, which
    // the viewer's decoder must survive.
    static void frame(int64_t fid) {
        Msg m;
        m.T = kinds::rcFrame;
        m.Sess = "s1";
        m.FrameID = fid;
        m.W = picW;
        m.H = picH;
        std::thread([&] { viewerFrame(m, quadrantFrame()); }).join();
        test::pumpFor(400);
    }
    static POINT toScreen(HWND w, int x, int y) {
        POINT p{x, y};
        ClientToScreen(w, &p);
        return p;
    }
    static RECT client(HWND w) {
        RECT r{};
        GetClientRect(w, &r);
        return r;
    }
};

TEST_F(ViewerWindow, OpensWaitsThenPaintsTheFrameFittedAndAcknowledges) {
    HWND w = open();
    ASSERT_TRUE(w);
    wchar_t cls[32] = {}, title[64] = {};
    GetClassNameW(w, cls, 32);
    GetWindowTextW(w, title, 64);
    EXPECT_STREQ(cls, L"VorlekView");
    EXPECT_STREQ(title, L"Vorlek — écran de Mémé");
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(GetAncestor(w, GA_PARENT), GetDesktopWindow());
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(GetForegroundWindow(), w);
    RECT wa{}, wr{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
    GetWindowRect(w, &wr);
    const int aw = wa.right - wa.left, ah = wa.bottom - wa.top;
    EXPECT_EQ((std::vector<long>{wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top}),
              (std::vector<long>{wa.left + (aw - aw * 9 / 10) / 2, wa.top + (ah - ah * 9 / 10) / 2, aw * 9 / 10,
                                 ah * 9 / 10}));

    // A second viewing session while this one is open changes nothing.
    viewerOpen("s2", "Leo");
    test::pumpFor(200);
    EXPECT_EQ(viewerHwnd(), w);
    EXPECT_EQ(FindWindowExW(nullptr, nullptr, L"VorlekView", nullptr), w);
    EXPECT_EQ(FindWindowExW(nullptr, w, L"VorlekView", nullptr), nullptr);

    // Waiting: the bar, "Terminer", and below the bar the dark ground with
    // a line of light text across its middle.
    const RECT cr = client(w);
    const int cw = cr.right, ch = cr.bottom, bar = dp(40);
    {
        screenShot s;
        EXPECT_EQ(s.at(toScreen(w, dp(430), dp(3))), colSide);
        EXPECT_EQ(s.at(toScreen(w, cw - dp(110), bar / 2)), colAccent);
        EXPECT_EQ(s.at(toScreen(w, 5, bar + 5)), colGround);
        EXPECT_EQ(s.at(toScreen(w, cw - 5, ch - 5)), colGround);
        int light = 0;
        for (int y = -10; y <= 10; y++)
            for (int x = 0; x < cw; x++)
                light += similar(s.at(toScreen(w, x, bar + (ch - bar) / 2 + y)), colSideTxt, 60);
        EXPECT_GT(light, 20) << "no waiting text";
    }

    // The frame arrives on another thread: acknowledged once, painted.
    frame(7);
    const std::vector<Msg> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, kinds::rcAck);
    EXPECT_EQ(out[0].Sess, "s1");
    EXPECT_EQ(out[0].FrameID, 7);
    EXPECT_FALSE(out[0].Full);

    const placement p = expectedPlace(cw, ch);
    screenShot s;
    for (int q = 0; q < 4; q++) {
        const int px = p.ix + p.iw * (1 + 2 * (q % 2)) / 4, py = p.iy + p.ih * (1 + 2 * (q / 2)) / 4;
        const COLORREF got = s.at(toScreen(w, px, py));
        EXPECT_TRUE(similar(got, quad[q], 24)) << "quadrant " << q << ": " << std::hex << got;
    }
    // The picture's edges: ground just outside it on the sides that show.
    if (p.ix >= 3) {
        EXPECT_EQ(s.at(toScreen(w, p.ix - 3, p.iy + p.ih / 2)), colGround);
        EXPECT_TRUE(similar(s.at(toScreen(w, p.ix + 3, p.iy + p.ih / 4)), quad[0], 24));
    }
    if (p.iy - bar >= 3) {
        EXPECT_EQ(s.at(toScreen(w, p.ix + p.iw / 2, p.iy - 3)), colGround);
    }
}

TEST_F(ViewerWindow, ClicksOnThePictureOnAShortcutAndOnTerminer) {
    HWND w = open();
    ASSERT_TRUE(w);
    frame(1);
    const RECT cr = client(w);
    const placement p = expectedPlace(cr.right, cr.bottom);
    clearOut();

    // The centre of the bottom-right quadrant is 3/4 of the remote desk
    // each way; one client pixel is 65535 / iw of it.
    clickAt(toScreen(w, p.ix + p.iw * 3 / 4, p.iy + p.ih * 3 / 4));
    std::vector<Msg> in = ofKind(sent(), kinds::rcInput);
    std::erase_if(in, [](const Msg& m) { return m.Kind == inputKinds::move; });
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].Kind, inputKinds::down);
    EXPECT_EQ(in[1].Kind, inputKinds::up);
    for (const Msg& m : in) {
        EXPECT_EQ(m.Sess, "s1");
        EXPECT_EQ(m.Button, 0);
        EXPECT_NEAR(m.X, 49151, 65535 / p.iw + 1);
        EXPECT_NEAR(m.Y, 49151, 65535 / p.ih + 1);
    }

    // "Alt+Tab" in the bar: its shortcut, then the release at the top edge
    // of the picture.
    clickAt(toScreen(w, dp(10) + dp(86) / 2, dp(20)));
    in = ofKind(sent(), kinds::rcInput);
    std::erase_if(in, [](const Msg& m) { return m.Kind == inputKinds::move; });
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].Kind, inputKinds::combo);
    EXPECT_EQ(in[0].Combo, combos::altTab);
    EXPECT_EQ(in[1].Kind, inputKinds::up);
    EXPECT_EQ(in[1].Y, 0);

    // "Terminer": one "rc_end", the window gone, and nothing after it.
    clickAt(toScreen(w, cr.right - dp(114) + dp(52), dp(20)));
    test::pumpFor(300);
    const std::vector<Msg> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, kinds::rcEnd);
    EXPECT_EQ(out[0].Sess, "s1");
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(viewerActive());
}

TEST_F(ViewerWindow, FocusLossReleasesOnceAndTheCloseBoxEndsOnce) {
    HWND w = open();
    ASSERT_TRUE(w);
    ASSERT_EQ(GetFocus(), w);

    // The helper clicks into another window of the PC, then again.
    HWND other = CreateWindowExW(WS_EX_TOPMOST, L"EDIT", L"", WS_POPUP | WS_BORDER, 50, 50, 200, 100, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(other, SW_SHOWNOACTIVATE);
    test::pumpFor(200);
    ASSERT_EQ(GetFocus(), w);
    clickAt({150, 100});
    clickAt({160, 100});
    ASSERT_EQ(GetFocus(), other);
    std::vector<Msg> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, kinds::rcInput);
    EXPECT_EQ(out[0].Kind, inputKinds::release);
    EXPECT_EQ(out[0].Sess, "s1");
    DestroyWindow(other);

    // The close box's command. On Xvfb without a window manager the title
    // bar is drawn by nobody and a click there lands on the desktop, so the
    // command the box sends is posted instead.
    SetForegroundWindow(w);
    test::pumpFor(200);
    clearOut();
    PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    test::pumpFor(300);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, kinds::rcEnd);
    EXPECT_EQ(out[0].Sess, "s1");
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(viewerActive());
}

}  // namespace
}  // namespace vorlek
