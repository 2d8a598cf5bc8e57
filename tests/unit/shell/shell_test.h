#pragma once
// Helpers of the shell's table tests: a DPI for one scope, readable
// rectangles in failures.
#include <ostream>

#include "client/gfx.h"
#include "client/mainwin.h"

namespace vorlek {

struct dpiGuard {
    int saved = dpi;
    explicit dpiGuard(int d) { dpi = d; }
    ~dpiGuard() { dpi = saved; }
};

inline void PrintTo(const uiRect& r, std::ostream* os) {
    *os << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << ")";
}

}  // namespace vorlek
