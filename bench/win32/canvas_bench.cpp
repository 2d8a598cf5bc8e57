// Painting through the GDI Canvas against the same GDI calls made directly,
// under Wine: one main-window-like frame (fills, rounded boxes, outlined
// boxes, discs, labels, a measure) into an off-screen DIB, many times. The
// reference keeps its brushes in locals and converts its UTF-8 texts with
// MultiByteToWideChar, as a bare program would; the Canvas looks its brushes
// up in the cache. Prints microseconds per frame for each, the ratio (goal:
// at most 1.10), and the GDI objects the Canvas created while painting
// (goal: 0).
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cstdio>
#include <string>
#include <vector>

#include "client/gfx.h"
#include "bench_clock.h"
#include "gdicanvas.h"

using namespace vorlek;

namespace {

constexpr int W = 860, H = 620;
// Indexed with i % 10 alongside wideLabels, which holds the same texts in UTF-16, so both lists
// must stay in the same order.
const char* labels[] = {"Envoyer",           "Besoin d'aide", "Capture d'écran", "Salon commun", "Mamie",
                        "Changer de surnom", "+ groupe",      "14:32",           "Aujourd'hui",  "Papi & Mamie"};
const wchar_t* wideLabels[] = {
    L"Envoyer",  L"Besoin d'aide", L"Capture d'\u00e9cran", L"Salon commun", L"Mamie", L"Changer de surnom",
    L"+ groupe", L"14:32",         L"Aujourd'hui",          L"Papi & Mamie"};
// Eight colours indexed with i % 8; main builds the bare brushes from this same array, so both
// paths paint identical colours.
const uint32_t colours[] = {colPaper, colSide, colSideLo, colAccent, colBtn, colLine, colWhite, colGreen};

// Draws the whole benchmark frame through the Canvas; the bare struct below repeats each shape
// with the same coordinates, so the two timings compare the same work.
void frameCanvas(Canvas& c) {
    c.fillRect(0, 0, W, H, colPaper);
    c.fillRect(0, 0, 206, H, colSide);
    for (int i = 0; i < 12; i++) c.fillRect(0, 60 + 34 * i, 206, 34, colours[i % 8]);
    for (int i = 0; i < 10; i++) c.roundRect(220 + 40 * i, 100, 36, 30, 8, colours[i % 8]);
    // One outlined box per call; the bare path draws it as a line-coloured box with a white box
    // one pixel inside it.
    for (int i = 0; i < 4; i++) c.roundRectLine(220, 150 + 70 * i, 500, 60, 12, colWhite, colLine);
    for (int i = 0; i < 8; i++) c.circle(16, 70 + 34 * i, 8, colours[i % 8]);
    for (int i = 0; i < 20; i++)
        c.text(labels[i % 10], 230 + (i % 4) * 120, 440 + (i / 4) * 20, 110, 20, fontID::btn, colInk,
               textFlags::centredBoth);
    c.measure("Un message un peu long qui passe sur deux lignes dans la bulle", fontID::body, 300);
}

// The same calls, each made directly.
struct bare {
    // The buffer's DC, shared with the Canvas; each drawing method selects into it and restores
    // the previous objects before returning.
    HDC dc;
    HBRUSH brushes[8];
    HBRUSH paper, side, white, line;
    HFONT btn, body;

    void fill(int x, int y, int w, int h, HBRUSH b) {
        RECT r{x, y, x + w, y + h};
        FillRect(dc, &r, b);
    }
    // The null pen leaves only the brush fill, and the extra pixel on the right and bottom makes
    // that fill cover the full w by h, as GDI shapes drawn without a pen come out one pixel short.
    void round(int x, int y, int w, int h, int rad, HBRUSH b) {
        HGDIOBJ p = SelectObject(dc, GetStockObject(NULL_PEN));
        HGDIOBJ o = SelectObject(dc, b);
        RoundRect(dc, x, y, x + w + 1, y + h + 1, rad, rad);
        SelectObject(dc, p);
        SelectObject(dc, o);
    }
    void disc(int x, int y, int d, HBRUSH b) {
        HGDIOBJ p = SelectObject(dc, GetStockObject(NULL_PEN));
        HGDIOBJ o = SelectObject(dc, b);
        Ellipse(dc, x, y, x + d + 1, y + d + 1);
        SelectObject(dc, p);
        SelectObject(dc, o);
    }
    // Colour and transparent background are set on every call, so each label pays the same state
    // changes. DT_NOPREFIX keeps the '&' in "Papi & Mamie" as text instead of an underline marker.
    void label(const wchar_t* s, int x, int y, int w, int h) {
        HGDIOBJ o = SelectObject(dc, btn);
        SetTextColor(dc, colInk);
        SetBkMode(dc, TRANSPARENT);
        RECT r{x, y, x + w, y + h};
        DrawTextW(dc, s, static_cast<int>(wcslen(s)), &r, textFlags::centredBoth | DT_NOPREFIX);
        SelectObject(dc, o);
    }
    // DT_CALCRECT only computes the wrapped height into r without drawing; the result is
    // discarded, so only the measuring cost is timed.
    void measure(const wchar_t* s, int width) {
        HGDIOBJ o = SelectObject(dc, body);
        RECT r{0, 0, width, 0};
        DrawTextW(dc, s, static_cast<int>(wcslen(s)), &r,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
        SelectObject(dc, o);
    }
    void frame() {
        fill(0, 0, W, H, paper);
        fill(0, 0, 206, H, side);
        for (int i = 0; i < 12; i++) fill(0, 60 + 34 * i, 206, 34, brushes[i % 8]);
        for (int i = 0; i < 10; i++) round(220 + 40 * i, 100, 36, 30, 8, brushes[i % 8]);
        for (int i = 0; i < 4; i++) {
            // Line box first, then the white box inset by one pixel on each side, which leaves a
            // one-pixel outline.
            round(220, 150 + 70 * i, 500, 60, 12, line);
            round(221, 151 + 70 * i, 498, 58, 12, white);
        }
        for (int i = 0; i < 8; i++) disc(16, 70 + 34 * i, 8, brushes[i % 8]);
        for (int i = 0; i < 20; i++) label(wideLabels[i % 10], 230 + (i % 4) * 120, 440 + (i / 4) * 20, 110, 20);
        measure(L"Un message un peu long qui passe sur deux lignes dans la bulle", 300);
    }
};

// Returns microseconds per frame; for example, 200 frames in 0.1 s gives 500. GdiFlush runs before
// the clock stops so that batched GDI calls are counted in the time.
template <class F>
double perFrame(F f, int frames) {
    const double t0 = bench::now();
    for (int i = 0; i < frames; i++) f();
    GdiFlush();
    return (bench::now() - t0) / frames * 1e6;
}

}  // namespace

int main() {
    initFonts();
    HDC screen = GetDC(nullptr);
    // Both painters draw into this one off-screen bitmap, so they render the same surface.
    buffer b = beginBuffer(screen, W, H);
    gdiCanvas canvas(b.dc);

    // Aggregate order follows the field order: dc, brushes (zeroed, then filled just below),
    // paper, side, white, line, btn, body.
    bare ref{b.dc,
             {},
             CreateSolidBrush(colPaper),
             CreateSolidBrush(colSide),
             CreateSolidBrush(colWhite),
             CreateSolidBrush(colLine),
             fontHandle(fontID::btn),
             fontHandle(fontID::body)};
    for (int i = 0; i < 8; i++) ref.brushes[i] = CreateSolidBrush(colours[i]);

    // Warm-up: the Canvas's brushes are made here, once.
    frameCanvas(canvas);
    ref.frame();
    // Taken after the warm-up, so brushes the Canvas caches on its first frame are not counted;
    // the bare painter creates nothing after its setup.
    DWORD objectsBefore = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);

    // An odd round count lets median pick a true middle value: element 4 of 9.
    const int frames = 200, rounds = 9;
    std::vector<double> viaCanvas, direct;
    for (int r = 0; r < rounds; r++) {  // interleaved, so a busy moment hits both sides
        viaCanvas.push_back(perFrame([&] { frameCanvas(canvas); }, frames));
        direct.push_back(perFrame([&] { ref.frame(); }, frames));
    }
    DWORD objectsAfter = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    double c = bench::median(viaCanvas), d = bench::median(direct);
    std::printf(
        "canvas_bench: %d frames x %d rounds, each 22 fills, 18 rounded boxes, 8 discs, 20 labels, 1 measure\n",
        frames, rounds);
    std::printf("  GDI Canvas   %8.1f us/frame (median)\n", c);
    std::printf("  bare GDI     %8.1f us/frame (median)\n", d);
    // A ratio above 1 means painting through the Canvas is slower than direct GDI.
    std::printf("  ratio canvas/bare: %.3f (goal <= 1.10)\n", c / d);
    std::printf("  GDI objects created while painting through the Canvas: %ld (goal 0)\n",
                static_cast<long>(objectsAfter) - static_cast<long>(objectsBefore));
    // Copies the last painted frame to the screen, then returns the screen DC.
    b.flush(screen);
    ReleaseDC(nullptr, screen);
    return 0;
}
