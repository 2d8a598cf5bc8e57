// Feeds arbitrary clipboard bytes to the CF_DIB decoder. Every picture it
// accepts must hold exactly width × height opaque pixels, and must fit in
// the data it came from (24-bit rows of at least 3 bytes a pixel).
#include <cstdlib>

#include "client/picture.h"

using namespace vorlek;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto p = dibToRGBA(data, size);
    if (!p) return 0;
    if (p->w <= 0 || p->h <= 0 || p->w > 20000) std::abort();
    if (p->rgba.size() != size_t(p->w) * size_t(p->h) * 4) std::abort();
    if (size_t(p->w) * size_t(p->h) * 3 > size) std::abort();
    for (size_t i = 3; i < p->rgba.size(); i += 4)
        if (p->rgba[i] != 255) std::abort();
    return 0;
}
