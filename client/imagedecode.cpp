#include "client/imagedecode.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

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

std::vector<uint8_t> scaleBGRA(const decodedImage& img, int w, int h) {
    const int64_t sw = img.w, sh = img.h;
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || img.rgba.size() < size_t(sw * sh * 4)) return {};
    // Column boundaries once; then per target row the source rows are summed
    // column by column (reading memory in order), and each target pixel adds
    // up its columns.
    std::vector<int64_t> xs(static_cast<size_t>(w));
    std::vector<int64_t> xe(static_cast<size_t>(w));
    for (int64_t x = 0; x < w; x++) {
        xs[size_t(x)] = x * sw / w;
        int64_t x1 = (x + 1) * sw / w;
        xe[size_t(x)] = x1 <= xs[size_t(x)] ? xs[size_t(x)] + 1 : x1;
    }
    std::vector<uint64_t> cols(size_t(sw) * 3);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    uint8_t* dst = out.data();
    for (int64_t y = 0; y < h; y++) {
        const int64_t y0 = y * sh / h;
        int64_t y1 = (y + 1) * sh / h;
        if (y1 <= y0) y1 = y0 + 1;
        std::fill(cols.begin(), cols.end(), 0);
        for (int64_t yy = y0; yy < y1; yy++) {
            const uint8_t* s = img.rgba.data() + yy * sw * 4;
            uint64_t* c = cols.data();
            for (int64_t xx = 0; xx < sw; xx++, s += 4, c += 3) {
                c[0] += s[0];
                c[1] += s[1];
                c[2] += s[2];
            }
        }
        for (int64_t x = 0; x < w; x++) {
            const int64_t x0 = xs[size_t(x)], x1 = xe[size_t(x)];
            uint64_t r = 0, g = 0, b = 0;
            for (const uint64_t* c = cols.data() + x0 * 3; c < cols.data() + x1 * 3; c += 3) {
                r += c[0];
                g += c[1];
                b += c[2];
            }
            const uint64_t n = uint64_t((x1 - x0) * (y1 - y0));
            dst[0] = uint8_t(b / n);
            dst[1] = uint8_t(g / n);
            dst[2] = uint8_t(r / n);
            dst[3] = 255;
            dst += 4;
        }
    }
    return out;
}

}  // namespace vorlek
