#pragma once
// Timing points of remote-help frames and pointer marks, for measuring a
// session end to end between two PCs: when the screen copy of a frame began
// and when the viewer first showed it; when the viewer sent a pointer move
// and when the helped PC's marker was drawn there. Empty in the product; a
// test build installs them.
#include <cstdint>
#include <functional>

#include "stream/clock.h"

namespace vorlek {

struct rcTraceHooks {
    // Capture task, just before frame fid is sent; sinceCopy is the time
    // since its screen copy began.
    std::function<void(int64_t fid, Clock::duration sinceCopy)> sent;
    // UI thread, once a paint that shows frame fid (or a later one) is on
    // the screen.
    std::function<void(int64_t fid)> shown;
    // Viewer's UI thread: a pointer move to normalised (x, y) was sent.
    std::function<void(int32_t x, int32_t y)> moved;
    // Helped PC's UI thread: the marker is drawn at the helper's (x, y).
    std::function<void(int32_t x, int32_t y)> pointed;
};
extern rcTraceHooks rcTrace;  // set before any session starts

}  // namespace vorlek
