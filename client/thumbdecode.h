#pragma once
// A thumbnail straight from a PNG or JPEG file, without the full-size
// picture ever existing: JPEG through libjpeg's DCT scaling, PNG row by row
// into the box filter. Portable; any thread; never throws.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlek {

// What one decode may allocate, as the home server allows its own check: a
// few bytes per pixel beyond a small fixed part. Progressive JPEGs need
// that much: libjpeg keeps every coefficient of such a picture until its
// last scan, whatever the output size.
inline constexpr int64_t thumbBytesPerPixel = 6, thumbBytesFixed = 8 << 20;
inline int64_t thumbMemoryFor(int64_t pixels) { return pixels * thumbBytesPerPixel + thumbBytesFixed; }

struct thumbDecode {
    enum result {
        ok,       // pix holds the thumbnail
        damaged,  // not a whole, valid PNG or JPEG: cut short, corrupt, or neither
        refused,  // perhaps valid, but too costly (memory cap, more than
                  // maxDecodePixels, memory ran out) or colours libjpeg cannot
                  // convert
    };
    result r = damaged;
    std::vector<uint8_t> pix;  // w × h pixels of blue, green, red, 255
};

// The format is told by the data. memoryCap: bytes the decode may allocate,
// 0 for thumbMemoryFor the picture's pixels.
thumbDecode decodeThumb(const uint8_t* data, size_t size, int w, int h, int64_t memoryCap = 0);

}  // namespace vorlek
