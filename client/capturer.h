#pragma once
// The screen capturer seam. The Windows capturer (GDI) lives in
// client/win32/; tests and benchmarks install synthetic ones. The contract:
// one fixed top-down BGRA buffer of w × h × 4 bytes, reused by every grab;
// grab answers false when the screen could not be read (the buffer must then
// not be used); free releases everything and may be called twice.
#include <cstdint>
#include <functional>
#include <memory>

namespace vorlek {

struct capturer {
    int sx = 0, sy = 0;  // virtual desktop origin in screen pixels (may be negative)
    int sw = 0, sh = 0;  // virtual desktop size in screen pixels
    int w = 0, h = 0;    // picture size (sw, sh unless scaled down)
    uint8_t* pix = nullptr;

    virtual ~capturer() = default;
    // Copies the screen into pix, with the pointer drawn when withCursor.
    virtual bool grab(bool withCursor) = 0;
    virtual void free() = 0;
};

// Picture size for a desktop of sw × sh under a maximum width (0 or less:
// no limit); the height keeps the proportion, multiplication first.
inline void pictureSize(int sw, int sh, int maxW, int& w, int& h) {
    w = sw;
    h = sh;
    if (maxW > 0 && maxW < sw) {
        w = maxW;
        h = int(int64_t(maxW) * sh / sw);
    }
}

// The desktop as the platform measures it: the virtual desktop's origin and
// size, and the primary screen's size.
struct desktopMetrics {
    int vx = 0, vy = 0, vw = 0, vh = 0;
    int primaryW = 0, primaryH = 0;
};

// Fills c's geometry: the virtual desktop, or the primary screen at (0, 0)
// when the virtual size is not positive; then the picture size under maxW.
inline void captureGeometry(const desktopMetrics& d, int maxW, capturer& c) {
    if (d.vw > 0 && d.vh > 0) {
        c.sx = d.vx, c.sy = d.vy, c.sw = d.vw, c.sh = d.vh;
    } else {
        c.sx = c.sy = 0;
        c.sw = d.primaryW, c.sh = d.primaryH;
    }
    pictureSize(c.sw, c.sh, maxW, c.w, c.h);
}

// Where a pointer at screen position (px, py) is drawn in the picture: its
// top-left corner, not its hot spot, scaled like the picture.
inline void pointerAt(const capturer& c, int px, int py, int& x, int& y) {
    x = int(int64_t(px - c.sx) * c.w / c.sw);
    y = int(int64_t(py - c.sy) * c.h / c.sh);
}

// Makes the platform's capturer. Answers nothing when no factory is
// installed or the picture buffer cannot be made.
std::unique_ptr<capturer> newCapturer(int maxW);

// Installed once at start-up by the platform layer (tests: a synthetic one).
using capturerFactory = std::function<std::unique_ptr<capturer>(int maxW)>;
void setCapturerFactory(capturerFactory f);

}  // namespace vorlek
