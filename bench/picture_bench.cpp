// Pictures: the figures of the paste/snip path and of the thumbnails, each
// next to a reference measured in the same run (ratio = ours / reference
// unless said otherwise):
//   encodeImage of a 2560 x 1440 screenshot-like picture vs libpng at zlib
//   level 1 with its default (adaptive) filters, driven directly: goal at
//   least 3x faster at no more than 1.05x the size;
//   decode + scaleBGRA into a 340 x 230 box vs the decode alone, for a PNG
//   and a JPEG of the same picture: goal at most 1.15x;
//   painting a 6000-entry transcript whose 300 images have ready
//   thumbnails vs the same transcript with plain boxes: goal at most 1.1x.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include "bench/chatview_bench.h"
#include "client/imagedecode.h"
#include "client/picture.h"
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

void encodeFigures(const picture& p, const char* what) {
    Bytes ours, ref;
    paired t = pairedRuns([&] { return seconds([&] { ours = encodeImage(p); }); },
                          [&] { return seconds([&] { ref = referencePNG(p); }); }, 5);
    std::printf(
        "encodeImage, %s %dx%d: %8.1f ms %9zu bytes   reference %8.1f ms %9zu bytes\n"
        "    speed %.2fx faster (goal >= 3x), size %.3fx (goal <= 1.05x)\n",
        what, p.w, p.h, t.ours * 1e3, ours.size(), t.ref * 1e3, ref.size(), 1 / t.ratio,
        double(ours.size()) / double(ref.size()));
}

void thumbFigures(const Bytes& file, const char* what) {
    paired t = pairedRuns(
        [&] {
            return seconds([&] {
                auto img = decodeImage(file.data(), file.size());
                auto pix = scaleBGRA(*img, 340, 230);
                (void)pix;
            });
        },
        [&] { return seconds([&] { auto img = decodeImage(file.data(), file.size()); }); }, 9);
    std::printf(
        "thumbnail from a %-6s decode+scale %7.2f ms   decode alone %7.2f ms   ratio %.3fx (goal <= 1.15x)\n",
        what, t.ours * 1e3, t.ref * 1e3, t.ratio);
}

void transcriptFigures() {
    {
        std::lock_guard lk(cfgMu);
        cfg.ID = me;
    }
    dpi = 96;
    const int W = 640, H = 700;
    test::RecordingCanvas measurer;
    chatWin.clientSize = [&](int& w, int& h) {
        w = W;
        h = H;
        return true;
    };
    chatWin.measurePass = [&](const std::function<void(Canvas&)>& pass) { pass(measurer); };
    showRoom(familyRoom(6000));
    int images = 0;
    for (const chatItem& it : items) {
        if (it.c.Img.empty()) continue;
        ++images;
        auto t = std::make_shared<thumb>();
        t->w = it.iw, t->h = it.ih, t->state = thumb::ready;
        t->pix.assign(size_t(t->w) * t->h * 4, 128);
        std::lock_guard lk(thumbMu);
        thumbs[it.c.Img] = {t, it.iw, it.ih};
    }
    nullCanvas painter;
    auto paintAll = [&] {
        return seconds([&] {
            for (int y = 0; y < contentH; y += H) {
                scrollY = y;
                paintChat(painter, W, H);
            }
        });
    };
    paired t = pairedRuns(
        [&] {
            chatWin.paintThumb = paintThumb;
            return paintAll();
        },
        [&] {
            chatWin.paintThumb = nullptr;
            return paintAll();
        },
        15);
    chatWin.paintThumb = nullptr;
    std::printf(
        "painting %zu entries with %d thumbnails %7.2f ms   plain boxes %7.2f ms   ratio %.3fx (goal <= 1.1x)\n",
        items.size(), images, t.ours * 1e3, t.ref * 1e3, t.ratio);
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
    transcriptFigures();
    return 0;
}
