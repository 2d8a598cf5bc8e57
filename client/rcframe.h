#pragma once
// Change detection and the "rc_frame" body: pure functions over BGRA pixel
// buffers (w × h × 4 bytes, top-down rows, no padding). No window system.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "stream/stream.h"

namespace vorlek {

struct pixPoint {
    int X = 0, Y = 0;
    bool operator==(const pixPoint&) const = default;
};

// Half-open: covers Min.X <= x < Max.X, Min.Y <= y < Max.Y.
struct pixRect {
    pixPoint Min, Max;
    int dx() const { return Max.X - Min.X; }
    int dy() const { return Max.Y - Min.Y; }
    bool operator==(const pixRect&) const = default;
};

inline pixRect mkRect(int x0, int y0, int x1, int y1) {
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    return pixRect{{x0, y0}, {x1, y1}};
}

constexpr int tileSize = 64;
constexpr int rcRecordHeader = 12;

// The changed area of cur against prev (same w × h), in 64 × 64 tiles, as
// runs merged downward; one whole-picture rectangle when full is set or more
// than half of the tiles changed. Empty when nothing changed.
std::vector<pixRect> dirtyRects(const uint8_t* cur, const uint8_t* prev, int w, int h, bool full);

// Quality for a frame made of these rectangles: 50 for a single rectangle of
// more than 840000 pixels, 62 otherwise.
int frameQuality(const std::vector<pixRect>& rects);

// The "rc_frame" body: per rectangle a 12-byte big-endian header (x, y,
// width, height, JPEG length) and a baseline JPEG compressed straight out of
// pix (row pitch w × 4, the fourth byte ignored). Empty result only when the
// encoder itself fails.
Bytes encodeRects(const uint8_t* pix, int w, const std::vector<pixRect>& rects);

// Baseline JPEG spends at least two bits (a DC code and an end-of-block
// code) on every 8 × 8 block of its full-resolution component, so n bytes
// cannot hold more than 256 × n pixels. The reader allows four times that,
// far above anything a baseline encoder writes, so that decoding work stays
// proportional to the bytes received whatever a header declares.
inline constexpr uint64_t maxPixelsPerJpegByte = 1024;
inline bool plausibleJpegArea(int pw, int ph, size_t n) {
    return pw > 0 && ph > 0 && uint64_t(pw) * uint64_t(ph) <= maxPixelsPerJpegByte * uint64_t(n);
}

// One record of a body as the reader sees it.
struct rcRecord {
    unsigned x = 0, y = 0;
    const uint8_t* jpeg = nullptr;
    size_t n = 0;
};

// Walks body records while 12 bytes remain; calls each(rec) for every
// complete record. Returns false when a record announced more bytes than
// remain (the walk stops there).
template <class F>
bool forEachRecord(const uint8_t* p, size_t len, F&& each) {
    size_t off = 0;
    while (len - off >= rcRecordHeader) {
        const uint8_t* r = p + off;
        rcRecord rec;
        rec.x = unsigned(r[0]) << 8 | r[1];
        rec.y = unsigned(r[2]) << 8 | r[3];
        rec.n = size_t(r[8]) << 24 | size_t(r[9]) << 16 | size_t(r[10]) << 8 | r[11];
        off += rcRecordHeader;
        if (rec.n > len - off) return false;
        rec.jpeg = r + rcRecordHeader;
        off += rec.n;
        each(rec);
    }
    return true;
}

}  // namespace vorlek
