/*
 * UTF-8 helpers that walk strings with next(), which decodes through utf8proc and turns each
 * invalid byte into one code point -1. Every loop therefore advances, and invalid bytes pass
 * through unchanged.
 */
#include "client/text.h"

#include <utf8proc.h>

namespace vorlek {

namespace {

// Decodes the code point at s[i]; an invalid sequence yields -1 and one byte.
size_t next(std::string_view s, size_t i, int32_t& cp) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i);
    utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
        cp = -1;
        return 1;
    }
    return static_cast<size_t>(n);
}

bool isSpace(int32_t cp) {
    // Invalid bytes are never space, so trimming keeps them.
    if (cp < 0) return false;
    // Tab through carriage return and U+0085 are tested directly, since Unicode files them as
    // controls, not separators.
    if (cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85) return true;
    auto cat = utf8proc_category(cp);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string shorten(std::string_view s, size_t n) {
    std::string flat(s);
    for (char& c : flat)
        if (c == '\n') c = ' ';
    size_t i = 0, count = 0;
    int32_t cp;
    while (i < flat.size()) {
        // Cuts only when a code point is left after n: "abcd" with n 2 gives "ab…", while "ab"
        // stays as it is.
        if (count == n) {
            flat.resize(i);
            flat += "…";
            return flat;
        }
        i += next(flat, i, cp);
        ++count;
    }
    return flat;
}

std::string plural(int64_t n, std::string_view one, std::string_view many) {
    std::string out = std::to_string(n);
    out += ' ';
    // An n of 1, 0 or less takes one.
    out += n >= 2 ? many : one;
    return out;
}

std::string plainLines(std::string_view text) {
    std::string flat;
    flat.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a "\r" just before "\n" is dropped; a lone "\r" stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        flat += text[i];
    }
    return flat;
}

std::string trimSpace(std::string_view s) {
    size_t start = 0;
    int32_t cp;
    while (start < s.size()) {
        size_t len = next(s, start, cp);
        if (!isSpace(cp)) break;
        start += len;
    }
    // The end is found by walking forward: UTF-8 cannot be decoded backwards
    // reliably when invalid bytes are mixed in.
    size_t end = start, i = start;
    while (i < s.size()) {
        size_t len = next(s, i, cp);
        i += len;
        // end marks the byte after the last non-space; an all-space string ends with start at its
        // size and answers empty.
        if (!isSpace(cp)) end = i;
    }
    return std::string(s.substr(start, end - start));
}

std::string lowerUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    int32_t cp;
    while (i < s.size()) {
        size_t len = next(s, i, cp);
        if (cp < 0) {
            out += s[i];
        } else {
            utf8proc_uint8_t buf[4];
            auto n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
            out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        }
        i += len;
    }
    return out;
}

}  // namespace vorlek
