/*
 * Gives an entry's text size from its memo, measuring again only when the font or wrap width
 * changed.
 */
#include "client/chatview_measure.h"

namespace vorlek {

textSize measured(Canvas& cv, const std::string& s, fontID f, int width, measureMemo& memo) {
    if (s.empty()) return {};
    if (memo.width != width || memo.font != f) memo = {width, f, cv.measure(s, f, width)};
    return memo.size;
}

}  // namespace vorlek
