#pragma once
// Measured text sizes kept between layouts, so that a message arriving in a
// long room measures only itself. Each entry remembers the size of its own
// text with the font and width it was measured at; the entry's text is
// fixed until its record is replaced, which forgets the size. The geometry
// stays exactly that of a layout that measures everything.
#include <string>

#include "client/canvas.h"

namespace vorlek {

struct measureMemo {
    int width = -1;  // -1: nothing measured
    fontID font = fontID::body;
    textSize size;
};

// The size of s (the entry's text) in font f wrapped at width: the memo's
// when it was taken with the same font and width, else cv.measure.
inline textSize measured(Canvas& cv, const std::string& s, fontID f, int width, measureMemo& memo) {
    if (s.empty()) return {};
    if (memo.width != width || memo.font != f) memo = {width, f, cv.measure(s, f, width)};
    return memo.size;
}

}  // namespace vorlek
