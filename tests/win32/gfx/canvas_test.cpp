// The GDI Canvas draws into a top-down 32-bit DIB; pixels are read back at
// known points: the corners one pixel beyond (a w x h box covers exactly
// w x h), "&" drawn as itself, a long word broken by measure's width, the
// stretch modes of blitBGRA, and the one copy of an off-screen buffer.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/gfx.h"
#include "gdicanvas.h"
#include "winkit.h"

namespace vorlek {
namespace {

constexpr uint32_t white = 0xFFFFFF;
constexpr uint32_t red = 0x0000FF;  // Windows colour value: red in the low byte

// A memory DC over a DIB of w x h pixels, cleared to white.
struct surface {
    int w, h;
    HDC dc = CreateCompatibleDC(nullptr);
    uint32_t* bits = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    surface(int w_, int h_) : w(w_), h(h_) {
        const BITMAPINFO bi = topDownBitmap(w, h);
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        old = SelectObject(dc, bmp);
        clear();
    }
    ~surface() {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
    void clear() {
        GdiFlush();
        for (int i = 0; i < w * h; i++) bits[i] = 0xFFFFFF;
    }
    // The pixel as a Windows colour value (the DIB holds BGRX).
    uint32_t at(int x, int y) {
        GdiFlush();
        uint32_t p = bits[y * w + x] & 0xFFFFFF;
        return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
    }
    int inked(int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += at(x, y) != white;
        return n;
    }
};

class GdiCanvas : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initFonts(); }
    surface s{120, 80};
    gdiCanvas c{s.dc};
};

TEST_F(GdiCanvas, FillCoversExactlyItsRectangle) {
    c.fillRect(10, 10, 20, 5, red);
    EXPECT_EQ(s.at(10, 10), red);
    EXPECT_EQ(s.at(29, 14), red);
    EXPECT_EQ(s.at(30, 14), white);
    EXPECT_EQ(s.at(29, 15), white);
    EXPECT_EQ(s.at(9, 10), white);
}

// Windows fills a figure drawn with the null pen one pixel short of its
// right and bottom corner; Wine fills up to the corner. Learnt from a bare
// RoundRect so the canvas's own corners are checked exactly on both.
int nullPenShort(surface& s) {
    HGDIOBJ pen = SelectObject(s.dc, GetStockObject(NULL_PEN));
    HGDIOBJ br = SelectObject(s.dc, GetStockObject(BLACK_BRUSH));
    RoundRect(s.dc, 0, 40, 20, 60, 4, 4);
    SelectObject(s.dc, pen);
    SelectObject(s.dc, br);
    int last = 0;
    while (last < 30 && s.at(last + 1, 50) != white) ++last;
    s.clear();
    return 19 - last;  // 1 on Windows, 0 under Wine
}

TEST_F(GdiCanvas, RoundRectAndCircleCoverTheirBoxWithoutOutline) {
    int k = nullPenShort(s);
    ASSERT_GE(k, 0);
    ASSERT_LE(k, 1);
    // Passed one pixel beyond, the corner lands on the box's last pixel
    // (x + w - 1) on Windows.
    c.roundRect(10, 10, 40, 20, 8, red);
    EXPECT_EQ(s.at(10, 20), red);
    EXPECT_EQ(s.at(50 - k, 20), red);
    EXPECT_EQ(s.at(51 - k, 20), white);
    EXPECT_EQ(s.at(30, 10), red);
    EXPECT_EQ(s.at(30, 30 - k), red);
    EXPECT_EQ(s.at(30, 31 - k), white);
    EXPECT_EQ(s.at(10, 10), white) << "the corner is rounded";

    s.clear();
    c.circle(60, 20, 21, red);
    EXPECT_EQ(s.at(70, 20), red);
    EXPECT_EQ(s.at(70, 41 - k), red);
    EXPECT_EQ(s.at(70, 42 - k), white);
    EXPECT_EQ(s.at(81 - k, 30), red);
    EXPECT_EQ(s.at(82 - k, 30), white);
    EXPECT_EQ(s.at(60, 20), white);
}

TEST_F(GdiCanvas, OutlinedBoxIsTwoFills) {
    int k = nullPenShort(s);
    uint32_t line = 0x00FF00;
    c.roundRectLine(10, 10, 40, 20, 6, red, line);
    EXPECT_EQ(s.at(10, 20), line);
    EXPECT_EQ(s.at(11, 20), red);
    EXPECT_EQ(s.at(30, 10), line);
    EXPECT_EQ(s.at(30, 11), red);
    // The inner fill ends one pixel before the outer one.
    EXPECT_EQ(s.at(49 - k, 20), red);
    EXPECT_EQ(s.at(50 - k, 20), line);
    EXPECT_EQ(s.at(30, 29 - k), red);
    EXPECT_EQ(s.at(30, 30 - k), line);
}

TEST_F(GdiCanvas, AmpersandIsShownAndEmptyTextDrawsNothing) {
    HFONT before = static_cast<HFONT>(GetCurrentObject(s.dc, OBJ_FONT));
    c.text("", 0, 0, 120, 40, fontID::body, red, textFlags::left);
    EXPECT_EQ(s.inked(0, 0, 120, 80), 0);
    // Prefix processing would hide a lone "&" and swallow the one in "a&b".
    c.text("&", 0, 0, 60, 40, fontID::title, red, textFlags::left);
    EXPECT_GT(s.inked(0, 0, 60, 40), 10);
    EXPECT_GT(c.measure("a&b", fontID::body, 500).w, c.measure("ab", fontID::body, 500).w);
    EXPECT_EQ(c.measure("", fontID::body, 500), (textSize{0, 0}));
    EXPECT_EQ(GetCurrentObject(s.dc, OBJ_FONT), before) << "the previous font is selected back";
    EXPECT_EQ(GetBkMode(s.dc), TRANSPARENT);
    EXPECT_EQ(GetTextColor(s.dc), red);
}

TEST_F(GdiCanvas, MeasureBreaksALongWordAtTheWidth) {
    textSize one = c.measure("mmmm", fontID::body, 1000);
    textSize broken = c.measure("mmmmmmmmmmmmmmmmmmmmmmmm", fontID::body, 60);
    EXPECT_GT(one.h, 0);
    EXPECT_LE(broken.w, 60);
    EXPECT_GE(broken.h, 3 * one.h) << "a word wider than the line is cut inside, as the edit control does";
    textSize words = c.measure("un deux trois quatre", fontID::body, 70);
    EXPECT_GE(words.h, 2 * one.h);
}

TEST_F(GdiCanvas, BlitCopiesOrScalesTopDownPixels) {
    // 2 x 2 BGRA: red, green / blue, white, top row first.
    const uint8_t px[] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
    c.blitBGRA(px, 2, 2, 0, 0, 2, 2, 5, 5, 2, 2);
    EXPECT_EQ(s.at(5, 5), red);
    EXPECT_EQ(s.at(6, 5), 0x00FF00u);
    EXPECT_EQ(s.at(5, 6), 0xFF0000u);
    EXPECT_EQ(GetStretchBltMode(s.dc), COLORONCOLOR);

    c.blitBGRA(px, 2, 2, 0, 0, 2, 2, 20, 20, 8, 8);
    EXPECT_EQ(GetStretchBltMode(s.dc), HALFTONE);
    POINT org{-1, -1};
    GetBrushOrgEx(s.dc, &org);
    EXPECT_EQ(org.x, 0);
    EXPECT_EQ(org.y, 0);
    EXPECT_EQ(s.at(20, 20) & 0xFF, 0xFFu) << "the top-left quarter stays red";
    EXPECT_EQ(s.at(27, 27) & 0xFF, 0xFFu);

    s.clear();
    c.blitBGRA(nullptr, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2);
    EXPECT_EQ(s.inked(0, 0, 120, 80), 0);
}

TEST_F(GdiCanvas, BufferIsCopiedOnceAndFreed) {
    buffer empty = beginBuffer(s.dc, 0, -3);
    EXPECT_EQ(empty.w, 1);
    EXPECT_EQ(empty.h, 1);
    empty.flush(s.dc);

    buffer b = beginBuffer(s.dc, 50, 30);
    gdiCanvas bc(b.dc);
    bc.fillRect(0, 0, 50, 30, red);
    EXPECT_EQ(s.at(10, 10), white) << "nothing reaches the screen before flush";
    HBITMAP bmp = b.bmp;
    b.flush(s.dc);
    EXPECT_EQ(s.at(10, 10), red);
    EXPECT_EQ(s.at(49, 29), red);
    EXPECT_EQ(s.at(50, 29), white);
    EXPECT_EQ(GetObjectType(bmp), 0u) << "the bitmap is deleted";
}

TEST(GdiKit, BrushesAreCachedAndFontsFollowDpi) {
    EXPECT_EQ(brush(0x123456), brush(0x123456));
    EXPECT_NE(brush(0x123456), brush(0x123457));

    int saved = dpi;
    dpi = 120;
    HFONT f = makeFont(15, 600);
    dpi = saved;
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(f, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -18);
    EXPECT_EQ(lf.lfWeight, 600);
    EXPECT_EQ(lf.lfQuality, 5);
    EXPECT_EQ(lf.lfCharSet, 1);
    EXPECT_STREQ(lf.lfFaceName, L"Segoe UI");
    DeleteObject(f);
}

}  // namespace
}  // namespace vorlek
