#include "client/imagedecode.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlek {

namespace {

bool tooLarge(int64_t w, int64_t h) { return w <= 0 || h <= 0 || w * h > maxDecodePixels; }

std::optional<decodedImage> decodePNG(const uint8_t* data, size_t size) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data, size)) return std::nullopt;
    struct freer {
        png_image* i;
        ~freer() { png_image_free(i); }
    } guard{&img};
    if (tooLarge(img.width, img.height)) return std::nullopt;
    img.format = PNG_FORMAT_RGBA;
    decodedImage out;
    out.w = int(img.width);
    out.h = int(img.height);
    out.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
    premultiplyRGBA(out.rgba.data(), out.rgba.size());  // libpng's 8-bit output has straight alpha
    return out;
}

std::optional<decodedImage> decodeJPEG(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return std::nullopt;
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
    if (!tj) return std::nullopt;
    int w = 0, h = 0, sub = 0, space = 0;
    auto* src = const_cast<uint8_t*>(data);
    if (tjDecompressHeader3(tj.get(), src, static_cast<unsigned long>(size), &w, &h, &sub, &space) != 0)
        return std::nullopt;
    if (tooLarge(w, h)) return std::nullopt;
    decodedImage out;
    out.w = w;
    out.h = h;
    out.rgba.resize(size_t(w) * size_t(h) * 4);
    if (tjDecompress2(tj.get(), src, static_cast<unsigned long>(size), out.rgba.data(), w, 0, h, TJPF_RGBA, 0) !=
        0)
        return std::nullopt;
    return out;
}

}  // namespace

void premultiplyRGBA(uint8_t* p, size_t n) {
    for (size_t i = 0; i + 3 < n; i += 4) {
        const unsigned a = p[i + 3];
        if (a == 255) continue;
        p[i] = uint8_t((p[i] * a + 127) / 255);
        p[i + 1] = uint8_t((p[i + 1] * a + 127) / 255);
        p[i + 2] = uint8_t((p[i + 2] * a + 127) / 255);
    }
}

bool looksLikePNG(const uint8_t* data, size_t size) {
    return size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
}

std::optional<decodedImage> decodeImage(const uint8_t* data, size_t size) {
    if (!data || size == 0) return std::nullopt;
    return looksLikePNG(data, size) ? decodePNG(data, size) : decodeJPEG(data, size);
}

namespace {

// Truncating division by a divisor n fixed for a whole target row, for
// numerators up to 255 × n: a multiply by the rounded-up reciprocal and a
// shift, exact while 255 × n² < 2^48 (n up to about 1.05 million); larger
// boxes divide plainly.
struct divider {
    static constexpr int shift = 48;
    static constexpr uint64_t maxExact = 1'000'000;
    uint64_t n = 1, m = 0;
    explicit divider(uint64_t d) : n(d), m(d <= maxExact ? ((uint64_t(1) << shift) + d - 1) / d : 0) {}
    uint64_t operator()(uint64_t x) const { return m ? (x * m) >> shift : x / n; }
};

// Adds one source row (4 bytes per pixel, alpha included so that the loop
// runs over contiguous memory) into the column sums.
template <class Acc>
void addRowTo(Acc* acc, const uint8_t* src, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(Acc) == 2) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            auto* a = reinterpret_cast<__m128i*>(acc + i);
            _mm_storeu_si128(a, _mm_add_epi16(_mm_loadu_si128(a), _mm_unpacklo_epi8(s, zero)));
            _mm_storeu_si128(a + 1, _mm_add_epi16(_mm_loadu_si128(a + 1), _mm_unpackhi_epi8(s, zero)));
        }
    }
#endif
    for (; i < n; i++) acc[i] = Acc(acc[i] + src[i]);
}

// The box filter, with Acc wide enough for 255 × the rows of any band.
// Source rows come in order; each completed band gives a target row.
template <class Acc>
class bandScaler final : public boxScaler::impl {
public:
    bandScaler(int64_t sw, int64_t sh, int w, int h, int px)
        : sh_(sh),
          w_(w),
          h_(h),
          px_(px),
          xs_(size_t(w)),
          xe_(size_t(w)),
          widthOf_(size_t(w)),
          cols_(size_t(sw) * size_t(px)),
          out_(size_t(w) * size_t(h) * 4) {
        // Column boundaries once, and the few distinct box widths (at most
        // two: the floor and the ceiling of sw / w, or 1) so that each row
        // needs only that many dividers.
        for (int64_t x = 0; x < w; x++) {
            const int64_t x0 = x * sw / w;
            int64_t x1 = (x + 1) * sw / w;
            if (x1 <= x0) x1 = x0 + 1;
            xs_[size_t(x)] = x0;
            xe_[size_t(x)] = x1;
            auto at = std::find(widths_.begin(), widths_.end(), x1 - x0);
            if (at == widths_.end()) at = widths_.insert(widths_.end(), x1 - x0);
            widthOf_[size_t(x)] = uint8_t(at - widths_.begin());
        }
        band(0);
    }

    void addRow(const uint8_t* src) override {
        const int64_t r = rows_++;
        if (y_ >= h_ || r < y0_) return;
        addRowTo(cols_.data(), src, cols_.size());
        if (r + 1 < y1_) return;
        emit();
        // Enlarging: the next target rows may take the same single source row.
        const int64_t b0 = y0_, b1 = y1_;
        for (++y_; y_ < h_; ++y_) {
            band(y_);
            if (y0_ != b0 || y1_ != b1) break;
            std::copy_n(out_.data() + size_t(y_ - 1) * size_t(w_) * 4, size_t(w_) * 4,
                        out_.data() + size_t(y_) * size_t(w_) * 4);
        }
        std::fill(cols_.begin(), cols_.end(), Acc(0));
    }

    std::vector<uint8_t> take() override { return y_ >= h_ ? std::move(out_) : std::vector<uint8_t>(); }

private:
    // The source rows of target row y.
    void band(int64_t y) {
        y0_ = y * sh_ / h_;
        y1_ = (y + 1) * sh_ / h_;
        if (y1_ <= y0_) y1_ = y0_ + 1;
    }

    void emit() {
        div_.clear();
        for (int64_t cw : widths_) div_.emplace_back(uint64_t(cw * (y1_ - y0_)));
        uint8_t* dst = out_.data() + size_t(y_) * size_t(w_) * 4;
        for (int64_t x = 0; x < w_; x++) {
            uint64_t r = 0, g = 0, b = 0;
            const Acc* c = cols_.data() + xs_[size_t(x)] * px_;
            for (const Acc* e = cols_.data() + xe_[size_t(x)] * px_; c < e; c += px_) {
                r += c[0];
                g += c[1];
                b += c[2];
            }
            const divider& d = div_[widthOf_[size_t(x)]];
            dst[0] = uint8_t(d(b));
            dst[1] = uint8_t(d(g));
            dst[2] = uint8_t(d(r));
            dst[3] = 255;
            dst += 4;
        }
    }

    const int64_t sh_;
    const int w_, h_, px_;
    std::vector<int64_t> xs_, xe_;
    std::vector<uint8_t> widthOf_;
    std::vector<int64_t> widths_;
    std::vector<Acc> cols_;
    std::vector<divider> div_;
    std::vector<uint8_t> out_;
    int64_t rows_ = 0, y_ = 0, y0_ = 0, y1_ = 0;
};

// The tallest band: the ceiling of sh / h, or 1 when enlarging.
int64_t tallestBand(int64_t sh, int h) { return (sh + h - 1) / h; }

}  // namespace

boxScaler::boxScaler(int64_t sw, int64_t sh, int w, int h, int bytesPerPixel) {
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || (bytesPerPixel != 3 && bytesPerPixel != 4)) return;
    const int64_t band = tallestBand(sh, h);
    const int px = bytesPerPixel;
    if (band * 255 <= 0xFFFF) p_ = std::make_unique<bandScaler<uint16_t>>(sw, sh, w, h, px);
    else if (band * 255 <= 0xFFFFFFFF) p_ = std::make_unique<bandScaler<uint32_t>>(sw, sh, w, h, px);
    else p_ = std::make_unique<bandScaler<uint64_t>>(sw, sh, w, h, px);
}

boxScaler::~boxScaler() = default;

int64_t boxScaler::bytesFor(int64_t sw, int64_t sh, int w, int h) {
    const int64_t band = tallestBand(sh, h > 0 ? h : 1);
    const int64_t acc = band * 255 <= 0xFFFF ? 2 : band * 255 <= 0xFFFFFFFF ? 4 : 8;
    return sw * 4 * acc + int64_t(w) * (17 + int64_t(h) * 4);  // at 4 bytes a pixel
}

void boxScaler::addRow(const uint8_t* rgba) {
    if (p_) p_->addRow(rgba);
}

std::vector<uint8_t> boxScaler::take() { return p_ ? p_->take() : std::vector<uint8_t>(); }

std::vector<uint8_t> scaleBGRA(const decodedImage& img, int w, int h) {
    const int64_t sw = img.w, sh = img.h;
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || img.rgba.size() < size_t(sw * sh * 4)) return {};
    boxScaler s(sw, sh, w, h);
    for (int64_t y = 0; y < sh; y++) s.addRow(img.rgba.data() + size_t(y) * size_t(sw) * 4);
    return s.take();
}

}  // namespace vorlek
