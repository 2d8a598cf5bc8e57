#pragma once
// Memory pictures for the Windows benchmarks: 32-bit top-down DIB sections
// selected into a memory DC, as the capturer and the viewer use them.
#include <windows.h>

#include "winkit.h"

namespace vorlek::bench {

// A DIB section of w x h selected into a memory DC.
struct section {
    HDC dc;
    HBITMAP bmp;
    HGDIOBJ old;
    void* bits = nullptr;
    section(HDC screen, int w, int h) {
        const BITMAPINFO bi = topDownBitmap(w, h);
        dc = CreateCompatibleDC(screen);
        bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        old = SelectObject(dc, bmp);
    }
    ~section() {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
};

}  // namespace vorlek::bench
