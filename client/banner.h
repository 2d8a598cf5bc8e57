#pragma once
// The red banner shown on the controlled PC for the whole hosted session:
// its place, its painting and its stop rule. The window itself ("VorlekBanner",
// always on top, never activated) lives in client/win32/ and calls these.
#include <cstdint>
#include <string>

#include "client/canvas.h"

namespace vorlek {

// What the banner says; set by hostStart before the banner opens. UI thread.
extern std::string bannerText;

struct bannerBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const bannerBox&) const = default;
};
// Where the banner goes: dp(420) × dp(40), centred at the top of a primary
// screen screenW pixels wide.
bannerBox bannerPlace(int screenW);

// Paints the banner's client area of cw × ch: the red ground, bannerText cut
// with an ellipsis before the button, and the white "Arrêter" button.
void paintBanner(Canvas& c, int cw, int ch);

// A release of the left button at client x (the message's signed 16-bit x)
// stops the session when x lies right of cw − dp(110).
bool bannerStops(int x, int cw);
// The banner's WM_LBUTTONUP: hostUserStop when bannerStops. UI thread.
void bannerButtonUp(int x, int cw);

}  // namespace vorlek
