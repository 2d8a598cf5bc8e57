// Painting of the viewer window onto a Canvas.
#include <mutex>

#include "client/gfx.h"
#include "client/rctrace.h"
#include "client/viewer.h"

namespace vorlek {

namespace {
constexpr uint32_t colViewerGround = rgb(0x161A1C);
}

void paintViewer(Canvas& c, viewerS& v, int cw, int ch) {
    // The buttons sit 6 dp below the bar's top and are 12 dp shorter than the bar.
    const int bar = dp(vBarH), top = dp(6), bh = bar - dp(12), rad = dp(6);
    c.fillRect(0, 0, cw, ch, colViewerGround);
    c.fillRect(0, 0, cw, bar, colSide);
    int x = dp(vBarPad);
    for (const vBtn& b : vButtons) {
        c.roundRect(x, top, dp(b.w), bh, rad, colSideLo);
        c.text(b.label, x, top, dp(b.w), bh, fontID::btn, colSideTxt, textFlags::centredBoth);
        x += dp(b.w) + dp(vBarGap);
    }
    // "Terminer" is 104 dp wide and ends 10 dp from the right edge.
    const int ex = cw - dp(114), ew = dp(104);
    c.roundRect(ex, top, ew, bh, rad, colAccent);
    c.text("Terminer", ex, top, ew, bh, fontID::btn, colWhite, textFlags::centredBoth);
    {
        // One hold: a frame of another size cannot land between the
        // placement and the stretch that uses it.
        std::lock_guard lk(v.mu);
        if (v.layout(cw, ch)) {
            // The whole frame is stretched into the placement that layout just computed.
            if (v.iw > 0 && v.ih > 0) c.blitBGRA(v.fb.data(), v.w, v.h, 0, 0, v.w, v.h, v.ix, v.iy, v.iw, v.ih);
            // Set under mu, so viewerPainted reads the frame that was actually drawn.
            v.shown = v.fid;
        } else {
            c.text("Réception de l'écran de " + v.peer + "…", 0, bar, cw, ch - bar, fontID::body, colSideTxt,
                   textFlags::centredBoth);
        }
    }
    if (!v.note.empty()) {
        c.fillRect(0, bar, cw, dp(30), colAccent);
        c.text(v.note, 0, bar, cw, dp(30), fontID::small, colWhite, textFlags::centredBoth);
    }
}

void viewerPainted(viewerS& v) {
    int64_t f;
    {
        std::lock_guard lk(v.mu);
        f = v.shown;
    }
    // Each frame number is reported once, however often it is repainted.
    if (f == v.traced) return;
    v.traced = f;
    if (rcTrace.shown) rcTrace.shown(f);
}

}  // namespace vorlek
