#include "client/rcframe.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <memory>

namespace vorlek {

namespace {

// Appends r, or extends downward the element of the previous tile row that
// has the same left and right edges. The walk stops at the first element
// that ends above y0, so an extended element that sits before a shorter one
// can be missed; the caller's output keeps that shape on purpose.
void emit(std::vector<pixRect>& out, const pixRect& r) {
    const int y0 = r.Min.Y;
    for (size_t k = out.size(); k-- > 0;) {
        pixRect& e = out[k];
        if (e.Max.Y < y0) break;
        if (e.Max.Y == y0 && e.Min.X == r.Min.X && e.Max.X == r.Max.X) {
            e.Max.Y = r.Max.Y;
            return;
        }
    }
    out.push_back(r);
}

bool tileChanged(const uint8_t* cur, const uint8_t* prev, int w, int x0, int x1, int y0, int y1) {
    const size_t stride = size_t(w) * 4, off = size_t(x0) * 4, n = size_t(x1 - x0) * 4;
    for (int y = y0; y < y1; ++y) {
        size_t at = size_t(y) * stride + off;
        if (std::memcmp(cur + at, prev + at, n) != 0) return true;
    }
    return false;
}

struct tjCloser {
    void operator()(void* h) const { tjDestroy(h); }
};

// One compressor and one output buffer, reused across frames.
struct jpegOut {
    std::unique_ptr<void, tjCloser> tj{tjInitCompress()};
    unsigned char* buf = nullptr;
    unsigned long cap = 0;
    ~jpegOut() { tjFree(buf); }
};

void put16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

}  // namespace

std::vector<pixRect> dirtyRects(const uint8_t* cur, const uint8_t* prev, int w, int h, bool full) {
    if (full) return {mkRect(0, 0, w, h)};
    std::vector<pixRect> out;
    if (w <= 0 || h <= 0) return out;
    const int cols = (w + tileSize - 1) / tileSize, rows = (h + tileSize - 1) / tileSize;
    const size_t stride = size_t(w) * 4;
    long changed = 0;
    for (int r = 0; r < rows; ++r) {
        const int y0 = tileSize * r, y1 = std::min(h, y0 + tileSize);
        // A tile row is contiguous memory: when it is unchanged as a whole
        // (the common case) one comparison settles all of its tiles.
        if (std::memcmp(cur + size_t(y0) * stride, prev + size_t(y0) * stride, size_t(y1 - y0) * stride) == 0)
            continue;
        int run = -1;
        for (int i = 0; i < cols; ++i) {
            const int x0 = tileSize * i, x1 = std::min(w, x0 + tileSize);
            if (tileChanged(cur, prev, w, x0, x1, y0, y1)) {
                ++changed;
                if (run < 0) run = i;
            } else if (run >= 0) {
                emit(out, mkRect(tileSize * run, y0, std::min(w, tileSize * i), y1));
                run = -1;
            }
        }
        if (run >= 0) emit(out, mkRect(tileSize * run, y0, w, y1));
    }
    if (2 * changed > long(cols) * rows) return {mkRect(0, 0, w, h)};
    return out;
}

int frameQuality(const std::vector<pixRect>& rects) {
    if (rects.size() == 1 && int64_t(rects[0].dx()) * rects[0].dy() > 840000) return 50;
    return 62;
}

Bytes encodeRects(const uint8_t* pix, int w, const std::vector<pixRect>& rects) {
    // Shared by the process rather than thread_local: in the mingw build a
    // thread_local with a destructor crashed when a capture task's thread
    // ended (seen under Wine at the end of every hosted session). Only
    // capture tasks encode, one at a time but for a stopping one.
    static std::mutex mu;
    static jpegOut jo;
    std::lock_guard lk(mu);
    Bytes out;
    if (!jo.tj) return out;
    const int q = frameQuality(rects);
    const size_t stride = size_t(w) * 4;
    for (const pixRect& r : rects) {
        const uint8_t* src = pix + size_t(r.Min.Y) * stride + size_t(r.Min.X) * 4;
        // The buffer is sized for the worst case so the encoder never
        // reallocates it behind our back.
        unsigned long need = tjBufSize(r.dx(), r.dy(), TJSAMP_420);
        if (need == (unsigned long)-1) return {};
        if (need > jo.cap) {
            tjFree(jo.buf);
            jo.buf = tjAlloc(int(need));
            jo.cap = jo.buf ? need : 0;
            if (!jo.buf) return {};
        }
        unsigned long n = jo.cap;
        // Compressed straight out of the capture buffer with its pitch; the
        // fourth byte is skipped by the BGRX layout.
        if (tjCompress2(jo.tj.get(), src, r.dx(), int(stride), r.dy(), TJPF_BGRX, &jo.buf, &n, TJSAMP_420, q,
                        TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0)
            return {};
        if (out.capacity() < out.size() + rcRecordHeader + n)
            out.reserve(std::max(out.size() * 2, out.size() + rcRecordHeader + n));
        put16(out, unsigned(r.Min.X));
        put16(out, unsigned(r.Min.Y));
        put16(out, unsigned(r.dx()));
        put16(out, unsigned(r.dy()));
        put16(out, unsigned(n >> 16));
        put16(out, unsigned(n & 0xffff));
        out.insert(out.end(), jo.buf, jo.buf + n);
    }
    return out;
}

}  // namespace vorlek
