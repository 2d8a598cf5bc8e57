#pragma once
// Checks an uploaded picture by decoding it whole: only PNG and JPEG files
// that decode are stored, so every client can show what it fetches.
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

// Larger pictures are refused rather than decoded (about 100 megapixels).
inline constexpr int64_t maxPixels = 100'000'000;

Error decodeImage(const std::vector<uint8_t>& data, ImageInfo& info);

}  // namespace vorlek::home
