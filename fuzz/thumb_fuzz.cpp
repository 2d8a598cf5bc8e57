// Feeds arbitrary image files to the thumbnail path: the format sniffed from
// the data, then either the whole decoder with the box filter, or the
// thumbnail decoder (libjpeg's DCT steps and DC-only read of progressive
// files, PNG row by row) to a size taken from the first two bytes (1 to 64
// each way at first, 1 to 512 wide for the DCT steps, so that shrinking,
// enlarging and every step run). An accepted picture must stay within the
// 40-Mpixel bound and scale to exactly w × h opaque pixels.
#include <cstdlib>

#include "client/imagedecode.h"
#include "client/thumbdecode.h"

using namespace vorlek;

namespace {

void checkPixels(const std::vector<uint8_t>& t, int w, int h) {
    if (t.size() != size_t(w) * size_t(h) * 4) std::abort();
    for (size_t i = 3; i < t.size(); i += 4)
        if (t[i] != 255) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool direct = data[0] & 0x80;
    const int w = 1 + (direct ? (data[0] & 0x7F) * 4 : data[0] % 64), h = 1 + data[1] % 64;
    if (direct) {
        thumbDecode t = decodeThumb(data + 2, size - 2, w, h, 16 << 20);
        if (t.r == thumbDecode::ok) checkPixels(t.pix, w, h);
        else if (!t.pix.empty()) std::abort();
        return 0;
    }
    auto img = decodeImage(data + 2, size - 2);
    if (!img) return 0;
    if (img->w <= 0 || img->h <= 0 || int64_t(img->w) * img->h > maxDecodePixels) std::abort();
    if (img->rgba.size() != size_t(img->w) * size_t(img->h) * 4) std::abort();
    checkPixels(scaleBGRA(*img, w, h), w, h);
    return 0;
}
