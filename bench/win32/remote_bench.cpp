// Remote help's Windows paths against the bare GDI calls they make, under
// Wine, interleaved rounds, medians:
//   - one grab of the whole screen against a bare BitBlt of the same size
//     into a DIB section (both with CAPTUREBLT and GdiFlush, without which
//     the pixels cannot be read), on a thread other than the first, as the
//     host captures; goal: speed ratio bare/grab >= 0.8;
//   - the same scaled down (HALFTONE) against a bare StretchBlt;
//   - the viewer painting a 2560 x 1440 frame fitted into 1280 x 760
//     (paintViewer through the GDI Canvas: bar, buttons and picture) against
//     a bare StretchDIBits of the picture alone; goal >= 0.9.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "dib_section.h"
#include "client/viewer.h"
#include "gdicanvas.h"
#include "remote_win.h"

using namespace vorlek;
using bench::section;

namespace {

// Rounds of f and g interleaved; prints both medians and g/f (the speed of
// f relative to g).
void compare(const char* name, const char* refName, const char* goal, int n, int rounds, auto f, auto g) {
    f();
    g();
    std::vector<double> a, b;
    for (int r = 0; r < rounds; r++) {
        a.push_back(bench::perCall(f, n) * 1e3);  // ms
        b.push_back(bench::perCall(g, n) * 1e3);
    }
    const double ma = bench::median(a), mb = bench::median(b);
    std::printf("  %-44s %8.3f ms\n  %-44s %8.3f ms\n  speed ratio %.3f (%s)\n\n", name, ma, refName, mb, mb / ma,
                goal);
}

}  // namespace

int main() {
    initFonts();
    HDC screen = GetDC(nullptr);
    const int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN), sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int sx = GetSystemMetrics(SM_XVIRTUALSCREEN), sy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    std::printf("remote_bench: screen %dx%d\n\n", sw, sh);

    // The captures run on a thread of their own, as the capture task does
    // (under Wine a screen copy on the first thread takes a slower path).
    std::thread([&] {
        {
            auto cap = newGdiCapturer(0);
            section ref(screen, sw, sh);
            compare(
                "grab (unscaled, no pointer)", "bare BitBlt + GdiFlush", "goal >= 0.8", 20, 7,
                [&] { cap->grab(false); },
                [&] {
                    BitBlt(ref.dc, 0, 0, sw, sh, screen, sx, sy, SRCCOPY | CAPTUREBLT);
                    GdiFlush();
                });
            compare(
                "grab (unscaled, pointer drawn)", "bare BitBlt + GdiFlush", "for information", 20, 7,
                [&] { cap->grab(true); },
                [&] {
                    BitBlt(ref.dc, 0, 0, sw, sh, screen, sx, sy, SRCCOPY | CAPTUREBLT);
                    GdiFlush();
                });
        }
        {
            const int maxW = sw * 3 / 4;
            auto cap = newGdiCapturer(maxW);
            section ref(screen, cap->w, cap->h);
            const int w = cap->w, h = cap->h;
            std::printf("  scaled to %dx%d\n", w, h);
            compare(
                "grab (scaled, HALFTONE, no pointer)", "bare StretchBlt + GdiFlush", "goal >= 0.8", 10, 7,
                [&] { cap->grab(false); },
                [&] {
                    SetStretchBltMode(ref.dc, HALFTONE);
                    SetBrushOrgEx(ref.dc, 0, 0, nullptr);
                    StretchBlt(ref.dc, 0, 0, w, h, screen, sx, sy, sw, sh, SRCCOPY | CAPTUREBLT);
                    GdiFlush();
                });
        }
    }).join();
    {
        const int fw = 2560, fh = 1440, cw = 1280, ch = 760;
        viewerS v("bench", "Mamie");
        v.w = fw;
        v.h = fh;
        v.fb.resize(size_t(fw) * fh * 4);
        for (size_t i = 0; i < v.fb.size(); i++) v.fb[i] = uint8_t((i * 2654435761u) >> 24);  // not flat
        section out(screen, cw, ch);
        gdiCanvas canvas(out.dc);
        const BITMAPINFO bi = topDownBitmap(fw, fh);
        compare(
            "paintViewer 2560x1440 into 1280x760", "bare StretchDIBits into 1280x720", "goal >= 0.9", 5, 7,
            [&] {
                paintViewer(canvas, v, cw, ch);
                GdiFlush();
            },
            [&] {
                SetStretchBltMode(out.dc, HALFTONE);
                SetBrushOrgEx(out.dc, 0, 0, nullptr);
                StretchDIBits(out.dc, 0, 40, 1280, 720, 0, 0, fw, fh, v.fb.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
                GdiFlush();
            });
        std::printf("  placement: ix %d iy %d iw %d ih %d\n", v.ix, v.iy, v.iw, v.ih);
    }
    ReleaseDC(nullptr, screen);
    return 0;
}
