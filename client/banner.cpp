/*
 * Lays out, paints and hit-tests the hosted session's banner. Painting and hit-testing each
 * recompute bannerLayout from the client size, so they always agree on where the buttons are. A
 * button release either ends the session or toggles pause through the host.
 */
#include "client/banner.h"

#include "client/gfx.h"
#include "client/host.h"

namespace vorlek {

std::string bannerText;
bool bannerPaused = false;

bannerBox bannerPlace(int screenW) {
    const int w = dp(520);
    // At dp scale 1 with screenW 1920: x = (1920 − 520) / 2 = 700.
    return {(screenW - w) / 2, 0, w, dp(40)};
}

bannerParts bannerLayout(int cw, int ch) {
    bannerParts p;
    const int by = dp(6), bh = ch - dp(12);
    p.stop = {cw - dp(8) - dp(90), by, dp(90), bh};
    // The gap keeps the pause button out of the stop rule's band.
    p.pause = {p.stop.x - dp(12) - dp(150), by, dp(150), bh};
    // For cw 520 and ch 40 at scale 1: stop.x = 422, pause.x = 260, and the text spans 14 to 252.
    p.text = {dp(14), 0, p.pause.x - dp(8) - dp(14), ch};
    return p;
}

void paintBanner(Canvas& c, int cw, int ch) {
    const bannerParts p = bannerLayout(cw, ch);
    c.fillRect(0, 0, cw, ch, colRed);
    c.text(bannerText, p.text.x, p.text.y, p.text.w, p.text.h, fontID::btn, colWhite, textFlags::leftEllipsis);
    const uiRect& q = p.pause;
    if (bannerPaused) {
        c.roundRect(q.x, q.y, q.w, q.h, dp(6), colWhite);
        c.text(bannerGiveBack, q.x, q.y, q.w, q.h, fontID::btn, colRed, textFlags::centredBoth);
    } else {
        c.roundRectLine(q.x, q.y, q.w, q.h, dp(6), colRed, colWhite);
        c.text(bannerTakeBack, q.x, q.y, q.w, q.h, fontID::btn, colWhite, textFlags::centredBoth);
    }
    const uiRect& s = p.stop;
    c.roundRect(s.x, s.y, s.w, s.h, dp(6), colWhite);
    c.text(bannerStop, s.x, s.y, s.w, s.h, fontID::btn, colRed, textFlags::centredBoth);
}

// The band starts 12 pixels left of stop.x (cw − 98). Any y qualifies.
bool bannerStops(int x, int cw) { return x > cw - dp(110); }

bannerHit bannerHitAt(int x, int y, int cw, int ch) {
    // The stop rule is tested first, so a press in its band never counts as pause.
    if (bannerStops(x, cw)) return bannerHit::stop;
    if (bannerLayout(cw, ch).pause.contains(x, y)) return bannerHit::pause;
    return bannerHit::none;
}

void bannerButtonUp(int x, int y, int cw, int ch) {
    switch (bannerHitAt(x, y, cw, ch)) {
    case bannerHit::stop: hostUserStop(); break;
    // The toggle flips the host's state, not bannerPaused.
    case bannerHit::pause: hostSetPaused(!hostPaused()); break;
    case bannerHit::none: break;
    }
}

}  // namespace vorlek
