#pragma once
// Timing points of remote-help frames, for measuring a session end to end
// between two PCs: when the screen copy of a frame began and when the
// viewer first showed it. Empty in the product; a test build installs them.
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
};
extern rcTraceHooks rcTrace;  // set before any session starts

}  // namespace vorlek
