// The clipboard bitmap decoder, the encoder's format choice, the whole
// decoder, the box filter, and thumbnails decoded straight to their box (the
// same pixels as a whole decode and the box filter where no DCT step applies;
// damaged files told from costly ones; nothing thrown).
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "client/imagedecode.h"
#include "client/picture.h"
#include "client/thumbdecode.h"
#include "tests/support/hostile_pictures.h"
#include "tests/unit/host/alloc_limit.h"

namespace vorlek::testing {
namespace {

using test::jpegClaiming;
using test::makeJPEG;
using test::makePNG;
using test::pngClaiming;

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// A CF_DIB: header of hdr bytes, pixels from offset, each stored row r
// holding in pixel x the bytes (blue, green, red) = (x, r, 100 + x + r); a
// colour table of clrUsed entries claimed in the header.
Bytes dib(uint32_t hdr, int32_t w, int32_t h, int bits, uint32_t comp, size_t offset, int rows, int64_t trim = 0,
          uint32_t clrUsed = 0) {
    const size_t row = (size_t(bits) * size_t(w) / 8 + 3) / 4 * 4;
    Bytes b(offset + row * size_t(rows), 0xEE);  // a colour table read as pixels would show
    std::fill(b.begin(), b.begin() + 40, 0);
    put32(b, 0, hdr);
    put32(b, 32, clrUsed);
    put32(b, 4, uint32_t(w));
    put32(b, 8, uint32_t(h));
    b[12] = 1;
    b[14] = uint8_t(bits);
    put32(b, 16, comp);
    for (int r = 0; r < rows; r++)
        for (int x = 0; x < w && bits >= 24; x++) {
            uint8_t* p = b.data() + offset + size_t(r) * row + size_t(x) * size_t(bits / 8);
            p[0] = uint8_t(x), p[1] = uint8_t(r), p[2] = uint8_t(100 + x + r);
            if (bits == 32) p[3] = 7;  // ignored
        }
    b.resize(size_t(int64_t(b.size()) - trim));
    return b;
}

TEST(DibToRGBA, AcceptedLayouts) {
    struct tc {
        const char* name;
        uint32_t hdr;
        int32_t w, h;
        int bits;
        uint32_t comp;
        size_t offset;
        uint32_t clrUsed = 0;
    } cases[] = {
        {"24-bit bottom-up, rows padded 9 -> 12", 40, 3, 2, 24, 0, 40},
        {"24-bit top-down", 40, 3, -2, 24, 0, 40},
        {"32-bit bottom-up", 40, 3, 2, 32, 0, 40},
        {"32-bit top-down", 40, 5, -3, 32, 0, 40},
        {"bit fields after a 40-byte header", 40, 2, 2, 32, 3, 52},
        {"bit fields inside a 124-byte header", 124, 2, -2, 32, 3, 124},
        {"larger header, uncompressed", 108, 4, 1, 24, 0, 108},
        {"colour table of 2 after a 40-byte header", 40, 3, 2, 24, 0, 48, 2},
        {"masks, then a colour table of 3", 40, 2, 2, 32, 3, 64, 3},
        {"colour table after a 124-byte header", 124, 2, -2, 32, 3, 128, 1},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        const int H = c.h < 0 ? -c.h : c.h;
        auto p = dibToRGBA(dib(c.hdr, c.w, c.h, c.bits, c.comp, c.offset, H, 0, c.clrUsed));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->w, c.w);
        ASSERT_EQ(p->h, H);
        ASSERT_EQ(p->rgba.size(), size_t(c.w * H * 4));
        for (int i = 0; i < H; i++) {
            const int stored = c.h < 0 ? i : H - 1 - i;
            for (int x = 0; x < c.w; x++) {
                const uint8_t* o = p->rgba.data() + (i * c.w + x) * 4;
                ASSERT_EQ(o[0], 100 + x + stored) << i << "," << x;
                ASSERT_EQ(o[1], stored);
                ASSERT_EQ(o[2], x);
                ASSERT_EQ(o[3], 255);
            }
        }
    }
}

TEST(DibToRGBA, Refused) {
    struct tc {
        const char* name;
        Bytes data;
    } cases[] = {
        {"39 bytes", Bytes(39, 0)},
        {"16-bit", dib(40, 2, 2, 16, 0, 40, 2)},
        {"8-bit", dib(40, 4, 2, 8, 0, 40, 2)},
        {"RLE8", dib(40, 2, 2, 24, 1, 40, 2)},
        {"JPEG compression", dib(40, 2, 2, 24, 4, 40, 2)},
        {"PNG compression", dib(40, 2, 2, 32, 5, 40, 2)},
        {"width 0", dib(40, 0, 2, 24, 0, 40, 2)},
        {"negative width", dib(40, -3, 2, 24, 0, 40, 0)},
        {"width 20001", dib(40, 20001, 1, 24, 0, 40, 1)},
        {"height 0", dib(40, 2, 0, 24, 0, 40, 1)},
        {"one byte short", dib(40, 3, 2, 24, 0, 40, 2, 1)},
        {"bit fields: masks not counted", dib(40, 2, 2, 32, 3, 52, 2, 12)},
        {"colour table not counted", dib(40, 2, 2, 24, 0, 40, 2, 0, 2)},
        {"colour table of 2^32-1 entries", dib(40, 2, 2, 24, 0, 40, 2, 0, 0xFFFFFFFF)},
        // Heights whose row total overflows 32-bit arithmetic.
        {"height INT32_MIN", dib(40, 1, INT32_MIN, 32, 0, 40, 1)},
        {"height 2^31-1 x 80000-byte rows", dib(40, 20000, INT32_MAX, 32, 0, 40, 1)},
        {"height 2^30 x 4-byte rows", dib(40, 1, 1 << 30, 24, 0, 40, 2)},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(dibToRGBA(c.data));
    }
    EXPECT_FALSE(dibToRGBA(nullptr, 0));
}

TEST(DibToRGBA, Width20000IsAccepted) {
    auto p = dibToRGBA(dib(40, 20000, 1, 24, 0, 40, 1));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->w, 20000);
}

picture gradient(int w, int h) {
    picture p{w, h, {}};
    p.rgba.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* o = p.rgba.data() + (size_t(y) * w + x) * 4;
            o[0] = uint8_t(x * 7), o[1] = uint8_t(y * 5), o[2] = uint8_t(x ^ y), o[3] = 255;
        }
    return p;
}

bool isPNG(const Bytes& b) { return looksLikePNG(b.data(), b.size()); }
bool isJPEG(const Bytes& b) { return b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8; }

TEST(EncodeImage, PngBelowTheLimitJpegFromIt) {
    EXPECT_EQ(pngLimit, 4194304u);
    picture p = gradient(64, 48);
    Bytes png = encodePNG(p);
    ASSERT_TRUE(isPNG(png));
    EXPECT_EQ(encodeImage(p, png.size() + 1), png);  // one byte under the limit
    Bytes atLimit = encodeImage(p, png.size());
    EXPECT_TRUE(isJPEG(atLimit));
    EXPECT_EQ(atLimit, encodeJPEG(p, 85));

    // The PNG is lossless; the JPEG decodes to the same size.
    auto back = decodeImage(png.data(), png.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, p.rgba);
    auto j = decodeImage(atLimit.data(), atLimit.size());
    ASSERT_TRUE(j);
    EXPECT_EQ(j->w, 64);
    EXPECT_EQ(j->h, 48);
}

TEST(EncodeImage, EmptyPictureGivesNothing) { EXPECT_TRUE(encodeImage(picture{}).empty()); }

decodedImage image(int w, int h, std::vector<uint32_t> rgb) {
    decodedImage d{w, h, {}};
    for (uint32_t c : rgb) d.rgba.insert(d.rgba.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
    return d;
}

TEST(ScaleBGRA, BoxAveragesAndCopies) {
    // 4x4 -> 2x2: each target pixel averages a 2x2 block (truncating).
    decodedImage d = image(4, 4,
                           {0x000000, 0x0A0A0A, 0x640000, 0x640001,  //
                            0x141414, 0x1F1F1F, 0x640000, 0x640002,  //
                            0x0000C8, 0x0000C8, 0xFFFFFF, 0xFFFFFF,  //
                            0x0000C8, 0x0000C9, 0xFFFFFF, 0xFFFFFE});
    EXPECT_EQ(scaleBGRA(d, 2, 2), (std::vector<uint8_t>{15, 15, 15, 255, 0, 0, 100, 255,  //
                                                        200, 0, 0, 255, 254, 255, 255, 255}));
    // 1x1 -> 3x2: six copies.
    std::vector<uint8_t> six;
    for (int i = 0; i < 6; i++) six.insert(six.end(), {3, 2, 1, 255});
    EXPECT_EQ(scaleBGRA(image(1, 1, {0x010203}), 3, 2), six);
    // 3 -> 2 columns: boundaries 0-1 and 1-3.
    EXPECT_EQ(scaleBGRA(image(3, 1, {0x000010, 0x000020, 0x000031}), 2, 1),
              (std::vector<uint8_t>{0x10, 0, 0, 255, 0x28, 0, 0, 255}));
    EXPECT_TRUE(scaleBGRA(d, 0, 2).empty());
}

Bytes pngRGBA(int w, int h, const std::vector<uint8_t>& rgba) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t n = 0;
    EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &n, 0, rgba.data(), 0, nullptr));
    Bytes out(n);
    EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &n, 0, rgba.data(), 0, nullptr));
    out.resize(n);
    return out;
}

TEST(ScaleBGRA, AlphaIsPremultipliedSoTransparentIsBlack) {
    // Red fully transparent, white half transparent.
    Bytes png = pngRGBA(2, 1, {255, 0, 0, 0, 255, 255, 255, 128});
    auto d = decodeImage(png.data(), png.size());
    ASSERT_TRUE(d);
    EXPECT_EQ(scaleBGRA(*d, 2, 1), (std::vector<uint8_t>{0, 0, 0, 255, 128, 128, 128, 255}));
}

// The box filter written the plain way, pixel by pixel, as the reference
// for the optimised scaler.
std::vector<uint8_t> plainBox(const decodedImage& img, int w, int h) {
    const int64_t sw = img.w, sh = img.h;
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < h; y++) {
        int64_t y0 = y * sh / h, y1 = (y + 1) * sh / h;
        if (y1 <= y0) y1 = y0 + 1;
        for (int64_t x = 0; x < w; x++) {
            int64_t x0 = x * sw / w, x1 = (x + 1) * sw / w;
            if (x1 <= x0) x1 = x0 + 1;
            uint64_t sum[3] = {0, 0, 0};
            for (int64_t yy = y0; yy < y1; yy++)
                for (int64_t xx = x0; xx < x1; xx++)
                    for (int k = 0; k < 3; k++) sum[k] += img.rgba[size_t((yy * sw + xx) * 4 + k)];
            const uint64_t n = uint64_t((x1 - x0) * (y1 - y0));
            out.insert(out.end(), {uint8_t(sum[2] / n), uint8_t(sum[1] / n), uint8_t(sum[0] / n), 255});
        }
    }
    return out;
}

decodedImage noise(int w, int h, uint32_t seed, int floor = 0) {
    decodedImage d{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
    for (uint8_t& b : d.rgba) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(floor + int(seed >> 24) % (256 - floor));
    }
    return d;
}

TEST(ScaleBGRA, SameBytesAsThePlainBoxFilter) {
    struct {
        int sw, sh, w, h, floor;  // floor 255: every byte at its maximum, for the sums' widths
    } cases[] = {
        {3, 2, 7, 5, 0},       {1, 1, 5, 3, 0},         {50, 1, 1, 1, 0},     {1, 300, 1, 1, 0},
        {100, 80, 9, 7, 0},    {37, 23, 17, 29, 0},     {37, 23, 36, 22, 0},  {341, 231, 340, 230, 0},
        {5, 257, 3, 1, 255},   {5, 258, 3, 1, 255},     {7, 1000, 2, 2, 255}, {2000, 1, 3, 1, 255},
        {1100, 1000, 1, 1, 0}, {1100, 1000, 1, 1, 255},  // boxes past the reciprocal's exact range
    };
    for (const auto& c : cases) {
        decodedImage d = noise(c.sw, c.sh, uint32_t(c.sw * 31 + c.h), c.floor);
        EXPECT_EQ(scaleBGRA(d, c.w, c.h), plainBox(d, c.w, c.h))
            << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h << " floor " << c.floor;
    }
    // A transparent PNG, premultiplied by the decoder, then scaled.
    decodedImage rgba = noise(45, 33, 7);
    Bytes png = pngRGBA(45, 33, rgba.rgba);
    auto d = decodeImage(png.data(), png.size());
    ASSERT_TRUE(d);
    EXPECT_EQ(scaleBGRA(*d, 13, 10), plainBox(*d, 13, 10));
    EXPECT_EQ(scaleBGRA(*d, 90, 70), plainBox(*d, 90, 70));
}

TEST(DecodeImage, RefusesGarbage) {
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(decodeImage(junk, sizeof junk));
    const uint8_t text[] = "not a picture";
    EXPECT_FALSE(decodeImage(text, sizeof text));
    EXPECT_FALSE(decodeImage(nullptr, 0));
}

// Above 40 Mpixels nothing is allocated for the pixels; at the bound the
// decoder does allocate them (160 MB, refused by this binary's operator new).
TEST(DecodeImage, PicturesAbove40MpixelsAreRefusedBeforeAllocating) {
    allocLimitScope limit(64 << 20);
    struct tc {
        const char* name;
        Bytes data;
    } over[] = {{"PNG 8000 x 5001", pngClaiming(8000, 5001)},
                {"PNG 2^31-1 square", pngClaiming(0x7FFFFFFF, 0x7FFFFFFF)},
                {"JPEG 8000 x 5001", jpegClaiming(8000, 5001)},
                {"JPEG 65535 square", jpegClaiming(65535, 65535)}};
    for (const tc& c : over) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(EXPECT_FALSE(decodeImage(c.data.data(), c.data.size())));
    }
    Bytes png = pngClaiming(8000, 5000), jpg = jpegClaiming(8000, 5000);
    EXPECT_THROW(decodeImage(png.data(), png.size()), std::bad_alloc);
    EXPECT_THROW(decodeImage(jpg.data(), jpg.size()), std::bad_alloc);
}

// ---- thumbnails decoded straight to their box ----

// Colours that change everywhere, so that any misplaced row or column shows.
test::pixelFn busy(int w, int h) {
    return [w, h](int x, int y) -> uint32_t {
        return uint32_t((x * 255 / w) << 16 | (y * 255 / h) << 8 | ((x * 7 + y * 13) & 0xFF));
    };
}

std::vector<uint8_t> wholeThenBox(const Bytes& file, int w, int h) {
    auto img = decodeImage(file.data(), file.size());
    return img ? scaleBGRA(*img, w, h) : std::vector<uint8_t>{};
}

// Mean absolute difference per channel.
double meanDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// Red fully transparent, white half transparent: premultiplied, black and grey.
Bytes pngWithAlpha() { return pngRGBA(2, 1, {255, 0, 0, 0, 255, 255, 255, 128}); }

TEST(DecodeThumb, SamePixelsAsWholeDecodeThenBox) {
    struct tc {
        const char* name;
        Bytes file;
        int w, h;
    } cases[] = {
        {"PNG shrunk", makePNG(90, 70, busy(90, 70)), 13, 10},
        {"PNG enlarged", makePNG(9, 7, busy(9, 7)), 40, 30},
        {"small interlaced PNG", makePNG(45, 33, busy(45, 33), true), 13, 10},
        {"one-row interlaced PNG", makePNG(40, 1, busy(40, 1), true), 7, 3},
        {"PNG with alpha", pngWithAlpha(), 2, 1},
        // Boxes over half the picture: no DCT step, libjpeg decodes in full.
        {"baseline JPEG 4:2:0", makeJPEG(64, 48, busy(64, 48), false, true), 40, 30},
        {"progressive JPEG 4:4:4", makeJPEG(64, 48, busy(64, 48)), 33, 25},
        {"grey JPEG", encodeJPEG(picture{8, 8, std::vector<uint8_t>(256, 90)}, 85), 5, 5},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        thumbDecode d = decodeThumb(c.file.data(), c.file.size(), c.w, c.h);
        ASSERT_EQ(d.r, thumbDecode::ok);
        EXPECT_EQ(d.pix, wholeThenBox(c.file, c.w, c.h));
    }
    EXPECT_EQ(decodeThumb(pngWithAlpha().data(), pngWithAlpha().size(), 2, 1).pix,
              (std::vector<uint8_t>{0, 0, 0, 255, 128, 128, 128, 255}));
}

// Where a DCT step or the last interlace pass stands in for the whole
// picture, the thumbnail stays within a shade of the exact one. A progressive
// JPEG gives what its baseline twin gives: exactly when read to its end, and
// within a shade at 1/8, where it is read only to its first DC scan.
TEST(DecodeThumb, ScaledDecodesStayCloseToTheWholePicture) {
    const int W = 1280, H = 960;
    const auto smooth = test::gradientAround(W, H, 0xC03050);
    const Bytes baseline = makeJPEG(W, H, smooth, false), progressive = makeJPEG(W, H, smooth);
    struct tc {
        const char* name;
        const Bytes& file;
        int w, h;
    } cases[] = {{"1/8", baseline, 150, 110}, {"1/4", baseline, 300, 200}, {"1/2", baseline, 600, 470}};
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        thumbDecode d = decodeThumb(c.file.data(), c.file.size(), c.w, c.h);
        ASSERT_EQ(d.r, thumbDecode::ok);
        EXPECT_LT(meanDiff(d.pix, wholeThenBox(c.file, c.w, c.h)), 1.5);
        thumbDecode p = decodeThumb(progressive.data(), progressive.size(), c.w, c.h);
        ASSERT_EQ(p.r, thumbDecode::ok);
        if (c.w > 160) EXPECT_EQ(p.pix, d.pix);
        else EXPECT_LT(meanDiff(p.pix, d.pix), 1.0);
    }
    // Interlaced above 16 MiB: the odd rows of the last pass.
    const int side = 2100;
    const Bytes interlaced = makePNG(side, side, test::gradientAround(side, side, 0x2060A0), true);
    thumbDecode i = decodeThumb(interlaced.data(), interlaced.size(), 340, 230);
    ASSERT_EQ(i.r, thumbDecode::ok);
    EXPECT_LT(meanDiff(i.pix, wholeThenBox(interlaced, 340, 230)), 1.5);
}

// At 1/8 a progressive JPEG is read only to its first DC scan: its last
// scan cut short goes unseen there, and is found when the box needs more.
TEST(DecodeThumb, ProgressiveReadOnlyToItsDcAtAnEighth) {
    Bytes prog = makeJPEG(640, 480, busy(640, 480));
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < prog.size(); i++)
        if (prog[i] == 0xFF && prog[i + 1] == 0xDA) lastScan = i;
    ASSERT_GT(lastScan, 0u);
    prog.resize(lastScan + (prog.size() - lastScan) / 2);
    prog.insert(prog.end(), {0xFF, 0xD9});
    EXPECT_EQ(decodeThumb(prog.data(), prog.size(), 80, 60).r, thumbDecode::ok);
    EXPECT_EQ(decodeThumb(prog.data(), prog.size(), 320, 240).r, thumbDecode::damaged);

    // A script that starts on the AC before every DC arrived (each component
    // on its own, DC to the last bit) is read to its end: exactly the
    // baseline's eighth.
    const std::vector<jpeg_scan_info> script = {
        {1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}, {1, {1}, 0, 0, 0, 0},
        {1, {2}, 0, 0, 0, 0}, {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0},
    };
    const Bytes late = makeJPEG(640, 480, busy(640, 480), true, false, 90, script),
                base = makeJPEG(640, 480, busy(640, 480), false);
    thumbDecode l = decodeThumb(late.data(), late.size(), 80, 60),
                b = decodeThumb(base.data(), base.size(), 80, 60);
    ASSERT_EQ(l.r, thumbDecode::ok);
    EXPECT_EQ(l.pix, b.pix);
}

// Cut short or corrupt: damaged, so the cache drops the file and asks again.
TEST(DecodeThumb, CutAndCorruptFilesAreDamaged) {
    const Bytes png = makePNG(64, 48, busy(64, 48)), jpg = makeJPEG(64, 48, busy(64, 48), false),
                prog = makeJPEG(640, 480, busy(640, 480));
    auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); };
    Bytes badCrc = png;
    badCrc[badCrc.size() / 2] ^= 0x55;
    Bytes noisyJpeg = jpg;
    for (size_t i = jpg.size() / 2; i < jpg.size() / 2 + 40; i++) noisyJpeg[i] = uint8_t(i * 37);
    struct tc {
        const char* name;
        Bytes data;
    } cases[] = {
        {"PNG cut in half", cut(png, png.size() / 2)},
        {"PNG without its IEND", cut(png, png.size() - 12)},
        {"PNG with a flipped byte", badCrc},
        {"JPEG cut in half", cut(jpg, jpg.size() / 2)},
        {"JPEG cut in half, end marker put back",
         [&] {
             Bytes b = cut(jpg, jpg.size() / 2);
             b.insert(b.end(), {0xFF, 0xD9});
             return b;
         }()},
        {"JPEG without its end marker", cut(jpg, jpg.size() - 2)},
        {"JPEG with garbled data", noisyJpeg},
        // Read only to its DC scans, a progressive file is still checked for its end.
        {"progressive JPEG cut", cut(prog, prog.size() * 3 / 4)},
        {"neither format", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"PNG signature alone", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [w, h] : {std::pair{60, 40}, std::pair{8, 6}}) {
            thumbDecode d = decodeThumb(c.data.data(), c.data.size(), w, h);
            EXPECT_EQ(d.r, thumbDecode::damaged) << w << "x" << h;
            EXPECT_TRUE(d.pix.empty());
        }
    }
    EXPECT_EQ(decodeThumb(nullptr, 0, 10, 10).r, thumbDecode::damaged);
}

// A header claiming more than 40 Mpixels (checked before anything is
// allocated), a progressive JPEG whose coefficients exceed the cap, and an
// allocation that fails: refused, never thrown. At 1/8 neither kind of JPEG
// needs more than a few rows and its DC values.
TEST(DecodeThumb, CostlyPicturesAreRefusedNeverThrown) {
    allocLimitScope limit(4 << 20);
    const Bytes prog = makeJPEG(1024, 1024, busy(1024, 1024));
    // 1024 × 1024 × 3 components of 64 two-byte coefficients per 64 pixels:
    // 6 MiB, all kept when the box needs half the picture.
    EXPECT_EQ(decodeThumb(prog.data(), prog.size(), 500, 500, 5 << 20).r, thumbDecode::refused);
    EXPECT_EQ(decodeThumb(prog.data(), prog.size(), 500, 500, 8 << 20).r, thumbDecode::ok);
    EXPECT_EQ(decodeThumb(prog.data(), prog.size(), 100, 100, 1 << 20).r, thumbDecode::ok);
    const Bytes base = makeJPEG(1024, 1024, busy(1024, 1024), false);
    EXPECT_EQ(decodeThumb(base.data(), base.size(), 100, 100, 1 << 20).r, thumbDecode::ok)
        << "a baseline JPEG needs a few rows at a time";
    // 1100 × 1000 × 4 bytes of thumbnail: more than this binary allocates at once.
    EXPECT_EQ(decodeThumb(base.data(), base.size(), 1100, 1000).r, thumbDecode::refused);
    const Bytes png = makePNG(64, 64, busy(64, 64));
    EXPECT_EQ(decodeThumb(png.data(), png.size(), 1100, 1000).r, thumbDecode::refused);

    for (const Bytes& b : {pngClaiming(8000, 5001), pngClaiming(0x7FFFFFFF, 0x7FFFFFFF), jpegClaiming(8000, 5001)})
        EXPECT_EQ(decodeThumb(b.data(), b.size(), 60, 40).r, thumbDecode::refused);
    // Beyond libjpeg's 65500 pixels a side: not a JPEG at all.
    Bytes huge = jpegClaiming(65535, 65535);
    EXPECT_EQ(decodeThumb(huge.data(), huge.size(), 60, 40).r, thumbDecode::damaged);
}

}  // namespace
}  // namespace vorlek::testing
