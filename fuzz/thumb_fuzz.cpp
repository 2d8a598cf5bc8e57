// Feeds arbitrary image files to the thumbnail path: the format sniffed from
// the data, the PNG or JPEG decoder, and the box filter to a size taken from
// the first two bytes (1 to 64 each way, so both shrinking and enlarging
// run). An accepted picture must stay within the 40-Mpixel bound and scale
// to exactly w × h opaque pixels.
#include <cstdlib>

#include "client/imagedecode.h"

using namespace vorlek;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    auto img = decodeImage(data + 2, size - 2);
    if (!img) return 0;
    if (img->w <= 0 || img->h <= 0 || int64_t(img->w) * img->h > maxDecodePixels) std::abort();
    if (img->rgba.size() != size_t(img->w) * size_t(img->h) * 4) std::abort();
    std::vector<uint8_t> t = scaleBGRA(*img, w, h);
    if (t.size() != size_t(w) * size_t(h) * 4) std::abort();
    for (size_t i = 3; i < t.size(); i += 4)
        if (t[i] != 255) std::abort();
    return 0;
}
