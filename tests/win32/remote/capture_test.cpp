// The GDI capturer reads what is on the screen: a window of known colours is
// found at its place, unscaled and scaled down, the pointer is drawn at its
// position only when asked, and free leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "remote_win.h"
#include "tests/win32/remote/desk.h"

namespace vorlek {
namespace {

using test::colourWindow;

struct bgr {
    int b, g, r;
};
bgr at(const capturer& c, int x, int y) {
    const uint8_t* p = c.pix + (size_t(y) * size_t(c.w) + size_t(x)) * 4;
    return {p[0], p[1], p[2]};
}
bool within(bgr p, int r, int g, int b, int tol) {
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}

TEST(GdiCapture, WindowOfKnownColoursAtItsPlace) {
    colourWindow win;
    SetCursorPos(5, 5);  // away from the window
    auto c = newGdiCapturer(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->sw, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(c->sh, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_EQ(c->w, c->sw);
    EXPECT_EQ(c->h, c->sh);
    ASSERT_TRUE(c->grab(false));
    const int x = colourWindow::x - c->sx, y = colourWindow::y - c->sy;
    // Corners of both halves, exactly: an unscaled copy changes no pixel.
    for (auto [dx, dy] : {std::pair{0, 0}, {99, 0}, {0, 149}, {99, 149}})
        EXPECT_TRUE(within(at(*c, x + dx, y + dy), 255, 0, 0, 0)) << dx << "," << dy;
    for (auto [dx, dy] : {std::pair{100, 0}, {199, 149}})
        EXPECT_TRUE(within(at(*c, x + dx, y + dy), 0, 0, 255, 0)) << dx << "," << dy;
    // Just outside the window is something else.
    EXPECT_FALSE(within(at(*c, x + 200, y + 10), 0, 0, 255, 0));
    EXPECT_FALSE(within(at(*c, x - 1, y + 10), 255, 0, 0, 0));
}

TEST(GdiCapture, ScaledDownWithHalftone) {
    colourWindow win;
    SetCursorPos(5, 5);
    const int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN), sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    auto c = newGdiCapturer(sw / 2);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->w, sw / 2);
    EXPECT_EQ(c->h, int(int64_t(sw / 2) * sh / sw));
    ASSERT_TRUE(c->grab(false));
    // The middle of each half, away from the blended edges.
    const int y = (colourWindow::y + 75 - c->sy) * c->h / c->sh;
    EXPECT_TRUE(within(at(*c, (colourWindow::x + 50 - c->sx) * c->w / c->sw, y), 255, 0, 0, 8));
    EXPECT_TRUE(within(at(*c, (colourWindow::x + 150 - c->sx) * c->w / c->sw, y), 0, 0, 255, 8));
}

TEST(GdiCapture, PointerDrawnOnlyWhenAsked) {
    colourWindow win;
    // The pointer over the red half: its image starts at the position.
    SetCursorPos(colourWindow::x + 20, colourWindow::y + 20);
    test::pumpFor(300);
    CURSORINFO ci{};
    ci.cbSize = sizeof ci;
    if (!GetCursorInfo(&ci) || !(ci.flags & CURSOR_SHOWING) || !ci.hCursor)
        GTEST_SKIP() << "no pointer is shown on this desktop";
    auto c = newGdiCapturer(0);
    ASSERT_TRUE(c);
    auto changed = [&] {
        int n = 0;
        for (int dy = 0; dy < 16; dy++)
            for (int dx = 0; dx < 16; dx++)
                n += !within(at(*c, colourWindow::x + 20 + dx - c->sx, colourWindow::y + 20 + dy - c->sy), 255, 0,
                             0, 0);
        return n;
    };
    ASSERT_TRUE(c->grab(false));
    EXPECT_EQ(changed(), 0);
    ASSERT_TRUE(c->grab(true));
    EXPECT_GT(changed(), 10);
    // Nothing is drawn above or left of the position: the hot spot is not
    // subtracted.
    EXPECT_TRUE(within(at(*c, colourWindow::x + 19 - c->sx, colourWindow::y + 19 - c->sy), 255, 0, 0, 0));
}

TEST(GdiCapture, FreeReleasesAndCanRunTwice) {
    auto c = newGdiCapturer(0);
    ASSERT_TRUE(c);
    c->free();
    EXPECT_EQ(c->pix, nullptr);
    EXPECT_EQ(c->w, 0);
    EXPECT_FALSE(c->grab(false));
    c->free();
}

}  // namespace
}  // namespace vorlek
