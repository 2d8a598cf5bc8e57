#pragma once
// Checks an uploaded picture by decoding it whole: only PNG and JPEG files
// that decode without a warning, hold nothing after their end and little
// besides their pixels, are stored, so every client can show what it
// fetches and nothing rides along. A check's memory and time are bounded
// before it starts, and it stops as soon as its sender is gone.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stream/error.h"

namespace vorlek::home {

struct ImageInfo {
    std::string format;  // "png" or "jpeg"
    int64_t w = 0;
    int64_t h = 0;
};

// Larger pictures are refused rather than decoded: 40 megapixels takes any
// real screenshot (an 8K screen is 33) and bounds what every client decodes.
inline constexpr int64_t maxPixels = 40'000'000;
// Bytes outside the pixel data: headers, tables, palettes, ancillary PNG
// chunks, APPn and COM segments. Our client writes a few hundred.
inline constexpr size_t maxExtraBytes = 64 << 10;
// Scans of a JPEG: a progressive one has about ten; each scan is a pass
// over the whole picture.
inline constexpr int maxScans = 32;
// What a check may cost: CPU per 10 megapixels (with a floor for small
// pictures), memory per pixel beyond a small fixed part.
inline constexpr double checkSecondsPer10Mpx = 1.0, checkSecondsFloor = 0.25;
inline constexpr int64_t checkBytesPerPixel = 6, checkBytesFixed = 8 << 20;

// True when the check should stop at once (its connection has ended).
using StopCheck = std::function<bool()>;

// The format and size from the header alone, and the layout checks that
// need no decoding (end, extra bytes, scans).
Error peekImage(const std::vector<uint8_t>& data, ImageInfo& info);
// peekImage, then a whole decode within the bounds above.
Error decodeImage(const std::vector<uint8_t>& data, ImageInfo& info, const StopCheck& stop = {});

}  // namespace vorlek::home
