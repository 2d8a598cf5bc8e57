// The helped PC's side of the end-to-end remote-help benchmark
// (bench/e2e/help_bench.sh), run under Wine on that PC's display:
//
//   screen_load move        a window "Mobile" of 320 x 240 that crosses the
//                           screen back and forth, 16 pixels every 33 ms,
//                           until killed; prints "ready"
//   screen_load blit N      N bare copies of the whole screen into a DIB
//                           section (BitBlt with CAPTUREBLT, GdiFlush); prints
//                           "blit_ms MEDIAN P90": the least any capture of
//                           this screen can cost here
//   screen_load rest SECS   for SECS seconds, what a host does at rest at
//                           the least: a bare copy with the pointer drawn in,
//                           a comparison with the previous copy, a 40 ms
//                           pause; prints "rest_loops N changed M"
//
// The copies run on a thread of their own, as the host's capture task does:
// under Wine a copy of the screen on a program's first thread costs some
// 25 times more.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "dib_section.h"
#include "startup.h"
#include "winkit.h"

using namespace vorlek;

namespace {

constexpr int moverW = 320, moverH = 240, moverY = 300, step = 16;
int moverX = 0, moverDir = 1;

LRESULT CALLBACK moverProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        // Stripes of several colours, so every move changes many pixels.
        for (int i = 0; i < moverW / 20; i++) {
            RECT r{i * 20, 0, i * 20 + 20, moverH};
            HBRUSH b = CreateSolidBrush(RGB(40 * i % 256, 255 - 30 * i % 256, 90 + 50 * i % 166));
            FillRect(dc, &r, b);
            DeleteObject(b);
        }
        EndPaint(w, &ps);
        return 0;
    }
    case WM_TIMER: {
        const int sw = GetSystemMetrics(SM_CXSCREEN);
        moverX += moverDir * step;
        if (moverX <= 0 || moverX + moverW >= sw) moverDir = -moverDir;
        SetWindowPos(w, nullptr, moverX, moverY, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

int runMover() {
    registerClass(L"VorlekBenchMover", moverProc, 32512, nullptr, 0);
    HWND w = createWindow(WS_EX_NOACTIVATE, L"VorlekBenchMover", "Mobile", WS_POPUP, moverX, moverY, moverW,
                          moverH, nullptr, 0);
    ShowWindow(w, SW_SHOWNOACTIVATE);
    SetTimer(w, 1, 33, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}

struct screenCopy {
    HDC screen = GetDC(nullptr);
    int sx = GetSystemMetrics(SM_XVIRTUALSCREEN), sy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN), sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    bench::section out{screen, sw, sh};
    size_t bytes() const { return size_t(sw) * size_t(sh) * 4; }
    void copy() {
        BitBlt(out.dc, 0, 0, sw, sh, screen, sx, sy, SRCCOPY | CAPTUREBLT);
        GdiFlush();
    }
};

int runBlit(int n) {
    screenCopy s;
    s.copy();
    std::vector<double> ms;
    for (int i = 0; i < n; i++) {
        const double t0 = bench::now();
        s.copy();
        ms.push_back((bench::now() - t0) * 1e3);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("blit_ms %.1f %.1f\n", bench::median(ms), ms[ms.size() * 9 / 10]);
    return 0;
}

int runRest(int seconds) {
    screenCopy s;
    std::vector<unsigned char> prev(s.bytes());
    const double end = bench::now() + seconds;
    long loops = 0, changed = 0;
    while (bench::now() < end) {
        s.copy();
        CURSORINFO ci{};
        ci.cbSize = sizeof ci;
        if (GetCursorInfo(&ci) && (ci.flags & CURSOR_SHOWING))
            DrawIconEx(s.out.dc, ci.ptScreenPos.x - s.sx, ci.ptScreenPos.y - s.sy, ci.hCursor, 0, 0, 0, nullptr,
                       DI_NORMAL);
        GdiFlush();
        if (std::memcmp(prev.data(), s.out.bits, s.bytes()) != 0) {
            std::memcpy(prev.data(), s.out.bits, s.bytes());
            changed++;
        }
        Sleep(40);
        loops++;
    }
    std::printf("rest_loops %ld changed %ld\n", loops, changed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    declareDpiAwareness();  // as the program is: copies in physical pixels
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "move" && argc == 2) return runMover();
    if ((mode == "blit" || mode == "rest") && argc == 3) {
        const int n = std::max(1, std::atoi(argv[2]));
        int rc = 0;
        std::thread([&] { rc = mode == "blit" ? runBlit(n) : runRest(n); }).join();
        return rc;
    }
    std::fprintf(stderr, "usage: screen_load move | blit N | rest SECONDS\n");
    return 2;
}
