#include "client/gfx.h"

#include <utf8proc.h>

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

std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    toUtf16(s, out);
    return out;
}

void toUtf16(std::string_view s, std::u16string& out) {
    out.clear();
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {  // the common case, without the decoder
            if (b != 0) out.push_back(b);
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (n <= 0) {  // one replacement per byte that starts no valid sequence
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        i += static_cast<size_t>(n);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
}

}  // namespace vorlek
