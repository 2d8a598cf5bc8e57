#pragma once
// Readable rectangles in test failures.
#include <ostream>

#include "client/mainwin.h"

namespace vorlek {
inline void PrintTo(const uiRect& r, std::ostream* os) { *os << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << ")"; }
}  // namespace vorlek
