// Change detection and the frame body writer.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>

#include "client/capturer.h"
#include "client/rcframe.h"

using namespace vorlek;

namespace {

// a plays the previous frame and b the current one; both start as identical 4-byte pixels of value
// 7, and touch flips one byte of b with XOR 0x55, which always changes it, so only touched pixels
// differ. touchTile hits pixel (5, 9) of a 64-pixel tile, so the tile size alone decides which
// rectangle turns dirty.
struct pic {
    int w, h;
    std::vector<uint8_t> a, b;
    pic(int w_, int h_) : w(w_), h(h_), a(size_t(w_) * h_ * 4, 7), b(a) {}
    void touch(int x, int y, int byte = 0) { b[(size_t(y) * w + x) * 4 + byte] ^= 0x55; }
    // Changes one pixel inside tile (col, row).
    void touchTile(int col, int row) { touch(col * 64 + 5, row * 64 + 9); }
    std::vector<pixRect> dirty(bool full = false) const { return dirtyRects(b.data(), a.data(), w, h, full); }
};

// Width and height are read big-endian from record bytes 4-7, next to the x and y that
// forEachRecord already parses, so the raw header is checked as well as the parser.
struct header {
    unsigned x, y, w, h;
    size_t n;
};
std::vector<header> headers(const Bytes& body) {
    std::vector<header> out;
    // forEachRecord must report the whole body as well-formed; each record header sits
    // rcRecordHeader bytes before its JPEG, so p points at it.
    EXPECT_TRUE(forEachRecord(body.data(), body.size(), [&](const rcRecord& r) {
        const uint8_t* p = r.jpeg - rcRecordHeader;
        out.push_back({r.x, r.y, unsigned(p[4]) << 8 | p[5], unsigned(p[6]) << 8 | p[7], r.n});
        // A complete JPEG stream: start-of-image to end-of-image.
        ASSERT_GE(r.n, 4u);
        EXPECT_EQ(r.jpeg[0], 0xFF);
        EXPECT_EQ(r.jpeg[1], 0xD8);
        EXPECT_EQ(r.jpeg[r.n - 2], 0xFF);
        EXPECT_EQ(r.jpeg[r.n - 1], 0xD9);
    }));
    return out;
}

// First luminance quantiser of a JPEG: 16 at quality 50, 12 at quality 62.
int firstQuant(const uint8_t* j, size_t n) {
    // Starts past the two start-of-image bytes; after a define-quantisation marker FF DB come two
    // length bytes and a precision/table byte, so j[i + 5] is the table's first value, and i + 5 <
    // n keeps that read inside the stream.
    for (size_t i = 2; i + 5 < n; ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xDB) return j[i + 5];
    return -1;
}

}  // namespace

// mkRect takes left, top, right, bottom with right and bottom exclusive. Worked cases: on 100×100
// the tile holding (99, 10) is clipped to (64, 0, 100, 64); tiles 2-4 of a row merge into one run,
// the same run one row down extends it, and a run of another width starts a new rectangle. Of 16
// tiles, 8 dirty in two rows stay a strip while 9 give the whole frame; full yields the whole
// frame even when nothing changed.
TEST(DirtyRects, Table) {
    struct tc {
        const char* name;
        int w, h;
        std::function<void(pic&)> change;
        bool full;
        std::vector<pixRect> want;
    };
    const std::vector<tc> cases = {
        // clang-format off
        {"identical", 100, 100, [](pic&) {}, false, {}},
        {"identical but full", 100, 100, [](pic&) {}, true, {mkRect(0, 0, 100, 100)}},
        {"corner pixel", 100, 100, [](pic& p) { p.touch(0, 0); }, false, {mkRect(0, 0, 64, 64)}},
        {"narrow edge tile", 100, 100, [](pic& p) { p.touch(99, 10); }, false, {mkRect(64, 0, 100, 64)}},
        {"short edge tile", 100, 100, [](pic& p) { p.touch(10, 99); }, false, {mkRect(0, 64, 64, 100)}},
        {"fourth byte only", 100, 100, [](pic& p) { p.touch(70, 70, 3); }, false, {mkRect(64, 64, 100, 100)}},
        {"run of tiles 2-4", 640, 192,
         [](pic& p) { for (int c : {2, 3, 4}) p.touchTile(c, 0); }, false, {mkRect(128, 0, 320, 64)}},
        {"run extended down", 640, 192,
         [](pic& p) { for (int r : {0, 1}) for (int c : {2, 3, 4}) p.touchTile(c, r); }, false,
         {mkRect(128, 0, 320, 128)}},
        {"run of a different width is not merged", 640, 192,
         [](pic& p) { for (int c : {2, 3, 4}) p.touchTile(c, 0); for (int c : {2, 3}) p.touchTile(c, 1); }, false,
         {mkRect(128, 0, 320, 64), mkRect(128, 64, 256, 128)}},
        {"walk misses the tall run", 640, 192,
         [](pic& p) { for (int r : {0, 1, 2}) p.touchTile(0, r); p.touchTile(5, 0); }, false,
         {mkRect(0, 0, 64, 128), mkRect(320, 0, 384, 64), mkRect(0, 128, 64, 192)}},
        {"last run reaches the right edge", 640, 192,
         [](pic& p) { p.touchTile(9, 1); }, false, {mkRect(576, 64, 640, 128)}},
        {"8 of 16 tiles", 256, 256,
         [](pic& p) { for (int r : {0, 1}) for (int c = 0; c < 4; ++c) p.touchTile(c, r); }, false,
         {mkRect(0, 0, 256, 128)}},
        {"9 of 16 tiles", 256, 256,
         [](pic& p) { for (int r : {0, 1}) for (int c = 0; c < 4; ++c) p.touchTile(c, r); p.touchTile(3, 3); },
         false, {mkRect(0, 0, 256, 256)}},
        {"8 scattered tiles stay tile rectangles", 256, 256,
         [](pic& p) { for (int r = 0; r < 4; ++r) { p.touchTile(0, r); p.touchTile(2, r); } }, false,
         {mkRect(0, 0, 64, 256), mkRect(128, 0, 192, 256)}},
        // clang-format on
    };
    for (const tc& c : cases) {
        // A fresh pair of frames per case, so no touch carries over.
        pic p(c.w, c.h);
        c.change(p);
        EXPECT_EQ(p.dirty(c.full), c.want) << c.name;
    }
}

// Area 1920×1080 = 2073600 gives quality 50, 786432 and exactly 840000 give 62, and 841000 gives
// 50; the list of two full-screen rectangles still gives 62, so the choice is not by summed area.
TEST(EncodeRects, QualityByShape) {
    struct tc {
        std::vector<pixRect> rects;
        int q;
    };
    const std::vector<tc> cases = {
        // clang-format off
        {{mkRect(0, 0, 1920, 1080)}, 50},
        {{mkRect(0, 0, 1024, 768)}, 62},
        {{mkRect(0, 0, 1000, 840)}, 62},  // exactly 840000 pixels
        {{mkRect(0, 0, 1000, 841)}, 50},
        {{mkRect(0, 0, 1920, 1080), mkRect(0, 0, 1920, 1080)}, 62},
        // clang-format on
    };
    std::vector<uint8_t> px(size_t(1920) * 1080 * 4);
    // A varying pattern rather than flat colour, so the encoded pictures carry real content; i *
    // 31 / 7 is truncated to a byte.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 31 / 7);
    for (const tc& c : cases) {
        EXPECT_EQ(frameQuality(c.rects), c.q);
        Bytes body = encodeRects(px.data(), 1920, c.rects);
        auto hs = headers(body);
        ASSERT_EQ(hs.size(), c.rects.size());
        // Every record of the frame carries the chosen quality's tables.
        size_t off = 0;
        // Records lie back to back, so off moves by header plus JPEG length to reach each next
        // JPEG.
        for (const header& h : hs) {
            EXPECT_EQ(firstQuant(body.data() + off + rcRecordHeader, h.n), c.q == 50 ? 16 : 12);
            off += rcRecordHeader + h.n;
        }
    }
}

TEST(EncodeRects, RecordHeadersInListOrder) {
    std::vector<uint8_t> px(size_t(256) * 256 * 4, 0x80);
    Bytes body = encodeRects(px.data(), 256, {mkRect(64, 128, 192, 192), mkRect(0, 0, 13, 7)});
    ASSERT_GE(body.size(), 12u);
    // Rectangle (64, 128, 192, 192) gives x 64, y 128, w 128, h 64, each as two big-endian bytes.
    const uint8_t want[8] = {0x00, 0x40, 0x00, 0x80, 0x00, 0x80, 0x00, 0x40};
    EXPECT_EQ(std::memcmp(body.data(), want, 8), 0);
    auto hs = headers(body);
    ASSERT_EQ(hs.size(), 2u);
    // Bytes 8-11 are the first record's JPEG length, big-endian, which makes the header 12 bytes.
    EXPECT_EQ(size_t(body[8]) << 24 | size_t(body[9]) << 16 | size_t(body[10]) << 8 | body[11], hs[0].n);
    EXPECT_EQ(hs[1].x, 0u);
    // The odd 13×7 rectangle keeps its exact size in the header.
    EXPECT_EQ(hs[1].w, 13u);
    EXPECT_EQ(hs[1].h, 7u);
    // Nothing lies between or after the records: the body is exactly two headers plus two JPEGs.
    EXPECT_EQ(body.size(), 2 * rcRecordHeader + hs[0].n + hs[1].n);
}

TEST(EncodeRects, PicturesComeFromTheRectangleWithThePitch) {
    // Left half blue, right half red; the fourth byte is noise that must not
    // leak into the picture.
    const int w = 128, h = 64;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Pixels are stored B, G, R, X: the left half has 200 in byte 0, the right half 200 in
            // byte 2, and byte 3 varies with x.
            p[0] = x < 64 ? 200 : 0, p[1] = 0, p[2] = x < 64 ? 0 : 200, p[3] = uint8_t(x * 7);
        }
    // Only the right half is encoded, with the full 128-pixel row width as pitch; reading rows
    // with the rectangle's own width of 64 would pull in blue from the left half.
    Bytes body = encodeRects(px.data(), w, {mkRect(64, 0, 128, 64)});
    auto hs = headers(body);
    ASSERT_EQ(hs.size(), 1u);
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out(64 * 64 * 3);
    // body + 12 skips the single record header; decoded as RGB, the right half must read red near
    // 200 and blue near 0, with a tolerance of 6 for JPEG loss.
    ASSERT_EQ(tjDecompress2(tj, body.data() + 12, hs[0].n, out.data(), 64, 0, 64, TJPF_RGB, 0), 0);
    tjDestroy(tj);
    for (size_t i = 0; i < out.size(); i += 3) {
        ASSERT_NEAR(out[i], 200, 6) << i;  // red
        ASSERT_NEAR(out[i + 2], 0, 6) << i;
    }
}

TEST(Capturer, PictureSizeAndPointerPlace) {
    struct tc {
        int sx, sw, sh, maxW;
        int w, h;
        int px, x;  // pointer at screen x px is drawn at picture x
    };
    // Worked: 3840×1080 capped at 2560 gives height 1080 × 2560 / 3840 = 720, and a pointer at
    // 1920 lands at 1920 × 2560 / 3840 = 1280; with origin -1280 a pointer at 0 is 1280 into the
    // desktop and lands at 1280 × 2560 / 3200 = 1024; 2561×1441 gives 1441 × 2560 / 2561 = 1440,
    // where dividing first would give 0. maxW 0 leaves the size unscaled.
    const std::vector<tc> cases = {
        // clang-format off
        {0, 3840, 1080, 2560, 2560, 720, 1920, 1280},
        {0, 1920, 1080, 2560, 1920, 1080, 100, 100},  // narrower than the limit: unscaled
        {0, 1920, 1080, 0, 1920, 1080, 1919, 1919},   // no limit
        {-1280, 3200, 1024, 0, 3200, 1024, -1280, 0}, // a monitor left of the primary one
        {-1280, 3200, 1024, 2560, 2560, 819, 0, 1024},
        {0, 2561, 1441, 2560, 2560, 1440, 2560, 2559},  // multiplication before division
        // clang-format on
    };
    for (const tc& c : cases) {
        // grab and free are stubbed so a capturer can hold fixed geometry without a real screen.
        struct fixed : capturer {
            bool grab(bool) override { return true; }
            void free() override {}
        } cap;
        cap.sx = c.sx, cap.sw = c.sw, cap.sh = c.sh;
        pictureSize(c.sw, c.sh, c.maxW, cap.w, cap.h);
        EXPECT_EQ(std::make_pair(cap.w, cap.h), std::make_pair(c.w, c.h))
            << c.sw << "x" << c.sh << " max " << c.maxW;
        int x = -1, y = -1;
        pointerAt(cap, c.px, 0, x, y);
        EXPECT_EQ(x, c.x) << c.sw << " px " << c.px;
    }
}

TEST(Capturer, GeometryFallsBackToThePrimaryScreen) {
    struct tc {
        desktopMetrics d;
        int maxW;
        int sx, sy, sw, sh, w, h;
    };
    // The first four metrics are the virtual desktop's origin and size (vw, vh), the last two the
    // primary screen's. A virtual width of 0 or a height of -1 makes the capture use origin 0, 0
    // at the primary 1920×1080, which is then scaled as usual: 1920 capped at 1280 gives 1280×720.
    const std::vector<tc> cases = {
        // clang-format off
        {{-1280, -200, 3200, 1280, 1920, 1080}, 0, -1280, -200, 3200, 1280, 3200, 1280},
        {{0, 0, 3840, 1080, 1920, 1080}, 2560, 0, 0, 3840, 1080, 2560, 720},
        {{-1280, 0, 0, 1024, 1920, 1080}, 0, 0, 0, 1920, 1080, 1920, 1080},    // no virtual width
        {{0, 0, 3840, -1, 1920, 1080}, 1280, 0, 0, 1920, 1080, 1280, 720},     // negative height
        // clang-format on
    };
    for (const tc& c : cases) {
        struct fixed : capturer {
            bool grab(bool) override { return true; }
            void free() override {}
        } cap;
        captureGeometry(c.d, c.maxW, cap);
        EXPECT_EQ((std::vector<int>{cap.sx, cap.sy, cap.sw, cap.sh, cap.w, cap.h}),
                  (std::vector<int>{c.sx, c.sy, c.sw, c.sh, c.w, c.h}))
            << c.d.vw << "x" << c.d.vh;
    }
}
