#pragma once
// The drawing surface every window paints onto. client/win32/ implements it
// with GDI (one memory DC per paint); tests record the calls. Positions and
// sizes are device pixels already scaled with dp(); colours are Windows
// colour values (red in the low byte). A Canvas belongs to the thread that
// paints with it.
#include <cstdint>
#include <string>

namespace vorlek {

enum class fontID { body, bold, small, title, btn };

// DrawText flag sets the shell passes to text() (DT_NOPREFIX is added by the
// canvas itself).
namespace textFlags {
constexpr uint32_t singleLine = 0x20;      // composer cue text
constexpr uint32_t centred = 0x21;         // empty-room text
constexpr uint32_t left = 0x24;            // labels, names, hints
constexpr uint32_t centredBoth = 0x25;     // button labels, badges, day separators
constexpr uint32_t right = 0x26;           // "+ groupe", a time left of a bubble
constexpr uint32_t leftEllipsis = 0x8024;  // names and notices that may be too long
constexpr uint32_t wrap = 0x2010;          // message text
constexpr uint32_t wrapCentred = 0x2011;   // system lines
}  // namespace textFlags

struct textSize {
    int w = 0;
    int h = 0;
    bool operator==(const textSize& o) const { return w == o.w && h == o.h; }
};

class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void fillRect(int x, int y, int w, int h, uint32_t col) = 0;
    // Filled, no outline.
    virtual void roundRect(int x, int y, int w, int h, int rad, uint32_t fill) = 0;
    // A one-pixel outline made of two fills, so it stays one pixel at every DPI.
    virtual void roundRectLine(int x, int y, int w, int h, int rad, uint32_t fill, uint32_t line) {
        roundRect(x, y, w, h, rad, line);
        roundRect(x + 1, y + 1, w - 2, h - 2, rad, fill);
    }
    virtual void circle(int x, int y, int d, uint32_t fill) = 0;
    // An empty s draws nothing and leaves the surface's state untouched.
    virtual void text(const std::string& s, int x, int y, int w, int h, fontID font, uint32_t col,
                      uint32_t flags) = 0;
    // Size of s wrapped at width with edit-control breaking; (0, 0) for "".
    virtual textSize measure(const std::string& s, fontID font, int width) = 0;
    // Source rectangle (sx, sy, sw2, sh2) of a top-down BGRA buffer of sw x sh
    // pixels into (dx, dy, dw, dh), scaled as needed. No pixels: nothing drawn.
    virtual void blitBGRA(const uint8_t* px, int sw, int sh, int sx, int sy, int sw2, int sh2, int dx, int dy,
                          int dw, int dh) = 0;
};

}  // namespace vorlek
