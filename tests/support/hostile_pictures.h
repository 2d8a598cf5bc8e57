#pragma once
// Pictures that cost their viewers far more than their size, made row by row
// so that making them takes no full-size buffer: a progressive JPEG (libjpeg
// keeps all its coefficients while decoding) and a flat PNG (a few hundred
// kilobytes that inflate to hundreds of megabytes). Both pass the home
// server's check. Used by the tests, the benchmark and the e2e peer.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace vorlek::test {

// The colour of pixel (x, y) of a generated picture, as 0xRRGGBB.
using pixelFn = std::function<uint32_t(int x, int y)>;

// A gentle gradient around a flat square of `centre` in the middle third,
// which a screenshot can look for.
inline pixelFn gradientAround(int w, int h, uint32_t centre) {
    return [w, h, centre](int x, int y) -> uint32_t {
        if (x >= w / 3 && x < 2 * w / 3 && y >= h / 3 && y < 2 * h / 3) return centre;
        const uint32_t r = uint32_t(40 + 150 * int64_t(x) / w), g = uint32_t(60 + 120 * int64_t(y) / h);
        return r << 16 | g << 8 | 0x90;
    };
}

// libjpeg's compressor around rows that fill() writes (components 1, grey,
// or 3, RGB); setup() chooses quality, sampling and scans.
inline std::vector<uint8_t> compressJPEG(int w, int h, int components,
                                         const std::function<void(uint8_t* row, int y)>& fill,
                                         const std::function<void(jpeg_compress_struct&)>& setup) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    setup(c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * size_t(components));
    while (c.next_scanline < c.image_height) {
        fill(row.data(), int(c.next_scanline));
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    return out;
}

// A JPEG of w × h, progressive (libjpeg's usual ten scans, or the script
// given) unless asked otherwise, colour kept at full resolution (4:4:4)
// unless subsampled.
inline std::vector<uint8_t> makeJPEG(int w, int h, const pixelFn& at, bool progressive = true,
                                     bool subsampled = false, int quality = 90,
                                     const std::vector<jpeg_scan_info>& script = {}) {
    return compressJPEG(
        w, h, 3,
        [&](uint8_t* row, int y) {
            for (int x = 0; x < w; x++) {
                const uint32_t v = at(x, y);
                row[size_t(x) * 3] = uint8_t(v >> 16), row[size_t(x) * 3 + 1] = uint8_t(v >> 8);
                row[size_t(x) * 3 + 2] = uint8_t(v);
            }
        },
        [&](jpeg_compress_struct& c) {
            jpeg_set_quality(&c, quality, TRUE);
            if (!subsampled)
                for (int i = 0; i < 3; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
            if (progressive) jpeg_simple_progression(&c);
            if (!script.empty()) {
                c.scan_info = script.data();
                c.num_scans = int(script.size());
            }
        });
}

// A grey progressive JPEG in `scans` scans: the DC, then AC coefficients
// one by one (the last scan takes the rest).
inline std::vector<uint8_t> jpegInScans(int w, int h, int scans) {
    std::vector<jpeg_scan_info> info(static_cast<size_t>(scans));
    for (int k = 0; k < scans; ++k) info[size_t(k)] = {1, {0, 0, 0, 0}, k, k == scans - 1 ? 63 : k, 0, 0};
    return compressJPEG(
        w, h, 1,
        [w](uint8_t* row, int y) {
            for (int x = 0; x < w; ++x) row[size_t(x)] = uint8_t((x * 7 + y * 13) & 0xff);
        },
        [&](jpeg_compress_struct& c) {
            c.scan_info = info.data();
            c.num_scans = scans;
        });
}

inline void pngAppend(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
inline void pngNoFlush(png_structp) {}

// An RGB PNG of w × h; interlaced (Adam7) when asked, which needs every row
// at once.
inline std::vector<uint8_t> makePNG(int w, int h, const pixelFn& at, bool interlaced = false) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    png_set_write_fn(png, &out, pngAppend, pngNoFlush);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    auto fill = [&](uint8_t* row, int y) {
        for (int x = 0; x < w; x++) {
            const uint32_t v = at(x, y);
            row[size_t(x) * 3] = uint8_t(v >> 16), row[size_t(x) * 3 + 1] = uint8_t(v >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(v);
        }
    };
    if (interlaced) {
        std::vector<uint8_t> all(size_t(w) * size_t(h) * 3);
        std::vector<png_bytep> rows(static_cast<size_t>(h));
        for (int y = 0; y < h; y++) fill(rows[size_t(y)] = all.data() + size_t(y) * size_t(w) * 3, y);
        png_write_image(png, rows.data());
    } else {
        std::vector<uint8_t> row(size_t(w) * 3);
        for (int y = 0; y < h; y++) {
            fill(row.data(), y);
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline void putBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

inline void pngChunk(std::vector<uint8_t>& b, const char* type, const std::vector<uint8_t>& data) {
    const size_t at = b.size();
    b.resize(at + 12 + data.size());
    putBE32(b, at, uint32_t(data.size()));
    std::memcpy(b.data() + at + 4, type, 4);
    std::copy(data.begin(), data.end(), b.begin() + long(at) + 8);
    putBE32(b, at + 8 + data.size(), uint32_t(crc32(0, b.data() + at + 4, uInt(4 + data.size()))));
}

// A PNG that claims w x h but whose pixel data is a single empty IDAT.
inline std::vector<uint8_t> pngClaiming(uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr(13);
    putBE32(ihdr, 0, w);
    putBE32(ihdr, 4, h);
    ihdr[8] = 8;  // depth
    ihdr[9] = 2;  // RGB
    pngChunk(b, "IHDR", ihdr);
    pngChunk(b, "IDAT", {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    pngChunk(b, "IEND", {});
    return b;
}

// A small baseline JPEG whose frame header is changed to claim w x h.
inline std::vector<uint8_t> jpegClaiming(uint16_t w, uint16_t h) {
    std::vector<uint8_t> j = makeJPEG(
        16, 16, [](int x, int y) { return uint32_t(x * 0x0F0000 + y * 0x0F00); }, false);
    for (size_t i = 0; i + 8 < j.size(); i++)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) {
            j[i + 5] = uint8_t(h >> 8), j[i + 6] = uint8_t(h);
            j[i + 7] = uint8_t(w >> 8), j[i + 8] = uint8_t(w);
            break;
        }
    return j;
}

// The viewer-side sizes of the issue: 6320 × 6320 is just under the server's
// 40-megapixel bound.
inline constexpr int hostileSide = 6320;
inline std::vector<uint8_t> hostileJPEG(uint32_t centre = 0x3C9A5F) {
    return makeJPEG(hostileSide, hostileSide, gradientAround(hostileSide, hostileSide, centre));
}
inline std::vector<uint8_t> hostilePNG(uint32_t colour = 0x3C9A5F) {
    return makePNG(hostileSide, hostileSide, [colour](int, int) { return colour; });
}

}  // namespace vorlek::test
