#pragma once
// The drawing kit on GDI: the five fonts, the brush cache, the shape and text
// primitives on a device context, the off-screen buffer of one paint, and the
// Canvas that paints through them. UI thread, except brush() (any thread).
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "client/canvas.h"

namespace vorlek {

// "Segoe UI", height -dp(px) (character height), ClearType quality.
HFONT makeFont(int px, int weight);
// Creates the five fonts once dpi is known, before the first window.
void initFonts();
HFONT fontHandle(fontID f);

// The cached solid brush of a colour; made on first use, never deleted.
HBRUSH brush(uint32_t col);

void fillRect(HDC dc, int x, int y, int w, int h, uint32_t col);
// Null pen and the corners one pixel beyond, so the fill covers exactly w x h.
void roundRect(HDC dc, int x, int y, int w, int h, int rad, uint32_t fill);
void roundRectLine(HDC dc, int x, int y, int w, int h, int rad, uint32_t fill, uint32_t line);
void circle(HDC dc, int x, int y, int d, uint32_t fill);
// DrawTextW with the caller's flags plus DT_NOPREFIX; "" makes no call.
void text(HDC dc, const std::string& s, int x, int y, int w, int h, HFONT font, uint32_t col, uint32_t flags);
textSize measure(HDC dc, const std::string& s, HFONT font, int width);
void blitBGRA(HDC dc, const uint8_t* px, int sw, int sh, int sx, int sy, int sw2, int sh2, int dx, int dy, int dw,
              int dh);

// One paint's off-screen surface. flush copies it to the screen once and
// frees it; a buffer is used once.
struct buffer {
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    int w = 1;
    int h = 1;
    void flush(HDC screen);
};
// Sizes of 0 or less become 1.
buffer beginBuffer(HDC screen, int w, int h);

// A Canvas over one device context.
class gdiCanvas : public Canvas {
public:
    explicit gdiCanvas(HDC dc) : dc_(dc) {}
    void fillRect(int x, int y, int w, int h, uint32_t col) override;
    void roundRect(int x, int y, int w, int h, int rad, uint32_t fill) override;
    void roundRectLine(int x, int y, int w, int h, int rad, uint32_t fill, uint32_t line) override;
    void circle(int x, int y, int d, uint32_t fill) override;
    void text(const std::string& s, int x, int y, int w, int h, fontID font, uint32_t col,
              uint32_t flags) override;
    textSize measure(const std::string& s, fontID font, int width) override;
    void blitBGRA(const uint8_t* px, int sw, int sh, int sx, int sy, int sw2, int sh2, int dx, int dy, int dw,
                  int dh) override;
    HDC dc() const { return dc_; }

private:
    HDC dc_;
};

// The paint of every hand-painted window: BeginPaint, the client size, one
// buffer painted whole through a Canvas, one copy, EndPaint.
void paintBuffered(HWND w, const std::function<void(Canvas&, int w, int h)>& paint);

}  // namespace vorlek
