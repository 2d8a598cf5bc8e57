// A picture as the body of an "image" message: PNG, or JPEG when too large.
#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <memory>

#include "client/picture.h"

namespace vorlek {

namespace {

void appendBytes(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    // No exception may unwind through libpng: its own error path instead.
    try {
        out->insert(out->end(), data, data + n);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void noFlush(png_structp) {}

}  // namespace

Bytes encodePNG(const picture& p) {
    if (p.w <= 0 || p.h <= 0 || p.rgba.size() < size_t(p.w) * size_t(p.h) * 4) return {};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    Bytes out;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    // zlib's fastest level and the Up filter alone: a fraction of the cost
    // of libpng's adaptive choice, and on real screenshots (window chrome,
    // text, repeated rows) about its size, where Sub alone is 12-25 %
    // larger (bench/picture_bench).
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, png_uint_32(p.w), png_uint_32(p.h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_AFTER);  // every pixel is opaque: alpha is not stored
    for (int y = 0; y < p.h; y++) png_write_row(png, p.rgba.data() + size_t(y) * size_t(p.w) * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes encodeJPEG(const picture& p, int quality) {
    if (p.w <= 0 || p.h <= 0 || p.rgba.size() < size_t(p.w) * size_t(p.h) * 4) return {};
    // A handle per use: a shared or thread_local one would need a lock or
    // crash on thread exit under mingw.
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    if (!tj) return {};
    unsigned char* buf = nullptr;
    unsigned long n = 0;
    int r = tjCompress2(tj.get(), p.rgba.data(), p.w, 0, p.h, TJPF_RGBA, &buf, &n, TJSAMP_420, quality, 0);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buf, tjFree);
    Bytes out;
    if (r == 0 && buf) out.assign(buf, buf + n);
    return out;
}

Bytes encodeImage(const picture& p, size_t limit) {
    Bytes png = encodePNG(p);
    if (!png.empty() && png.size() < limit) return png;
    return encodeJPEG(p, 85);
}

}  // namespace vorlek
