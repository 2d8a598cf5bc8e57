// The helper's marker on the helped PC: its geometry, its paint on the
// recording canvas, and where a normalised position lands on the desktop.
#include <gtest/gtest.h>

#include "client/app.h"
#include "client/marker.h"
#include "tests/support/recording_canvas.h"

using namespace vorlek;

TEST(Marker, LayoutAndPaint) {
    // "Bob" is 21 pixels wide on the recording canvas.
    const markerParts p = markerLayout(21);
    EXPECT_EQ(p, (markerParts{71, 68, 22, 22, 40, {36, 46, 35, 22}}));
    const uint32_t col = nickColors[2];
    for (bool ring : {false, true}) {
        SCOPED_TRACE(ring);
        test::RecordingCanvas c;
        paintMarker(c, p, "Bob", col, ring);
        ASSERT_GE(c.calls.size(), 4u);
        EXPECT_EQ(c.calls.front(), "FILL 0,0 71x68 #FF00FF");  // all transparent but what follows
        size_t i = 1;
        if (ring) {
            EXPECT_EQ(c.calls[1], "CIRCLE 2,2 d40 " + test::hexColour(col));
            EXPECT_EQ(c.calls[2], "CIRCLE 6,6 d32 #FF00FF");
            i = 3;
        }
        // The arrow's first pixel is its white tip, at the pointed place.
        EXPECT_EQ(c.calls[i], "FILL 22,22 1x1 #FFFFFF");
        // The arrow: white outline and the name colour only, below and right of the tip.
        int filled = 0;
        for (; i < c.calls.size() - 2; ++i) {
            int x, y, w, h;
            char hex[8];
            ASSERT_EQ(std::sscanf(c.calls[i].c_str(), "FILL %d,%d %dx%d %7s", &x, &y, &w, &h, hex), 5)
                << c.calls[i];
            EXPECT_TRUE(std::string(hex) == "#FFFFFF" || std::string(hex) == test::hexColour(col)) << c.calls[i];
            // 12 × 19 sprite pixels at 1.5 ×.
            EXPECT_TRUE(x >= 22 && y >= 22 && x + w <= 22 + 18 && y + h <= 22 + 28) << c.calls[i];
            if (std::string(hex) != "#FFFFFF") filled += w * h;
        }
        EXPECT_GT(filled, 60);
        EXPECT_EQ(c.calls[c.calls.size() - 2], "ROUNDLINE 36,46 35x22 r6 #FFFFFF " + test::hexColour(col));
        EXPECT_EQ(c.calls.back(), "TEXT 36,46 35x22 bold " + test::hexColour(col) + " 0x25 'Bob'");
    }
}

TEST(Marker, NormalisedPositionsLandWhereAClickWould) {
    struct tc {
        int32_t n;
        int origin, size, want;
    };
    for (const tc& c :
         {tc{0, 0, 1280, 0}, tc{65535, 0, 1280, 1279}, tc{32767, 0, 1280, 639}, tc{0, -1920, 3840, -1920},
          tc{65535, -1920, 3840, 1919}, tc{-5, 0, 1280, 0}, tc{70000, 0, 1280, 1279}, tc{100, 10, 1, 10}})
        EXPECT_EQ(normToPixel(c.n, c.origin, c.size), c.want) << c.n << " " << c.origin << " " << c.size;
}

TEST(Marker, TheHelpersNameColour) {
    users = {{"id-1", "Bob", "", true}, {"id-2", "Léo", "", false}};
    EXPECT_EQ(nickColorOf("Léo"), nickColor("id-2"));
    EXPECT_EQ(nickColorOf("Inconnu"), nickColor(""));
    users.clear();
}
