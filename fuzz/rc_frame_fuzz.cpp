// Feeds arbitrary "rc_frame" bodies to the viewer's frame reader. The first
// four bytes choose the frame size: each side up to one past the largest
// accepted (so the size check is reached too), with the area held to 4
// Mpixels so that one input never allocates more than 16 MiB of frame
// buffer. Wide and tall frames let records reach the declared-area bound,
// the whole-frame swap and the pictures placed past the frame's edge. Every
// frame the reader accepts must leave a frame buffer of exactly w × h pixels
// and exactly one acknowledgement.
#include <algorithm>
#include <cstdlib>

#include "client/net.h"
#include "client/viewer.h"

using namespace vorlek;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        setConnected(true);
        viewerOpen("f", "fuzz");
        return true;
    }();
    (void)ready;
    if (size < 4) return 0;
    constexpr int64_t maxArea = int64_t(1) << 22;
    Msg m;
    m.T = "rc_frame";
    m.Sess = "f";
    m.FrameID = 1;
    m.W = (data[0] << 8 | data[1]) % (maxFrameSide + 2);  // 0 and 16001 exercise the size check
    m.H = (data[2] << 8 | data[3]) % (maxFrameSide + 2);
    if (m.W > 0 && m.H > 0 && m.W * m.H > maxArea) m.H = std::max<int64_t>(1, maxArea / m.W);
    viewerFrame(m, Bytes(data + 4, data + size));

    int acks = 0;
    outFrame f;
    while (popOut(f)) ++acks;
    const bool accepted = m.W > 0 && m.H > 0 && m.W <= maxFrameSide && m.H <= maxFrameSide;
    if (acks != (accepted ? 1 : 0)) std::abort();
    std::lock_guard lk(view->mu);
    if (view->fb.size() != size_t(view->w) * size_t(view->h) * 4) std::abort();
    if (accepted && (view->w != m.W || view->h != m.H)) std::abort();
    return 0;
}
