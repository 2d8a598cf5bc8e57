#include "server/images.h"

#include <cstring>
#include <png.h>
#include <turbojpeg.h>

namespace vorlek::home {
namespace {

Error bad(const std::string& why) { return Error(ErrKind::invalid, why); }

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Where a PNG file ends: just past its IEND chunk, by the chunk lengths;
// 0 when it has none.
size_t pngEnd(const std::vector<uint8_t>& d) {
    for (size_t i = 8; i + 12 <= d.size();) {
        const size_t len = be32(&d[i]);
        if (len > d.size() - i - 12) return 0;
        const bool iend = std::memcmp(&d[i + 4], "IEND", 4) == 0;
        i += 12 + len;
        if (iend) return i;
    }
    return 0;
}

// Where a JPEG file ends: just past its EOI marker, walking the segments by
// their lengths and the entropy-coded data to its next marker (the decoder
// stops there and never says what follows); 0 when it has none.
size_t jpegEnd(const std::vector<uint8_t>& d) {
    const size_t n = d.size();
    size_t i = 2;  // after SOI
    while (i + 1 < n) {
        if (d[i] != 0xff) return 0;
        while (i < n && d[i] == 0xff) ++i;  // fill bytes
        if (i >= n) return 0;
        const uint8_t m = d[i++];
        if (m == 0xd9) return i;                            // EOI
        if (m == 0x01 || (m >= 0xd0 && m <= 0xd7)) continue;  // no length
        if (i + 2 > n) return 0;
        const size_t len = (size_t(d[i]) << 8) | d[i + 1];
        if (len < 2 || len > n - i) return 0;
        i += len;
        if (m == 0xda)  // scan data: up to a marker other than a stuffed byte or a restart
            while (i + 1 < n && !(d[i] == 0xff && d[i + 1] != 0 && d[i + 1] != 0xff &&
                                  (d[i + 1] < 0xd0 || d[i + 1] > 0xd7)))
                ++i;
    }
    return 0;
}

Error decodePng(const std::vector<uint8_t>& data, ImageInfo& info) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
        return bad("PNG illisible ou abîmé");
    if (static_cast<int64_t>(img.width) * img.height > maxPixels) {
        png_image_free(&img);
        return bad("image trop grande (40 mégapixels au plus)");
    }
    img.format = PNG_FORMAT_GRAY;  // one byte per pixel is enough to prove the data decodes
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr) || img.warning_or_error != 0) {
        png_image_free(&img);
        return bad("PNG illisible ou abîmé");
    }
    if (pngEnd(data) != data.size()) return bad("données après la fin de l'image");
    info = {"png", img.width, img.height};
    return {};
}

Error decodeJpeg(const std::vector<uint8_t>& data, ImageInfo& info) {
    tjhandle h = tjInitDecompress();
    if (!h) return Error(ErrKind::io, "turbojpeg");
    int w = 0, ht = 0, sub = 0, cs = 0;
    Error err;
    auto* buf = const_cast<unsigned char*>(data.data());
    auto size = static_cast<unsigned long>(data.size());
    if (tjDecompressHeader3(h, buf, size, &w, &ht, &sub, &cs) != 0 || w <= 0 || ht <= 0) {
        err = bad("JPEG illisible ou abîmé");
    } else if (static_cast<int64_t>(w) * ht > maxPixels) {
        err = bad("image trop grande (40 mégapixels au plus)");
    } else {
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(ht));
        // A warning (corrupt or missing data) means part of the picture is
        // made up: refused like an error.
        if (tjDecompress2(h, buf, size, pixels.data(), w, 0, ht, TJPF_GRAY, 0) != 0)
            err = bad("JPEG illisible ou abîmé");
        else if (jpegEnd(data) != data.size())
            err = bad("données après la fin de l'image");
        else
            info = {"jpeg", w, ht};
    }
    tjDestroy(h);
    return err;
}

}  // namespace

Error decodeImage(const std::vector<uint8_t>& data, ImageInfo& info) {
    static const uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (data.size() >= 8 && std::memcmp(data.data(), pngSig, 8) == 0) return decodePng(data, info);
    if (data.size() >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        return decodeJpeg(data, info);
    return bad("ni PNG ni JPEG");
}

}  // namespace vorlek::home
