#include "client/thumbdecode.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <new>

#include "client/imagedecode.h"
#include "client/jpegdc.h"

namespace vorlek {

namespace {

// Interlaced PNGs up to this size are decoded whole (their rows only come
// together at the last pass); larger ones from their last pass alone, the
// odd rows at full width, which is plenty for a thumbnail.
constexpr int64_t wholeInterlacedBytes = 16 << 20;

int64_t capFor(int64_t memoryCap, int64_t pixels) { return memoryCap > 0 ? memoryCap : thumbMemoryFor(pixels); }

// ---- JPEG through libjpeg ----

struct jpegFail {
    jpeg_error_mgr pub;
    jmp_buf jb;
    thumbDecode::result why = thumbDecode::damaged;
};

void jpegError(j_common_ptr c) {
    auto* f = reinterpret_cast<jpegFail*>(c->err);
    const int code = c->err->msg_code;
    f->why = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE || code == JERR_CONVERSION_NOTIMPL
                 ? thumbDecode::refused
                 : thumbDecode::damaged;
    longjmp(f->jb, 1);
}

// Level -1 is corrupt or missing data that the decoder would make up: a
// file cut short comes out half grey. Such a file is damaged, not shown.
void jpegMessage(j_common_ptr c, int level) {
    if (level >= 0) return;
    auto* f = reinterpret_cast<jpegFail*>(c->err);
    f->why = thumbDecode::damaged;
    longjmp(f->jb, 1);
}

// What to decode, to what box, within what cap.
struct decodeJob {
    decodeJob(const uint8_t* d, size_t n, int tw, int th, int64_t cap)
        : data(d), size(n), w(tw), h(th), memoryCap(cap) {}
    const uint8_t* data;
    size_t size;
    int w, h;
    int64_t memoryCap;
};

struct jpegJob : decodeJob {
    using decodeJob::decodeJob;
    bool wholeArrays = false;  // set: libjpeg's own coefficient arrays even at 1/8
    bool needsWhole = false;   // the DC-only read met a scan it cannot take
    dcStore dc;
    jpeg_decompress_struct cinfo{};  // mem null: destroying it is safe before it is created
    jpegFail fail;
    std::vector<uint8_t> row;
    std::unique_ptr<boxScaler> scaler;
    ~jpegJob() { jpeg_destroy_decompress(&cinfo); }
};

bool everyDC(const jpeg_decompress_struct& c) {
    for (int ci = 0; ci < c.num_components; ci++)
        if (c.coef_bits[ci][0] < 0) return false;
    return true;
}

// At 1/8 only the DC coefficients of a progressive picture show, and its DC
// scans come first: they are read into a dcStore and the rest of the file,
// most of it, stays unread. The usual scripts hold back the DC's lowest bit
// until late; what is left out is within a shade. Answers the scan to show,
// 0 when the scans need libjpeg's whole arrays after all.
int readDCScans(jpeg_decompress_struct& c) {
    if (c.Ss != 0) return 0;
    int done = 0;
    bool dcThere = false;
    for (;;) {
        switch (jpeg_consume_input(&c)) {
        case JPEG_REACHED_EOI: return c.input_scan_number;
        case JPEG_SUSPENDED: ERREXIT(&c, JERR_INPUT_EOF); break;  // a memory source never suspends
        case JPEG_SCAN_COMPLETED:
            done = c.input_scan_number;
            dcThere = everyDC(c);
            break;
        case JPEG_REACHED_SOS:
            if (c.Ss == 0) break;  // another DC scan
            return dcThere ? done : 0;
        default: break;
        }
    }
}

// The libjpeg calls in a frame of their own: a longjmp lands here, and no
// object with a destructor lives in this frame. Allocations may throw
// through it.
thumbDecode::result runJpeg(jpegJob& j) {
    jpeg_decompress_struct& c = j.cinfo;
    if (setjmp(j.fail.jb)) return j.fail.why;
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, j.data, static_cast<unsigned long>(j.size));
    jpeg_read_header(&c, TRUE);
    const int64_t pixels = int64_t(c.image_width) * c.image_height;
    if (pixels > maxDecodePixels) return thumbDecode::refused;
    const int64_t cap = capFor(j.memoryCap, pixels);
    // Beyond this libjpeg fails rather than grow (it has no backing store).
    c.mem->max_memory_to_use = static_cast<long>(cap);
    switch (c.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB: c.out_color_space = JCS_EXT_RGBX; break;
    default: return thumbDecode::refused;  // CMYK and YCCK have no conversion to RGB here
    }
    // The smallest power-of-two step that still gives at least the box.
    unsigned denom = 1;
    for (unsigned d : {8u, 4u, 2u}) {
        c.scale_num = 1;
        c.scale_denom = d;
        jpeg_calc_output_dimensions(&c);
        if (c.output_width >= unsigned(j.w) && c.output_height >= unsigned(j.h)) {
            denom = d;
            break;
        }
    }
    c.scale_denom = denom;
    jpeg_calc_output_dimensions(&c);
    const int64_t ow = c.output_width, oh = c.output_height;
    if (ow * 4 + boxScaler::bytesFor(ow, oh, j.w, j.h) > cap) return thumbDecode::refused;
    const bool dcOnly = c.progressive_mode && denom == 8 && !j.wholeArrays;
    if (dcOnly) {
        c.buffered_image = TRUE;
        c.do_block_smoothing = FALSE;
        j.dc.install(&c);
    }
    jpeg_start_decompress(&c);
    if (dcOnly) {
        const int scan = readDCScans(c);
        if (scan == 0) {
            j.needsWhole = true;
            return thumbDecode::refused;
        }
        jpeg_start_output(&c, scan);
    }
    j.row.resize(size_t(ow) * 4);
    j.scaler = std::make_unique<boxScaler>(ow, oh, j.w, j.h);
    JSAMPROW rows[1] = {j.row.data()};
    while (c.output_scanline < c.output_height) {
        if (jpeg_read_scanlines(&c, rows, 1) != 1) return thumbDecode::damaged;
        j.scaler->addRow(j.row.data());
    }
    // The DC-only read ends here, its other scans unread.
    if (!dcOnly) jpeg_finish_decompress(&c);
    return thumbDecode::ok;
}

thumbDecode decodeJPEG(const uint8_t* data, size_t size, int w, int h, int64_t memoryCap) {
    thumbDecode out;
    // A whole JPEG ends with its EOI marker (the home server stores nothing
    // after it); without one the file was cut short.
    if (size < 4 || size > 0xFFFFFFFFu || data[size - 2] != 0xFF || data[size - 1] != 0xD9) return out;
    for (bool wholeArrays : {false, true}) {
        jpegJob j(data, size, w, h, memoryCap);
        j.wholeArrays = wholeArrays;
        j.cinfo.err = jpeg_std_error(&j.fail.pub);
        j.fail.pub.error_exit = jpegError;
        j.fail.pub.emit_message = jpegMessage;
        out.r = runJpeg(j);
        if (out.r == thumbDecode::ok) out.pix = j.scaler->take();
        if (!j.needsWhole) break;
    }
    return out;
}

// ---- PNG through libpng, one row at a time ----

struct pngJob : decodeJob {
    using decodeJob::decodeJob;
    size_t off = 8;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> row, whole;
    std::unique_ptr<boxScaler> scaler;
    ~pngJob() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void pngRead(png_structp png, png_bytep out, size_t len) {
    auto* j = static_cast<pngJob*>(png_get_io_ptr(png));
    if (len > j->size - j->off) png_error(png, "truncated");
    std::copy_n(j->data + j->off, len, out);
    j->off += len;
}
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// See runJpeg: libpng's longjmp lands in this frame.
thumbDecode::result runPng(pngJob& j) {
    png_structp png = j.png;
    png_infop info = j.info;
    if (setjmp(png_jmpbuf(png))) return thumbDecode::damaged;
    png_set_read_fn(png, &j, pngRead);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const int64_t W = png_get_image_width(png, info), H = png_get_image_height(png, info);
    const int64_t pixels = W * H;
    if (pixels > maxDecodePixels) return thumbDecode::refused;
    const int64_t cap = capFor(j.memoryCap, pixels);
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const bool whole = interlaced && (H == 1 || pixels * 4 <= wholeInterlacedBytes);
    // Eight-bit RGB, with alpha when the file has any.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    if (alpha) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int px = alpha ? 4 : 3;
#ifdef PNG_IGNORE_ADLER32
    // Each chunk's CRC already guards the stored bytes; the checksum of the
    // inflated data would cost a tenth of the decode again.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    const int passes = whole ? png_set_interlace_handling(png) : 1;
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t(W) * size_t(px)) return thumbDecode::damaged;
    // Interlaced and large: the last pass holds the odd rows at full width.
    const int64_t sh = interlaced && !whole ? PNG_PASS_ROWS(H, 6) : H;
    if (int64_t(rowBytes) + (whole ? pixels * px : 0) + boxScaler::bytesFor(W, sh, j.w, j.h) > cap)
        return thumbDecode::refused;
    j.scaler = std::make_unique<boxScaler>(W, sh, j.w, j.h, px);
    auto feed = [&](uint8_t* r) {
        if (alpha) premultiplyRGBA(r, rowBytes);
        j.scaler->addRow(r);
    };
    if (whole) {
        j.whole.resize(size_t(pixels) * size_t(px));
        for (int p = 0; p < passes; p++)
            for (int64_t y = 0; y < H; y++) png_read_row(png, j.whole.data() + size_t(y) * rowBytes, nullptr);
        for (int64_t y = 0; y < H; y++) feed(j.whole.data() + size_t(y) * rowBytes);
    } else {
        j.row.resize(rowBytes);
        // Without interlace handling each pass comes as its own rows (libpng
        // skips empty passes); only the last one is kept.
        for (int p = 0; interlaced && p < 6; p++)
            if (PNG_PASS_COLS(W, p) != 0)
                for (int64_t y = 0, n = PNG_PASS_ROWS(H, p); y < n; y++) png_read_row(png, j.row.data(), nullptr);
        for (int64_t y = 0; y < sh; y++) {
            png_read_row(png, j.row.data(), nullptr);
            feed(j.row.data());
        }
    }
    png_read_end(png, nullptr);  // the rest of the file must be whole too
    return thumbDecode::ok;
}

thumbDecode decodePNG(const uint8_t* data, size_t size, int w, int h, int64_t memoryCap) {
    thumbDecode out;
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return out;
    pngJob j(data, size, w, h, memoryCap);
    j.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!j.png) return {thumbDecode::refused, {}};
    j.info = png_create_info_struct(j.png);
    if (!j.info) return {thumbDecode::refused, {}};
    out.r = runPng(j);
    if (out.r == thumbDecode::ok) out.pix = j.scaler->take();
    return out;
}

}  // namespace

thumbDecode decodeThumb(const uint8_t* data, size_t size, int w, int h, int64_t memoryCap) {
    if (!data || size == 0) return {};
    if (w <= 0 || h <= 0) return {thumbDecode::ok, {}};
    try {
        return looksLikePNG(data, size) ? decodePNG(data, size, w, h, memoryCap)
                                        : decodeJPEG(data, size, w, h, memoryCap);
    } catch (const std::bad_alloc&) {
        return {thumbDecode::refused, {}};
    } catch (...) {
        return {};
    }
}

}  // namespace vorlek
