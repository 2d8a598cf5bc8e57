/*
 * Text checks built on utf8proc. eachCp walks a string one code point at a time, and trimming,
 * counting and the control test all go through it; a bad UTF-8 sequence stops the walk. trimSpace
 * returns bad text untouched and charCount reports it as -1, so a caller that counts first can
 * reject it. jsonTextSize and cleanText work on bytes instead.
 */
#include "server/text.h"

#include <utf8proc.h>

#include "proto/json.h"

namespace vorlek::home {
namespace {

// Tab through carriage return and the space are settled without a lookup; other code points count
// as space by Unicode category (space, line or paragraph separator).
bool isSpace(utf8proc_int32_t c) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
    auto cat = utf8proc_category(c);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// Calls f(codepoint, offset, length) for each code point; false on bad UTF-8.
template <class F>
bool eachCp(std::string_view s, F f) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t i = 0, n = static_cast<utf8proc_ssize_t>(s.size());
    while (i < n) {
        utf8proc_int32_t c;
        utf8proc_ssize_t len = utf8proc_iterate(p + i, n - i, &c);
        // A negative length is utf8proc's error for a bad or cut-off sequence.
        if (len <= 0) return false;
        f(c, static_cast<size_t>(i), static_cast<size_t>(len));
        i += len;
    }
    return true;
}

}  // namespace

std::string trimSpace(std::string_view s) {
    // first stays at s.size() until a non-space is seen; last is the end of the latest non-space,
    // so trailing spaces fall away. Example: " ab " gives first 1, last 3, "ab".
    size_t first = s.size(), last = 0;
    bool ok = eachCp(s, [&](utf8proc_int32_t c, size_t off, size_t len) {
        if (isSpace(c)) return;
        if (first == s.size()) first = off;
        last = off + len;
    });
    if (!ok) return std::string(s);  // leave bad text alone; callers reject it by charCount
    if (first == s.size()) return {};
    return std::string(s.substr(first, last - first));
}

long charCount(std::string_view s) {
    long n = 0;
    if (!eachCp(s, [&](utf8proc_int32_t, size_t, size_t) { ++n; })) return -1;
    return n;
}

bool hasControl(std::string_view s) {
    bool ctl = false;
    // The walk's result is ignored: on bad UTF-8 only controls before the bad byte are reported.
    eachCp(s, [&](utf8proc_int32_t c, size_t, size_t) {
        if (utf8proc_category(c) == UTF8PROC_CATEGORY_CC) ctl = true;
    });
    return ctl;
}

size_t jsonTextSize(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    appendJsonString(out, s);
    // The two bytes taken off are the enclosing quotes.
    return out.size() - 2;
}

std::string cleanText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t' || ch == '\n') out += ch;
    return out;
}

}  // namespace vorlek::home
