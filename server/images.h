#pragma once
// Checks an uploaded picture by decoding it whole: only PNG and JPEG files
// that decode without a warning, and hold nothing after their end, are
// stored, so every client can show what it fetches and nothing rides along.
#include <cstdint>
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

Error decodeImage(const std::vector<uint8_t>& data, ImageInfo& info);

}  // namespace vorlek::home
