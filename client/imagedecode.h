#pragma once
// Pictures coming in: a PNG or JPEG file decoded (the format told by the
// data, not the name) and shrunk or enlarged to a thumbnail. Portable; any
// thread; one TurboJPEG handle per call.
#include <cstddef>
#include <cstdint>
#include <memory>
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

// n bytes of RGBA with straight alpha turned into premultiplied colours.
void premultiplyRGBA(uint8_t* rgba, size_t n);

// The data begins with 0x89 "PNG".
bool looksLikePNG(const uint8_t* data, size_t size);

// PNG when the data looks like one, else JPEG; nothing when it does not
// decode or is too large.
std::optional<decodedImage> decodeImage(const uint8_t* data, size_t size);

// The box filter fed one source row at a time, top first, so that a decoder
// never needs more than a row of the picture: every target pixel averages
// the whole source pixels between its integer boundaries. Rows are sw pixels
// of red, green, blue and, at 4 bytes a pixel, a fourth byte that is not
// read (colours already premultiplied by alpha). Sizes that are not
// positive give nothing.
class boxScaler {
public:
    boxScaler(int64_t sw, int64_t sh, int w, int h, int bytesPerPixel = 4);
    ~boxScaler();
    boxScaler(const boxScaler&) = delete;
    boxScaler& operator=(const boxScaler&) = delete;
    void addRow(const uint8_t* rgba);
    // Once all sh rows are in: w × h pixels of blue, green, red, 255; empty
    // before that.
    std::vector<uint8_t> take();
    // About what a scaler of these sizes allocates.
    static int64_t bytesFor(int64_t sw, int64_t sh, int w, int h);

    struct impl {
        virtual ~impl() = default;
        virtual void addRow(const uint8_t* rgba) = 0;
        virtual std::vector<uint8_t> take() = 0;
    };

private:
    std::unique_ptr<impl> p_;
};

// Box filter to w × h: every target pixel averages the whole source pixels
// between its integer boundaries; the result is blue, green, red, 255 per
// pixel (transparent areas come out black). Empty when a size is not positive.
std::vector<uint8_t> scaleBGRA(const decodedImage& img, int w, int h);

}  // namespace vorlek
