#pragma once
// The helper's pointer as the helped PC shows it while control is paused:
// an arrow and the helper's name in the helper's name colour, and a short
// ring where the helper clicked. Geometry and painting are here; the window
// (click-through, always on top, never activated; every pixel of markerKey
// transparent) lives in client/win32/.
#include <chrono>
#include <cstdint>
#include <string>

#include "client/canvas.h"
#include "client/gfx.h"
#include "client/mainwin.h"

namespace vorlek {

inline constexpr auto markerHideAfter = std::chrono::seconds(3);  // after the helper's last move
inline constexpr auto markerRingFor = std::chrono::milliseconds(700);
// The colour the marker's window shows as transparent; nothing else in it
// is painted with it.
inline constexpr uint32_t markerKey = rgb(0xFF00FF);

struct markerParts {
    int w = 0, h = 0;        // the window
    int tipX = 0, tipY = 0;  // the arrow's tip: the pointed place
    int ring = 0;            // the ring's outer diameter, centred on the tip
    uiRect label;            // the name's box
    bool operator==(const markerParts&) const = default;
};
// For a name nameW pixels wide in the bold font.
markerParts markerLayout(int nameW);
// The whole window: transparent ground, the ring when ring, the arrow, the
// name in its box, all in colour col (the helper's name colour) and white.
void paintMarker(Canvas& c, const markerParts& p, const std::string& name, uint32_t col, bool ring);

// A normalised desktop coordinate (0..65535) to the pixel of a desktop size
// pixels long that starts at origin, as an injected click would land: 0 is
// the first pixel, 65535 the last.
int normToPixel(int32_t n, int origin, int size);

// The name colour of the member called nick (as the transcript paints it),
// from the user list; the colour of an unknown id when nobody has that name.
// UI thread.
uint32_t nickColorOf(const std::string& nick);

}  // namespace vorlek
