// The clipboard's device-independent bitmap as an RGBA picture.
#include <cstring>

#include "client/picture.h"

namespace vorlek {

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr int maxWidth = 20000;

}  // namespace

std::optional<picture> dibToRGBA(const uint8_t* data, size_t size) {
    if (!data || size < 40) return std::nullopt;
    const uint64_t headerSize = le32(data);
    const int32_t width = int32_t(le32(data + 4));
    const int32_t height = int32_t(le32(data + 8));
    const int bits = le16(data + 14);
    const uint32_t compression = le32(data + 16);
    if (bits != 24 && bits != 32) return std::nullopt;
    if (width <= 0 || height == 0 || width > maxWidth) return std::nullopt;

    uint64_t offset = headerSize;
    if (compression == 3) {
        if (headerSize == 40) offset = 52;  // the three colour masks follow the header
    } else if (compression != 0) {
        return std::nullopt;
    }
    // A 24- or 32-bit picture may still carry a colour table (biClrUsed
    // entries of 4 bytes) before its pixels; it is not used, only skipped.
    if (headerSize >= 40) offset += uint64_t(le32(data + 32)) * 4;
    // 64-bit throughout: |INT32_MIN| and height × row size both exceed 32 bits.
    const uint64_t H = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    const uint64_t rowSize = (uint64_t(bits) * uint64_t(width) / 8 + 3) / 4 * 4;
    const uint64_t need = offset + H * rowSize;  // offset < 2^35, H < 2^32, rowSize < 2^17: no overflow
    if (size < need) return std::nullopt;

    picture p;
    p.w = width;
    p.h = int(H);  // H × rowSize fits in size, so H is small
    p.rgba.resize(size_t(width) * size_t(H) * 4);
    const size_t step = size_t(bits / 8);
    for (uint64_t i = 0; i < H; i++) {
        const uint64_t stored = height < 0 ? i : H - 1 - i;
        const uint8_t* src = data + offset + stored * rowSize;
        uint8_t* dst = p.rgba.data() + i * uint64_t(width) * 4;
        for (int x = 0; x < width; x++, src += step, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 255;
        }
    }
    return p;
}

}  // namespace vorlek
