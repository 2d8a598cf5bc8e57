#pragma once
// The red banner shown on the controlled PC for the whole hosted session:
// its place, its painting, its two buttons ("Reprendre la main" or "Rendre
// la main", and "Arrêter") and their rules. The window itself ("VorlekBanner",
// always on top, never activated) lives in client/win32/ and calls these.
#include <cstdint>
#include <string>

#include "client/canvas.h"
#include "client/mainwin.h"

namespace vorlek {

inline constexpr const char* bannerTakeBack = "Reprendre la main";
inline constexpr const char* bannerGiveBack = "Rendre la main";
inline constexpr const char* bannerStop = "Arrêter";
// What the banner says of the helper: driving, or only watching.
inline std::string bannerLine(const std::string& peer, bool paused) {
    return peer + (paused ? " voit ton écran" : " contrôle ton écran");
}

// What the banner says and whether control is paused; set by the hosted
// session (hostStart, hostSetPaused). UI thread.
extern std::string bannerText;
extern bool bannerPaused;

struct bannerBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const bannerBox&) const = default;
};
// Where the banner goes: dp(520) × dp(40), centred at the top of a primary
// screen screenW pixels wide.
bannerBox bannerPlace(int screenW);

// The banner's parts in a client area of cw × ch: the text, then the pause
// button, then the stop button at the right edge.
struct bannerParts {
    uiRect text, pause, stop;
    bool operator==(const bannerParts&) const = default;
};
bannerParts bannerLayout(int cw, int ch);

// Paints the banner's client area of cw × ch: the red ground, bannerText cut
// with an ellipsis before the buttons, the pause button (outlined; filled
// white while paused) and the white "Arrêter" button.
void paintBanner(Canvas& c, int cw, int ch);

// A release of the left button at client x (the message's signed 16-bit x)
// stops the session when x lies right of cw − dp(110).
bool bannerStops(int x, int cw);
enum class bannerHit { none, pause, stop };
bannerHit bannerHitAt(int x, int y, int cw, int ch);
// The banner's WM_LBUTTONUP: hostUserStop on the stop button, or pause and
// resume on the other. UI thread.
void bannerButtonUp(int x, int y, int cw, int ch);

}  // namespace vorlek
