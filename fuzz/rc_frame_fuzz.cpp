// Feeds arbitrary "rc_frame" bodies to the viewer's frame reader. The first
// four bytes choose the frame size (kept small so the fuzzer spends its time
// in the record walk and the JPEG decoder, not in allocation); every frame
// the reader accepts must leave a frame buffer of exactly w × h pixels and
// exactly one acknowledgement.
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
    Msg m;
    m.T = "rc_frame";
    m.Sess = "f";
    m.FrameID = 1;
    m.W = (data[0] << 8 | data[1]) % 600;  // 0 exercises the size check
    m.H = (data[2] << 8 | data[3]) % 600;
    viewerFrame(m, Bytes(data + 4, data + size));

    int acks = 0;
    outFrame f;
    while (popOut(f)) ++acks;
    const bool accepted = m.W > 0 && m.H > 0;
    if (acks != (accepted ? 1 : 0)) std::abort();
    std::lock_guard lk(view->mu);
    if (view->fb.size() != size_t(view->w) * size_t(view->h) * 4) std::abort();
    if (accepted && (view->w != m.W || view->h != m.H)) std::abort();
    return 0;
}
