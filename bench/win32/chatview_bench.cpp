// The transcript benchmark under Wine: text measured and the window painted
// by the GDI Canvas, into an off-screen bitmap the size of the transcript.
// The figures and their goals (with the 300 thumbnails blitted by
// StretchDIBits): bench/chatview_bench.h.
#include <windows.h>

#include "bench/chatview_bench.h"
#include "gdicanvas.h"

int main() {
    vorlek::initFonts();
    HDC screen = GetDC(nullptr);
    vorlek::buffer b = vorlek::beginBuffer(screen, 640, 700);
    vorlek::gdiCanvas canvas(b.dc);
    vorlek::bench::runChatBench(canvas, canvas, "GDI");
    vorlek::bench::runThumbBench(canvas, canvas, 15);
    b.flush(screen);
    ReleaseDC(nullptr, screen);
    return 0;
}
