/*
 * Keeps the single remote-help viewer behind viewMu and feeds it. viewerOpen creates it and asks
 * the platform layer for a window. viewerFrame, on the network thread, decodes each frame's JPEG
 * records into the frame buffer under the viewer's own mu and acknowledges the frame. viewerClose
 * drops the viewer. Callers work on a shared_ptr copy from current(), so a viewer closed mid-frame
 * lives until that call returns. The geometry methods map between client area, fitted picture, bar
 * buttons and remote coordinates 0..65535.
 */
#include "client/viewer.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "client/gfx.h"
#include "client/net.h"
#include "client/rcframe.h"
#include "proto/catalog.h"

namespace vorlek {

viewerEffects viewerShell;
std::shared_ptr<viewerS> view;
std::mutex viewMu;

const std::vector<vBtn> vButtons = {
    {"Alt+Tab", "alt+tab", 86},
    {"Touche Windows", "win", 130},
    {"Gestionnaire des tâches", "taskmgr", 180},
};

namespace {

// v.mu held.
tjhandle decoder(viewerS& v) {
    // Created on first use. If tjInitDecompress fails, dec stays empty and null is returned, so
    // decodeRecord refuses every record; the next frame tries again.
    if (!v.dec)
        if (tjhandle h = tjInitDecompress()) v.dec = std::shared_ptr<void>(h, [](void* p) { tjDestroy(p); });
    return v.dec.get();
}

int64_t clampNorm(int64_t v) { return std::clamp<int64_t>(v, 0, 65535); }

// One record into v's frame buffer (v.mu held). False when it is refused
// or does not decode; fb is then unchanged.
bool decodeRecord(viewerS& v, tjhandle tj, const rcRecord& r) {
    int pw = 0, ph = 0, sub = 0, cs = 0;
    // The header first: a picture larger than the frame, or larger than its
    // bytes can describe, is refused before anything is allocated.
    if (!tj || r.n == 0 || tjDecompressHeader3(tj, r.jpeg, (unsigned long)r.n, &pw, &ph, &sub, &cs) != 0 ||
        pw > v.w || ph > v.h || !plausibleJpegArea(pw, ph, r.n))
        return false;
    // Bytes of one decoded BGRA picture of pw × ph.
    const size_t need = size_t(pw) * size_t(ph) * 4;
    // Only a record at (0, 0) that covers the full frame can replace fb by swapping.
    const bool whole = r.x == 0 && r.y == 0 && pw == v.w && ph == v.h;
    try {
        // A whole frame must leave scratch at exactly fb's size for the swap.
        if (whole ? v.scratch.size() != need : v.scratch.size() < need) v.scratch.resize(need);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (tjDecompress2(tj, r.jpeg, (unsigned long)r.n, v.scratch.data(), pw, pw * 4, ph, TJPF_BGRA,
                      TJFLAG_FASTDCT) != 0)
        return false;
    // The old fb ends up in scratch, already the right size for the next whole frame.
    if (whole) v.fb.swap(v.scratch);
    else v.blit(v.scratch.data(), pw, ph, int(r.x), int(r.y));
    return true;
}

std::shared_ptr<viewerS> current() {
    std::lock_guard lk(viewMu);
    return view;
}

}  // namespace

void viewerS::blit(const uint8_t* pic, int pw, int ph, int ox, int oy) {
    if (ox >= w || oy >= h || ox < 0 || oy < 0) return;
    // Clips to the frame: with w = 1920, ox = 1800 and pw = 200, each row copies 120 pixels while
    // the source advances by pw × 4 bytes.
    const int cw = std::min(pw, w - ox), ch = std::min(ph, h - oy);
    for (int r = 0; r < ch; ++r)
        std::memcpy(fb.data() + (size_t(oy + r) * size_t(w) + size_t(ox)) * 4, pic + size_t(r) * size_t(pw) * 4,
                    size_t(cw) * 4);
}

bool viewerS::layout(int clientW, int clientH) {
    const int bar = dp(vBarH);
    const int areaH = clientH - bar;
    if (w <= 0 || fb.empty()) return false;
    // Fits to the width first, then to the height. A 1920 × 1080 frame in a 1000 × 600 client with
    // a 40-pixel bar gives areaH 560; ph = 562 is too tall, so ph = 560 and pw = 995, placed at ix
    // 2, iy 40.
    int64_t pw = clientW, ph = int64_t(clientW) * h / w;
    if (ph > areaH) {
        ph = areaH;
        pw = int64_t(w) * areaH / h;
    }
    iw = int(pw);
    ih = int(ph);
    ix = (clientW - iw) / 2;
    iy = bar + (areaH - ih) / 2;
    return true;
}

bool viewerS::toRemote(int px, int py, int& x, int& y) const {
    if (iw <= 0 || ih <= 0 || px < ix || px >= ix + iw || py < iy || py >= iy + ih) return false;
    // With iw 995, the last column (offset 994) maps to 65469, not 65535.
    x = int(int64_t(px - ix) * 65535 / iw);
    y = int(int64_t(py - iy) * 65535 / ih);
    return true;
}

void viewerS::releaseAt(int px, int py, int& x, int& y) const {
    if (toRemote(px, py, x, y)) return;
    if (iw > 0 && ih > 0) {
        // A release left of or above the picture gives 0; one right of or below it gives 65535.
        x = int(clampNorm(int64_t(px - ix) * 65535 / iw));
        y = int(clampNorm(int64_t(py - iy) * 65535 / ih));
    } else {
        x = y = 0;
    }
}

barHit viewerS::barButton(int x, int y, int clientW) const {
    if (y >= dp(vBarH)) return {};
    int left = dp(vBarPad);
    for (const vBtn& b : vButtons) {
        const int right = left + dp(b.w);
        if (x >= left && x < right) return {b.combo, true};
        left = right + dp(vBarGap);
    }
    // The stop area is the rightmost 120 dp of the bar.
    if (x >= clientW - dp(120)) return {"stop", true};
    return {};
}

void viewerS::input(Msg m) const {
    if (ended) return;
    m.T = kinds::rcInput;
    m.Sess = sess;
    sendMsg(m);
}

viewerBox viewerPlace(int left, int top, int width, int height) {
    // A 1920 × 1040 work area gives 1728 × 936 at (left + 96, top + 52).
    const int w = width * 9 / 10, h = height * 9 / 10;
    return {left + (width - w) / 2, top + (height - h) / 2, w, h};
}

std::string viewerTitle(const std::string& peer) { return "Vorlek — écran de " + peer; }

std::shared_ptr<viewerS> viewerFor(uintptr_t hwnd) {
    std::shared_ptr<viewerS> v = current();
    // While hwnd is still 0 (window being created), messages of any window reach the current
    // viewer.
    if (v && v->hwnd != 0 && v->hwnd != hwnd) return nullptr;
    return v;
}

bool viewerActive() {
    std::lock_guard lk(viewMu);
    return view != nullptr;
}

void viewerOpen(const std::string& sess, const std::string& peer) {
    std::shared_ptr<viewerS> v;
    {
        std::lock_guard lk(viewMu);
        // Only one viewer at a time; opening while one exists does nothing.
        if (view) return;
        v = std::make_shared<viewerS>(sess, peer);
        view = v;
    }
    // Called outside viewMu, since window creation can dispatch messages that call viewerFor.
    if (viewerShell.openWindow) v->hwnd = viewerShell.openWindow(sess, peer);
}

void viewerClose() {
    std::shared_ptr<viewerS> v;
    {
        std::lock_guard lk(viewMu);
        v = std::move(view);
        view.reset();
    }
    // The window is destroyed after the lock is released.
    if (v && v->hwnd && viewerShell.destroyWindow) viewerShell.destroyWindow(v->hwnd);
}

void viewerNote(const std::string& s) {
    std::shared_ptr<viewerS> v = current();
    if (!v) return;
    v->note = s;
    if (v->hwnd && viewerShell.invalidate) viewerShell.invalidate(v->hwnd);
}

void viewerFrame(const Msg& m, Bytes body) {
    std::shared_ptr<viewerS> v = current();
    // Frames of another session are dropped and not acknowledged.
    if (!v || m.Sess != v->sess) return;
    // Bounds the buffer at 16000 × 16000 × 4 bytes.
    if (m.W <= 0 || m.H <= 0 || m.W > maxFrameSide || m.H > maxFrameSide) return;
    const int fw = int(m.W), fh = int(m.H);
    bool full = false;
    {
        std::lock_guard lk(v->mu);
        if (fw != v->w || fh != v->h) {
            // A hostile size must not end the process: a failed allocation
            // drops the frame and keeps the old buffer.
            try {
                Bytes nfb(size_t(fw) * size_t(fh) * 4, 0);
                v->fb.swap(nfb);
            } catch (const std::bad_alloc&) {
                return;
            }
            v->w = fw;
            v->h = fh;
            // A size change after earlier frames leaves the blank parts outside the records
            // unfilled, so the ack asks for a full frame. The very first frame does not set the
            // flag.
            full = v->got;  // the new buffer is blank
        }
        tjhandle tj = decoder(*v);
        const bool complete = forEachRecord(body.data(), body.size(), [&](const rcRecord& r) {
            if (!decodeRecord(*v, tj, r)) full = true;
        });
        // A truncated or malformed body also marks the ack full.
        if (!complete) full = true;
        v->got = true;
        v->fid = m.FrameID;
    }
    Msg ack;
    ack.T = kinds::rcAck;
    ack.Sess = v->sess;
    ack.FrameID = m.FrameID;
    ack.Full = full;
    sendMsg(ack);
    // Invalidated outside mu; the paint takes mu itself.
    if (uintptr_t hw = v->hwnd; hw && viewerShell.invalidate) viewerShell.invalidate(hw);
}

}  // namespace vorlek
