#include "server/images.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <jpeglib.h>
#include <png.h>

namespace vorlek::home {
namespace {

Error bad(const std::string& why) { return Error(ErrKind::invalid, why); }

const char* tooBig = "image trop grande (40 mégapixels au plus)";
const char* tooMuchExtra = "trop de données autour des pixels (64 Ko au plus)";
const char* tooSlow = "image trop longue à vérifier";
const char* stopped = "vérification arrêtée";

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// How a file is laid out, read from its structure alone: where it ends (0
// when it has no proper end), its bytes outside the pixel data, its scans.
struct Layout {
    size_t end = 0;
    size_t extra = 0;
    int scans = 0;
    int64_t w = 0, h = 0;
};

// PNG: chunks by their lengths up to IEND; everything but IDAT's data is extra.
Layout pngLayout(const std::vector<uint8_t>& d) {
    Layout l;
    l.extra = 8;
    for (size_t i = 8; i + 12 <= d.size();) {
        const size_t len = be32(&d[i]);
        if (len > d.size() - i - 12) return l;
        const bool idat = std::memcmp(&d[i + 4], "IDAT", 4) == 0;
        if (std::memcmp(&d[i + 4], "IHDR", 4) == 0 && len >= 8) {
            l.w = be32(&d[i + 8]) & 0x7fffffff;  // larger is invalid anyway
            l.h = be32(&d[i + 12]) & 0x7fffffff;
        }
        l.extra += idat ? 12 : 12 + len;
        const bool iend = std::memcmp(&d[i + 4], "IEND", 4) == 0;
        i += 12 + len;
        if (iend) {
            l.end = i;
            return l;
        }
    }
    return l;
}

// JPEG: segments by their lengths and the entropy-coded data to its next
// marker (the decoder stops there and never says what follows); every byte
// but the entropy-coded data is extra.
Layout jpegLayout(const std::vector<uint8_t>& d) {
    Layout l;
    const size_t n = d.size();
    size_t i = 2;  // after SOI
    l.extra = 2;
    while (i + 1 < n) {
        if (d[i] != 0xff) return l;
        const size_t at = i;
        while (i < n && d[i] == 0xff) ++i;  // fill bytes
        if (i >= n) return l;
        const uint8_t m = d[i++];
        l.extra += i - at;
        if (m == 0xd9) {  // EOI
            l.end = i;
            return l;
        }
        if (m == 0x01 || (m >= 0xd0 && m <= 0xd7)) continue;  // no length
        if (i + 2 > n) return l;
        const size_t len = (size_t(d[i]) << 8) | d[i + 1];
        if (len < 2 || len > n - i) return l;
        if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc && len >= 7) {  // SOFn
            l.h = (int64_t(d[i + 3]) << 8) | d[i + 4];
            l.w = (int64_t(d[i + 5]) << 8) | d[i + 6];
        }
        l.extra += len;
        i += len;
        if (m == 0xda) {  // scan data: up to a marker other than a stuffed byte or a restart
            ++l.scans;
            while (i + 1 < n &&
                   !(d[i] == 0xff && d[i + 1] != 0 && d[i + 1] != 0xff && (d[i + 1] < 0xd0 || d[i + 1] > 0xd7)))
                ++i;
        }
    }
    return l;
}

// The time and the stop signal of one check, looked at as it goes.
class Budget {
public:
    Budget(int64_t pixels, const StopCheck& stop) : stop_(stop) {
        double s = checkSecondsPer10Mpx * static_cast<double>(pixels) / 1e7;
        limit_ = cpuNow() + (s > checkSecondsFloor ? s : checkSecondsFloor);
    }
    // Why the check must end now, or nullptr.
    const char* over() const {
        if (stop_ && stop_()) return stopped;
        return cpuNow() > limit_ ? tooSlow : nullptr;
    }

private:
    static double cpuNow() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    const StopCheck& stop_;
    double limit_;
};

int64_t memoryFor(int64_t pixels) { return pixels * checkBytesPerPixel + checkBytesFixed; }

// ---- PNG through libpng, one row at a time ----

struct PngState {
    const std::vector<uint8_t>* data;
    size_t off = 8;
    bool warned = false;
    const char* why = nullptr;
};

void pngRead(png_structp png, png_bytep out, size_t len) {
    auto* st = static_cast<PngState*>(png_get_io_ptr(png));
    if (len > st->data->size() - st->off) png_error(png, "truncated");
    std::memcpy(out, st->data->data() + st->off, len);
    st->off += len;
}
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp png, png_const_charp) {
    static_cast<PngState*>(png_get_error_ptr(png))->warned = true;
}

Error decodePng(const std::vector<uint8_t>& data, const Layout& l, const StopCheck& stop) {
    PngState st{&data};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, pngError, pngWarning);
    if (!png) return Error(ErrKind::io, "libpng");
    png_infop info = png_create_info_struct(png);
    png_bytep volatile row = nullptr;
    Budget budget(l.w * l.h, stop);
    if (setjmp(png_jmpbuf(png))) {
        if (row) png_free(png, row);
        png_destroy_read_struct(&png, &info, nullptr);
        return bad(st.why ? st.why : "PNG illisible ou abîmé");
    }
    png_set_read_fn(png, &st, pngRead);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, maxExtraBytes + (64 << 10));  // IDAT is streamed, not held
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
    for (int p = 0; p < passes; ++p)
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, row, nullptr);
            if ((y & 63) == 0 && (st.why = budget.over())) png_error(png, "over");
        }
    png_read_end(png, nullptr);
    if ((st.why = budget.over())) png_error(png, "over");
    png_free(png, row);
    row = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    return st.warned ? bad("PNG illisible ou abîmé") : Error{};
}

// ---- JPEG through libjpeg, one row at a time ----

struct JpegErr {
    jpeg_error_mgr pub;
    jmp_buf jb;
    bool warned = false;
    const char* why = nullptr;
    const Budget* budget = nullptr;
};

void jpegError(j_common_ptr c) { longjmp(reinterpret_cast<JpegErr*>(c->err)->jb, 1); }
// Level -1 is a warning: corrupt or missing data the decoder would make up.
void jpegMessage(j_common_ptr c, int level) {
    if (level < 0) reinterpret_cast<JpegErr*>(c->err)->warned = true;
}
void jpegProgress(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErr*>(c->err);
    if ((e->why = e->budget->over())) longjmp(e->jb, 1);
}

Error decodeJpeg(const std::vector<uint8_t>& data, const Layout& l, const StopCheck& stop) {
    jpeg_decompress_struct cinfo;
    JpegErr err;
    jpeg_progress_mgr progress{};
    Budget budget(l.w * l.h, stop);
    err.budget = &budget;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegError;
    err.pub.emit_message = jpegMessage;
    JSAMPARRAY row = nullptr;
    if (setjmp(err.jb)) {
        jpeg_destroy_decompress(&cinfo);
        return bad(err.why ? err.why : "JPEG illisible ou abîmé");
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = jpegProgress;
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (int64_t(cinfo.image_width) * cinfo.image_height > maxPixels) {
        err.why = tooBig;
        longjmp(err.jb, 1);
    }
    // Beyond this the decoder fails rather than grow (it has no backing store).
    cinfo.mem->max_memory_to_use = static_cast<long>(memoryFor(int64_t(cinfo.image_width) * cinfo.image_height));
    // One byte per pixel proves the data decodes; colour is still entropy-decoded.
    cinfo.out_color_space = JCS_GRAYSCALE;
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                     cinfo.output_width * cinfo.output_components, 1);
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
    jpeg_finish_decompress(&cinfo);
    const bool warned = err.warned;
    jpeg_destroy_decompress(&cinfo);
    return warned ? bad("JPEG illisible ou abîmé") : Error{};
}

}  // namespace

Error peekImage(const std::vector<uint8_t>& data, ImageInfo& info) {
    static const uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const bool png = data.size() >= 8 && std::memcmp(data.data(), pngSig, 8) == 0;
    const bool jpeg = !png && data.size() >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
    if (!png && !jpeg) return bad("ni PNG ni JPEG");
    const Layout l = png ? pngLayout(data) : jpegLayout(data);
    const char* unreadable = png ? "PNG illisible ou abîmé" : "JPEG illisible ou abîmé";
    if (l.w <= 0 || l.h <= 0) return bad(unreadable);
    if (l.w * l.h > maxPixels) return bad(tooBig);
    if (l.end == 0) return bad(unreadable);
    if (l.end != data.size()) return bad("données après la fin de l'image");
    if (l.extra > maxExtraBytes) return bad(tooMuchExtra);
    if (l.scans > maxScans) return bad("JPEG en trop de passes (" + std::to_string(maxScans) + " au plus)");
    info = {png ? "png" : "jpeg", l.w, l.h};
    return {};
}

Error decodeImage(const std::vector<uint8_t>& data, ImageInfo& info, const StopCheck& stop) {
    ImageInfo peeked;
    if (Error e = peekImage(data, peeked)) return e;
    const Layout l{0, 0, 0, peeked.w, peeked.h};
    if (Error e = peeked.format == "png" ? decodePng(data, l, stop) : decodeJpeg(data, l, stop)) return e;
    info = peeked;
    return {};
}

}  // namespace vorlek::home
