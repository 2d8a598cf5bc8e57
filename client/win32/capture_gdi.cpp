// The screen capturer on GDI: one DIB section per capturer, the screen copied
// straight into it (layered windows included), the pointer drawn on top.
#include "remote_win.h"
#include "winkit.h"

namespace vorlek {

namespace {

constexpr DWORD captureRop = SRCCOPY | CAPTUREBLT;  // 0x40CC0020

class gdiCapturer final : public capturer {
public:
    ~gdiCapturer() override { free(); }

    bool open(int maxW) {
        desktopMetrics d;
        d.vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
        d.vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
        d.vw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
        d.vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        d.primaryW = GetSystemMetrics(SM_CXSCREEN);
        d.primaryH = GetSystemMetrics(SM_CYSCREEN);
        captureGeometry(d, maxW, *this);
        if (w <= 0 || h <= 0) return false;
        sdc_ = GetDC(nullptr);
        mdc_ = sdc_ ? CreateCompatibleDC(sdc_) : nullptr;
        if (!mdc_) return false;
        const BITMAPINFO bi = topDownBitmap(w, h);
        void* bits = nullptr;
        dib_ = CreateDIBSection(sdc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!dib_ || !bits) return false;
        old_ = SelectObject(mdc_, dib_);
        pix = static_cast<uint8_t*>(bits);
        return true;
    }

    bool grab(bool withCursor) override {
        if (!mdc_) return false;
        BOOL ok;
        if (w == sw) {
            ok = BitBlt(mdc_, 0, 0, w, h, sdc_, sx, sy, captureRop);
        } else {
            SetStretchBltMode(mdc_, HALFTONE);
            SetBrushOrgEx(mdc_, 0, 0, nullptr);
            ok = StretchBlt(mdc_, 0, 0, w, h, sdc_, sx, sy, sw, sh, captureRop);
        }
        if (!ok) return false;
        if (withCursor) drawPointer();
        GdiFlush();
        return true;
    }

    void free() override {
        if (mdc_ && old_) SelectObject(mdc_, old_);
        if (dib_) DeleteObject(dib_);
        if (mdc_) DeleteDC(mdc_);
        if (sdc_) ReleaseDC(nullptr, sdc_);
        sdc_ = mdc_ = nullptr;
        dib_ = nullptr;
        old_ = nullptr;
        pix = nullptr;
        sx = sy = sw = sh = w = h = 0;
    }

private:
    // At its top-left corner and natural size: the hot spot is not
    // subtracted and a scaled picture gets a full-size pointer.
    void drawPointer() {
        CURSORINFO ci{};
        ci.cbSize = sizeof ci;
        if (!GetCursorInfo(&ci) || !(ci.flags & CURSOR_SHOWING) || !ci.hCursor) return;
        int x = 0, y = 0;
        pointerAt(*this, ci.ptScreenPos.x, ci.ptScreenPos.y, x, y);
        DrawIconEx(mdc_, x, y, ci.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
    }

    HDC sdc_ = nullptr;
    HDC mdc_ = nullptr;
    HBITMAP dib_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

static_assert(sizeof(CURSORINFO) == 24, "the pointer query takes a 24-byte structure");

}  // namespace

std::unique_ptr<capturer> newGdiCapturer(int maxW) {
    auto c = std::make_unique<gdiCapturer>();
    if (!c->open(maxW)) return nullptr;  // the destructor freed what was made
    return c;
}

}  // namespace vorlek
