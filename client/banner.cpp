#include "client/banner.h"

#include "client/gfx.h"
#include "client/host.h"

namespace vorlek {

std::string bannerText;

bannerBox bannerPlace(int screenW) {
    const int w = dp(420);
    return {(screenW - w) / 2, 0, w, dp(40)};
}

void paintBanner(Canvas& c, int cw, int ch) {
    c.fillRect(0, 0, cw, ch, colRed);
    c.text(bannerText, dp(14), 0, cw - dp(120), ch, fontID::btn, colWhite, textFlags::leftEllipsis);
    const int bw = dp(90), bx = cw - bw - dp(8), by = dp(6), bh = ch - dp(12);
    c.roundRect(bx, by, bw, bh, dp(6), colWhite);
    c.text("Arrêter", bx, by, bw, bh, fontID::btn, colRed, textFlags::centredBoth);
}

bool bannerStops(int x, int cw) { return x > cw - dp(110); }

void bannerButtonUp(int x, int cw) {
    if (bannerStops(x, cw)) hostUserStop();
}

}  // namespace vorlek
