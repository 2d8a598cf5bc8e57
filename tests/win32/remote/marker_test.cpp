// The helper's marker under Wine: its styles (click-through, top-most, never
// activated, no taskbar button), its place at the helper's point, its paint
// read back from the screen with the ground transparent, the ring of a click,
// and its hiding; and the checks that find this program's own windows.
#include <gtest/gtest.h>

#include "client/gfx.h"
#include "client/marker.h"
#include "gdicanvas.h"
#include "remote_win.h"
#include "tests/win32/remote/desk.h"

namespace vorlek {
namespace {

// The normalised coordinate of desktop pixel p on an axis of the virtual desktop.
int32_t norm(int p, int origin, int size) { return int32_t((int64_t(p - origin) * 65536 + size - 1) / size); }
int32_t normX(int x) { return norm(x, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN)); }
int32_t normY(int y) { return norm(y, GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)); }

TEST(MarkerWindow, PointsWithoutTakingAnythingAndGoesAway) {
    initFonts();
    installRemoteHelp();
    test::colourWindow under;  // red left half, blue right half
    const uint32_t col = nickColors[3];
    HWND m = openMarker("Leo", col);
    ASSERT_TRUE(m);
    const LONG_PTR ex = GetWindowLongPtrW(m, GWL_EXSTYLE);
    for (LONG_PTR want : {LONG_PTR(WS_EX_LAYERED), LONG_PTR(WS_EX_TRANSPARENT), LONG_PTR(WS_EX_TOPMOST),
                          LONG_PTR(WS_EX_TOOLWINDOW), LONG_PTR(WS_EX_NOACTIVATE)})
        EXPECT_TRUE(ex & want) << std::hex << want;
    EXPECT_FALSE(IsWindowVisible(m));  // until the helper points

    // The helper points at the red half of the window beneath.
    const int px = under.x + 40, py = under.y + 30;
    HWND before = GetForegroundWindow();
    pointMarker(m, markerEvent::move, normX(px), normY(py));
    test::pumpFor(300);
    ASSERT_TRUE(IsWindowVisible(m));
    EXPECT_EQ(GetForegroundWindow(), before);
    RECT r{};
    GetWindowRect(m, &r);
    HDC dc = GetDC(nullptr);
    gdiCanvas c(dc);
    const markerParts p = markerLayout(c.measure("Leo", fontID::bold, 10000).w);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ((std::vector<long>{r.left, r.top}), (std::vector<long>{px - p.tipX, py - p.tipY}));

    // Clicks and questions about the point go through it to the window beneath.
    EXPECT_EQ(WindowFromPoint(POINT{px + 2, py + 8}), under.hwnd);
    EXPECT_TRUE(ownWindowAt(normX(px + 2), normY(py + 8)));  // the test's window is this process's
    EXPECT_FALSE(ownWindowAt(normX(under.x + under.w + 300), normY(under.y + under.h + 300)));

    // On the screen: the arrow in the name colour, the window's ground
    // transparent (the red beneath shows), and the ring of a click.
    auto cap = newGdiCapturer(0);
    ASSERT_TRUE(cap);
    auto px3 = [&](int x, int y) {
        const uint8_t* q = cap->pix + (size_t(y - cap->sy) * cap->w + size_t(x - cap->sx)) * 4;
        return uint32_t(q[2]) | uint32_t(q[1]) << 8 | uint32_t(q[0]) << 16;
    };
    ASSERT_TRUE(cap->grab(false));
    EXPECT_EQ(px3(px + 2, py + 8), col);              // inside the arrow
    EXPECT_EQ(px3(px - 12, py - 12), rgb(0xFF0000));  // the ground: red beneath
    EXPECT_EQ(px3(r.right - 2, r.top + 3), rgb(0xFF0000));
    pointMarker(m, markerEvent::ring, normX(px), normY(py));
    test::pumpFor(200);
    ASSERT_TRUE(cap->grab(false));
    EXPECT_EQ(px3(px - p.ring / 2 + 1, py), col);    // the ring's left edge
    EXPECT_EQ(px3(px - 12, py - 1), rgb(0xFF0000));  // inside the ring: transparent
    test::pumpFor(900);
    ASSERT_TRUE(cap->grab(false));
    EXPECT_EQ(px3(px - p.ring / 2 + 1, py), rgb(0xFF0000));  // the ring is gone, the marker stays

    // Three seconds after the last move it hides; a hide asked for is at once.
    test::pumpFor(2400);
    EXPECT_FALSE(IsWindowVisible(m));
    pointMarker(m, markerEvent::move, normX(px), normY(py));
    test::pumpFor(200);
    EXPECT_TRUE(IsWindowVisible(m));
    pointMarker(m, markerEvent::hide, 0, 0);
    test::pumpFor(200);
    EXPECT_FALSE(IsWindowVisible(m));
    DestroyWindow(m);
}

}  // namespace
}  // namespace vorlek
