#pragma once
// Pictures coming in: a PNG or JPEG file decoded (the format told by the
// data, not the name) and shrunk or enlarged to a thumbnail. Portable; any
// thread; one TurboJPEG handle per call.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorlek {

// RGBA with the colours premultiplied by alpha, rows top first.
struct decodedImage {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

// Pictures above this many pixels are refused before any allocation (the
// home server refuses them too).
inline constexpr int64_t maxDecodePixels = 40'000'000;

// The data begins with 0x89 "PNG".
bool looksLikePNG(const uint8_t* data, size_t size);

// PNG when the data looks like one, else JPEG; nothing when it does not
// decode or is too large.
std::optional<decodedImage> decodeImage(const uint8_t* data, size_t size);

// Box filter to w × h: every target pixel averages the whole source pixels
// between its integer boundaries; the result is blue, green, red, 255 per
// pixel (transparent areas come out black). Empty when a size is not positive.
std::vector<uint8_t> scaleBGRA(const decodedImage& img, int w, int h);

}  // namespace vorlek
