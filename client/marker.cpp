#include "client/marker.h"

#include <algorithm>
#include <iterator>

#include "client/app.h"

namespace vorlek {

namespace {

// The arrow at 96 DPI, one character per pixel before the 1.5 × scale:
// 'o' the white outline, '#' the name colour.
constexpr const char* arrow[] = {
    "o",         "oo",        "o#o",        "o##o",        "o###o",     "o####o",   "o#####o",
    "o######o",  "o#######o", "o########o", "o#####ooooo", "o##o##o",   "o#o o##o", "oo  o##o",
    "o    o##o", "     o##o", "      o##o", "      o##o",  "       oo",
};
constexpr int arrowH = int(std::size(arrow));
constexpr int ringW = 4;  // the ring's thickness at 96 DPI

// Sprite pixels to device pixels: 1.5 × then dp.
int at(int v) { return dp(v * 3) / 2; }

}  // namespace

markerParts markerLayout(int nameW) {
    markerParts p;
    p.ring = dp(40);
    p.tipX = p.tipY = p.ring / 2 + dp(2);
    p.label = {p.tipX + dp(14), p.tipY + at(arrowH) - dp(4), nameW + dp(14), dp(22)};
    p.w = std::max(p.tipX + p.ring / 2 + dp(2), p.label.x + p.label.w);
    p.h = std::max(p.tipY + p.ring / 2 + dp(2), p.label.y + p.label.h);
    return p;
}

void paintMarker(Canvas& c, const markerParts& p, const std::string& name, uint32_t col, bool ring) {
    c.fillRect(0, 0, p.w, p.h, markerKey);
    if (ring) {
        const int r = p.ring / 2, in = p.ring - 2 * dp(ringW);
        c.circle(p.tipX - r, p.tipY - r, p.ring, col);
        c.circle(p.tipX - in / 2, p.tipY - in / 2, in, markerKey);
    }
    // One fill per run of equal pixels in a row.
    for (int row = 0; row < arrowH; ++row) {
        const std::string_view line = arrow[row];
        for (size_t i = 0; i < line.size();) {
            size_t j = i;
            while (j < line.size() && line[j] == line[i]) ++j;
            if (line[i] != ' ') {
                const int x0 = p.tipX + at(int(i)), x1 = p.tipX + at(int(j));
                const int y0 = p.tipY + at(row), y1 = p.tipY + at(row + 1);
                c.fillRect(x0, y0, x1 - x0, y1 - y0, line[i] == 'o' ? colWhite : col);
            }
            i = j;
        }
    }
    const uiRect& l = p.label;
    c.roundRectLine(l.x, l.y, l.w, l.h, dp(6), colWhite, col);
    c.text(name, l.x, l.y, l.w, l.h, fontID::bold, col, textFlags::centredBoth);
}

int normToPixel(int32_t n, int origin, int size) {
    if (size <= 1) return origin;
    // As Windows maps an absolute injected position: where a click would land.
    const int64_t v = std::clamp<int64_t>(n, 0, 65535);
    return origin + int(v * size / 65536);
}

uint32_t nickColorOf(const std::string& nick) {
    for (const User& u : users)
        if (u.Nick == nick) return nickColor(u.ID);
    return nickColor("");
}

}  // namespace vorlek
