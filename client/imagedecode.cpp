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
    // libpng's 8-bit output has straight alpha.
    uint8_t* p = out.rgba.data();
    for (size_t i = 0, n = out.rgba.size(); i < n; i += 4) {
        const unsigned a = p[i + 3];
        if (a == 255) continue;
        p[i] = uint8_t((p[i] * a + 127) / 255);
        p[i + 1] = uint8_t((p[i + 1] * a + 127) / 255);
        p[i + 2] = uint8_t((p[i + 2] * a + 127) / 255);
    }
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
void addRow(Acc* acc, const uint8_t* src, size_t n) {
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
template <class Acc>
std::vector<uint8_t> boxScale(const decodedImage& img, int w, int h) {
    const int64_t sw = img.w, sh = img.h;
    // Column boundaries once, and the few distinct box widths (at most two:
    // the floor and the ceiling of sw / w, or 1) so that each row needs only
    // that many dividers.
    std::vector<int64_t> xs(static_cast<size_t>(w));
    std::vector<uint8_t> widthOf(static_cast<size_t>(w));
    std::vector<int64_t> widths;
    std::vector<int64_t> xe(static_cast<size_t>(w));
    for (int64_t x = 0; x < w; x++) {
        const int64_t x0 = x * sw / w;
        int64_t x1 = (x + 1) * sw / w;
        if (x1 <= x0) x1 = x0 + 1;
        xs[size_t(x)] = x0;
        xe[size_t(x)] = x1;
        auto at = std::find(widths.begin(), widths.end(), x1 - x0);
        if (at == widths.end()) at = widths.insert(widths.end(), x1 - x0);
        widthOf[size_t(x)] = uint8_t(at - widths.begin());
    }
    const size_t rowBytes = size_t(sw) * 4;
    std::vector<Acc> cols(rowBytes);
    std::vector<divider> div;
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    uint8_t* dst = out.data();
    for (int64_t y = 0; y < h; y++) {
        const int64_t y0 = y * sh / h;
        int64_t y1 = (y + 1) * sh / h;
        if (y1 <= y0) y1 = y0 + 1;
        std::fill(cols.begin(), cols.end(), Acc(0));
        for (int64_t yy = y0; yy < y1; yy++)
            addRow(cols.data(), img.rgba.data() + size_t(yy) * rowBytes, rowBytes);
        div.clear();
        for (int64_t cw : widths) div.emplace_back(uint64_t(cw * (y1 - y0)));
        for (int64_t x = 0; x < w; x++) {
            uint64_t r = 0, g = 0, b = 0;
            const Acc* c = cols.data() + xs[size_t(x)] * 4;
            for (const Acc* e = cols.data() + xe[size_t(x)] * 4; c < e; c += 4) {
                r += c[0];
                g += c[1];
                b += c[2];
            }
            const divider& d = div[widthOf[size_t(x)]];
            dst[0] = uint8_t(d(b));
            dst[1] = uint8_t(d(g));
            dst[2] = uint8_t(d(r));
            dst[3] = 255;
            dst += 4;
        }
    }
    return out;
}

}  // namespace

std::vector<uint8_t> scaleBGRA(const decodedImage& img, int w, int h) {
    const int64_t sw = img.w, sh = img.h;
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || img.rgba.size() < size_t(sw * sh * 4)) return {};
    // The tallest band: the ceiling of sh / h, or 1 when enlarging.
    const int64_t band = (sh + h - 1) / h;
    if (band * 255 <= 0xFFFF) return boxScale<uint16_t>(img, w, h);
    if (band * 255 <= 0xFFFFFFFF) return boxScale<uint32_t>(img, w, h);
    return boxScale<uint64_t>(img, w, h);
}

}  // namespace vorlek
