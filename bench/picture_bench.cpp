// Pictures: the figures of the paste/snip path and of the thumbnails, each
// next to a reference measured in the same run (ratio = ours / reference
// unless said otherwise):
//   encodeImage vs libpng at zlib level 1 with its default (adaptive)
//   filters, driven directly, on a 2560 x 1440 screenshot-like picture and
//   on the real screenshots in docs/ (taken with `import` from Vorlek.exe
//   windows under Wine): goal at least 3x faster at no more than 1.05x the
//   size. Next to each, the floor zlib itself puts on any libpng/zlib
//   encoder: zlib level 1 deflating the already-filtered rows alone;
//   the thumbnail decoded straight into a 340 x 230 box vs a whole decode
//   alone, for a PNG and a JPEG of the same picture: goal at most 1.15x;
//   pictures made to cost their viewers (bench/hostile_thumbs.h): memory and
//   time of one thumbnail, 16 at once through the image cache and the
//   reader loop's longest pause;
//   painting a 6000-entry transcript whose 300 images have ready
//   thumbnails vs the same transcript with plain boxes: goal at most 1.1x
//   (bench/chatview_bench.h; the GDI figure: chatview_gdi_bench under Wine).
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/chatview_bench.h"
#include "bench/hostile_thumbs.h"
#include "client/imagedecode.h"
#include "client/picture.h"
#include "client/thumbdecode.h"
#include "client/thumbs.h"
#include "tests/support/recording_canvas.h"

namespace vorlek::bench {
namespace {

// Window chrome in flat colours, lines of dark "glyphs" on white, and a
// photo-like area of smooth gradients with grain.
picture screenshotLike(int w, int h) {
    picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    uint32_t seed = 12345;
    auto rnd = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* o = p.rgba.data() + (size_t(y) * w + x) * 4;
            uint8_t r, g, b;
            if (y < 40) r = 45, g = 58, b = 63;            // title bar
            else if (x < 300) r = 59, g = 74, b = 80;      // side panel
            else if (x >= 1500 && y >= 200 && y < 1100) {  // photo
                double fx = (x - 1500) / 1000.0, fy = (y - 200) / 900.0;
                int n = int(rnd() % 9) - 4;
                r = uint8_t(std::clamp(int(120 + 100 * std::sin(fx * 5) + 30 * fy * 4) + n, 0, 255));
                g = uint8_t(std::clamp(int(90 + 80 * std::cos(fy * 4 + fx)) + n, 0, 255));
                b = uint8_t(std::clamp(int(60 + 120 * fx * fy) + n, 0, 255));
            } else {  // text on white
                r = g = b = 255;
                int line = (y - 40) % 24, col = (x - 300) % 9;
                int word = ((x - 300) / 9 + (y - 40) / 24 * 7) % 13;
                if (line >= 6 && line < 18 && col < 6 && word < 10 && ((x * 31 + y * 17) % 7) < 4) r = g = b = 38;
            }
            o[0] = r, o[1] = g, o[2] = b, o[3] = 255;
        }
    return p;
}

void appendBytes(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void noFlush(png_structp) {}

// The reference: libpng at zlib level 1 with its default filter choice.
Bytes referencePNG(const picture& p) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, p.w, p.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < p.h; y++) png_write_row(png, p.rgba.data() + size_t(y) * p.w * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The rows as the encoder filters them (Up: each byte minus the one above,
// RGB, a filter-type byte first), deflated by zlib level 1 with libpng's own
// settings and nothing else: no filtering and no PNG framing is timed.
struct zlibFloor {
    double seconds;
    size_t bytes;
};
zlibFloor deflateFilteredRows(const picture& p) {
    const size_t row = size_t(p.w) * 3 + 1;
    Bytes rows(row * size_t(p.h));
    for (int y = 0; y < p.h; y++) {
        uint8_t* o = rows.data() + size_t(y) * row;
        *o++ = 2;  // Up
        const uint8_t* s = p.rgba.data() + size_t(y) * size_t(p.w) * 4;
        for (int x = 0; x < p.w; x++, s += 4)
            for (int k = 0; k < 3; k++) *o++ = uint8_t(s[k] - (y ? s[k - p.w * 4] : 0));
    }
    Bytes out(compressBound(uLong(rows.size())));
    size_t n = 0;
    double best = 1e9;
    for (int i = 0; i < 6; i++)
        best = std::min(best, seconds([&] {
                            z_stream z{};
                            deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_FILTERED);  // libpng's defaults
                            z.next_in = rows.data();
                            z.avail_in = uInt(rows.size());
                            z.next_out = out.data();
                            z.avail_out = uInt(out.size());
                            deflate(&z, Z_FINISH);
                            n = z.total_out;
                            deflateEnd(&z);
                        }));
    return {best, n};
}

struct encodeResult {
    double ours, ref;
    size_t oursBytes, refBytes;
};

encodeResult encodeFigures(const picture& p, const std::string& what) {
    Bytes ours, ref;
    paired t = pairedRuns([&] { return seconds([&] { ours = encodeImage(p); }); },
                          [&] { return seconds([&] { ref = referencePNG(p); }); }, 7);
    const double speed = 1 / t.ratio, size = double(ours.size()) / double(ref.size());
    zlibFloor floor = deflateFilteredRows(p);
    std::printf(
        "encodeImage, %s %dx%d: %7.1f ms %9zu bytes   reference %7.1f ms %9zu bytes\n"
        "    speed %.2fx faster (goal >= 3x: %s), size %.3fx (goal <= 1.05x: %s)\n"
        "    zlib level 1 alone on the filtered rows: %.1f ms, %zu bytes: no libpng/zlib encoder can beat the "
        "reference by more than %.2fx here\n",
        what.c_str(), p.w, p.h, t.ours * 1e3, ours.size(), t.ref * 1e3, ref.size(), speed,
        speed >= 3 ? "met" : "NOT met", size, size <= 1.05 ? "met" : "NOT met", floor.seconds * 1e3, floor.bytes,
        t.ref / floor.seconds);
    return {t.ours, t.ref, ours.size(), ref.size()};
}

// The full-window screenshots of docs/ (the small ones are single controls).
void realScreenshots() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(VORLEK_SOURCE_DIR) / "docs"))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::printf(
        "real screenshots: docs/*.png at least 800 pixels wide, taken with `import` from Vorlek.exe "
        "windows under Wine\n");
    encodeResult sum{};
    int n = 0;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto img = decodeImage(data.data(), data.size());
        if (!img || img->w < 800) continue;
        picture p{img->w, img->h, std::move(img->rgba)};  // opaque: premultiplying changed nothing
        encodeResult r = encodeFigures(p, "docs/" + f.filename().string());
        sum.ours += r.ours, sum.ref += r.ref, sum.oursBytes += r.oursBytes, sum.refBytes += r.refBytes;
        ++n;
    }
    if (n == 0) {
        std::printf("    no screenshot found in docs/\n");
        return;
    }
    const double speed = sum.ref / sum.ours, size = double(sum.oursBytes) / double(sum.refBytes);
    std::printf(
        "all %d real screenshots together: speed %.2fx faster (goal >= 3x: %s), size %.3fx (goal <= 1.05x: %s)\n",
        n, speed, speed >= 3 ? "met" : "NOT met", size, size <= 1.05 ? "met" : "NOT met");
}

void thumbFigures(const Bytes& file, const char* what) {
    paired t = pairedRuns([&] { return seconds([&] { decodeThumb(file.data(), file.size(), 340, 230); }); },
                          [&] { return seconds([&] { auto img = decodeImage(file.data(), file.size()); }); }, 9);
    std::printf(
        "thumbnail from a %-6s decodeThumb %7.2f ms   whole decode alone %7.2f ms   ratio %.3fx (goal <= 1.15x: "
        "%s)\n",
        what, t.ours * 1e3, t.ref * 1e3, t.ratio, t.ratio <= 1.15 ? "met" : "NOT met");
}

}  // namespace
}  // namespace vorlek::bench

int main() {
    using namespace vorlek;
    using namespace vorlek::bench;
    picture shot = screenshotLike(2560, 1440);
    encodeFigures(shot, "screenshot-like");
    thumbFigures(encodePNG(shot), "PNG");
    thumbFigures(encodeJPEG(shot, 85), "JPEG");
    realScreenshots();
    hostileFigures();
    test::RecordingCanvas measurer;
    nullCanvas painter;
    runThumbBench(measurer, painter, 201);
    return 0;
}
