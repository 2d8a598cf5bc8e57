#include "server/images.h"

#include <cstring>
#include <png.h>
#include <turbojpeg.h>

namespace vorlek::home {
namespace {

Error bad(const std::string& why) { return Error(ErrKind::invalid, why); }

Error decodePng(const std::vector<uint8_t>& data, ImageInfo& info) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
        return bad("PNG illisible");
    if (static_cast<int64_t>(img.width) * img.height > maxPixels) {
        png_image_free(&img);
        return bad("image trop grande");
    }
    img.format = PNG_FORMAT_GRAY;  // one byte per pixel is enough to prove the data decodes
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&img);
        return bad("PNG illisible");
    }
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
        err = bad("JPEG illisible");
    } else if (static_cast<int64_t>(w) * ht > maxPixels) {
        err = bad("image trop grande");
    } else {
        std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(ht));
        // Warnings (stray bytes after the picture) still give a picture; errors do not.
        if (tjDecompress2(h, buf, size, pixels.data(), w, 0, ht, TJPF_GRAY, 0) != 0 &&
            tjGetErrorCode(h) != TJERR_WARNING)
            err = bad("JPEG illisible");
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
