/*
 * Measures one UTF-8 sequence from its lead byte: below 0x80 is one byte, C2–DF takes one
 * continuation byte, E0–EF takes two, F0–F4 takes three. The second byte's range is narrowed where
 * a lead would allow overlong forms, surrogates or code points beyond U+10FFFF. i must be below
 * s.size().
 */
#include "proto/utf8.h"

namespace vorlek {

size_t validUtf8At(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = s.size() - i;
    auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    // Lone continuation bytes, C0, C1 and F5–FF all fall through to 0.
    return 0;
}

}  // namespace vorlek
