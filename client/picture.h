#pragma once
// Pictures going out: the clipboard's device-independent bitmap decoded to
// RGBA, and a picture encoded as the body of an "image" message. Portable;
// any thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "stream/stream.h"

namespace vorlek {

// RGBA, 8 bits per channel, rows top first without gaps, alpha 255.
struct picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

// The clipboard's CF_DIB bytes (a BITMAPINFOHEADER and the pixels): 24 or
// 32 bits, uncompressed or bit fields, any row order. Nothing for anything
// else, and for data shorter than its rows claim.
std::optional<picture> dibToRGBA(const uint8_t* data, size_t size);
inline std::optional<picture> dibToRGBA(const Bytes& b) { return dibToRGBA(b.data(), b.size()); }

// A PNG reaching this size is replaced by a JPEG.
inline constexpr size_t pngLimit = 4194304;

// PNG at the fastest compression; JPEG at quality 85 when the PNG fails or
// reaches limit bytes (tests pass a smaller limit). Empty only when both fail.
Bytes encodeImage(const picture& p, size_t limit = pngLimit);
// The two encoders on their own (empty on failure).
Bytes encodePNG(const picture& p);
Bytes encodeJPEG(const picture& p, int quality);

}  // namespace vorlek
