#include "client/gfx.h"

namespace vorlek {

uint32_t nickColor(std::string_view id) {
    if (id.empty()) return nickColors[5];
    uint32_t h = 0x811C9DC5u;
    for (unsigned char c : id) {
        h ^= c;
        h *= 16777619u;
    }
    return nickColors[h % 8];
}

}  // namespace vorlek
