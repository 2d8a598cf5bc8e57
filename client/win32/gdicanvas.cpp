#include "gdicanvas.h"

#include <mutex>
#include <unordered_map>

#include "client/gfx.h"
#include "winkit.h"

namespace vorlek {
namespace {

HFONT fonts[5];

std::mutex brushMu;
std::unordered_map<uint32_t, HBRUSH> brushCache;  // guarded by brushMu

// Header of a top-down 32-bit buffer, with room for the three colour masks.
struct bitmapInfo {
    BITMAPINFOHEADER bitmapInfoHeader;
    DWORD Colors[3];
};

// Text of the current call, in a buffer reused by every call of the thread.
const wchar_t* wideText(const std::string& s, int& n) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    thread_local std::u16string buf;
    toUtf16(s, buf);
    n = static_cast<int>(buf.size());
    return reinterpret_cast<const wchar_t*>(buf.c_str());
}

}  // namespace

HFONT makeFont(int px, int weight) {
    return CreateFontW(-dp(px), 0, 0, 0, weight, FALSE, FALSE, FALSE, 1, 0, 0, 5, 0, L"Segoe UI");
}

void initFonts() {
    fonts[static_cast<int>(fontID::body)] = makeFont(15, 400);
    fonts[static_cast<int>(fontID::bold)] = makeFont(14, 600);
    fonts[static_cast<int>(fontID::small)] = makeFont(12, 400);
    fonts[static_cast<int>(fontID::title)] = makeFont(22, 700);
    fonts[static_cast<int>(fontID::btn)] = makeFont(14, 600);
}

HFONT fontHandle(fontID f) { return fonts[static_cast<int>(f)]; }

HBRUSH brush(uint32_t col) {
    std::lock_guard lk(brushMu);
    HBRUSH& b = brushCache[col];
    if (!b) b = CreateSolidBrush(col);
    return b;
}

void fillRect(HDC dc, int x, int y, int w, int h, uint32_t col) {
    RECT r{x, y, x + w, y + h};
    FillRect(dc, &r, brush(col));
}

void roundRect(HDC dc, int x, int y, int w, int h, int rad, uint32_t fill) {
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, brush(fill));
    RoundRect(dc, x, y, x + w + 1, y + h + 1, rad, rad);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
}

void roundRectLine(HDC dc, int x, int y, int w, int h, int rad, uint32_t fill, uint32_t line) {
    roundRect(dc, x, y, w, h, rad, line);
    roundRect(dc, x + 1, y + 1, w - 2, h - 2, rad, fill);
}

void circle(HDC dc, int x, int y, int d, uint32_t fill) {
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, brush(fill));
    Ellipse(dc, x, y, x + d + 1, y + d + 1);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
}

void text(HDC dc, const std::string& s, int x, int y, int w, int h, HFONT font, uint32_t col, uint32_t flags) {
    if (s.empty()) return;
    int n = 0;
    const wchar_t* ws = wideText(s, n);
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, col);
    SetBkMode(dc, TRANSPARENT);
    RECT r{x, y, x + w, y + h};
    DrawTextW(dc, ws, n, &r, flags | DT_NOPREFIX);
    SelectObject(dc, old);
}

textSize measure(HDC dc, const std::string& s, HFONT font, int width) {
    if (s.empty()) return {};
    int n = 0;
    const wchar_t* ws = wideText(s, n);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, width, 0};
    DrawTextW(dc, ws, n, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    SelectObject(dc, old);
    return {static_cast<int>(r.right), static_cast<int>(r.bottom)};
}

void blitBGRA(HDC dc, const uint8_t* px, int sw, int sh, int sx, int sy, int sw2, int sh2, int dx, int dy, int dw,
              int dh) {
    if (!px) return;
    bitmapInfo bi{};
    bi.bitmapInfoHeader.biSize = 40;
    bi.bitmapInfoHeader.biWidth = sw;
    bi.bitmapInfoHeader.biHeight = -sh;  // rows run top-down
    bi.bitmapInfoHeader.biPlanes = 1;
    bi.bitmapInfoHeader.biBitCount = 32;
    bi.bitmapInfoHeader.biCompression = BI_RGB;
    if (sw2 == dw && sh2 == dh) {
        SetStretchBltMode(dc, COLORONCOLOR);
    } else {
        SetStretchBltMode(dc, HALFTONE);
        // HALFTONE leaves the brush origin undefined until it is set again.
        SetBrushOrgEx(dc, 0, 0, nullptr);
    }
    StretchDIBits(dc, dx, dy, dw, dh, sx, sy, sw2, sh2, px, reinterpret_cast<const BITMAPINFO*>(&bi),
                  DIB_RGB_COLORS, SRCCOPY);
}

buffer beginBuffer(HDC screen, int w, int h) {
    buffer b;
    b.w = w > 0 ? w : 1;
    b.h = h > 0 ? h : 1;
    b.dc = CreateCompatibleDC(screen);
    b.bmp = CreateCompatibleBitmap(screen, b.w, b.h);
    b.old = SelectObject(b.dc, b.bmp);
    return b;
}

void buffer::flush(HDC screen) {
    BitBlt(screen, 0, 0, w, h, dc, 0, 0, SRCCOPY);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    dc = nullptr;
    bmp = nullptr;
}

void gdiCanvas::fillRect(int x, int y, int w, int h, uint32_t col) { vorlek::fillRect(dc_, x, y, w, h, col); }
void gdiCanvas::roundRect(int x, int y, int w, int h, int rad, uint32_t fill) {
    vorlek::roundRect(dc_, x, y, w, h, rad, fill);
}
void gdiCanvas::roundRectLine(int x, int y, int w, int h, int rad, uint32_t fill, uint32_t line) {
    vorlek::roundRectLine(dc_, x, y, w, h, rad, fill, line);
}
void gdiCanvas::circle(int x, int y, int d, uint32_t fill) { vorlek::circle(dc_, x, y, d, fill); }
void gdiCanvas::text(const std::string& s, int x, int y, int w, int h, fontID font, uint32_t col, uint32_t flags) {
    vorlek::text(dc_, s, x, y, w, h, fontHandle(font), col, flags);
}
textSize gdiCanvas::measure(const std::string& s, fontID font, int width) {
    return vorlek::measure(dc_, s, fontHandle(font), width);
}
void gdiCanvas::blitBGRA(const uint8_t* px, int sw, int sh, int sx, int sy, int sw2, int sh2, int dx, int dy,
                         int dw, int dh) {
    vorlek::blitBGRA(dc_, px, sw, sh, sx, sy, sw2, sh2, dx, dy, dw, dh);
}

void paintBuffered(HWND w, const std::function<void(Canvas&, int w, int h)>& paint) {
    PAINTSTRUCT ps;
    HDC screen = BeginPaint(w, &ps);
    RECT r = clientRect(w);
    buffer b = beginBuffer(screen, r.right - r.left, r.bottom - r.top);
    gdiCanvas c(b.dc);
    paint(c, b.w, b.h);
    b.flush(screen);
    EndPaint(w, &ps);
}

}  // namespace vorlek
