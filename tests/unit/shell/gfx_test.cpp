// The scale rule, the name colours, the UTF-16 conversion and the signed
// words of a long parameter.
#include <gtest/gtest.h>

#include <string>

#include "client/gfx.h"
#include "tests/unit/shell/shell_test.h"

namespace vorlek {
namespace {

TEST(Gfx, DpTruncatesTowardZero) {
    struct row {
        int dpi, v, want;
    } rows[] = {
        {96, 15, 15}, {96, 206, 206}, {120, 15, 18}, {120, 206, 257}, {120, 1, 1},
        {144, 2, 3},  {144, 15, 22},  {144, 1, 1},   {120, -15, -18}, {144, 0, 0},
    };
    for (const row& r : rows) {
        dpiGuard g(r.dpi);
        EXPECT_EQ(dp(r.v), r.want) << "dp(" << r.v << ") at " << r.dpi;
    }
}

TEST(Gfx, NickColorIsFnv1aModEight) {
    // Indices worked out by hand from the 32-bit FNV-1a of the bytes.
    struct row {
        const char* id;
        int index;
    } rows[] = {
        {"", 5}, {"a", 4}, {"x", 7}, {"bea", 3}, {"Hélène", 3}, {"0123456789abcdef0123456789abcdef", 5},
    };
    for (const row& r : rows) EXPECT_EQ(nickColor(r.id), nickColors[r.index]) << r.id;
    EXPECT_EQ(nickColors[0], rgb(0xB54A2A));
    EXPECT_EQ(colAccent, 0x345AC9u) << "red in the low byte";
}

TEST(Gfx, ToUtf16ReplacesBadBytesAndDropsNul) {
    struct row {
        std::string in;
        std::u16string want;
    } rows[] = {
        {"", u""},
        {"abc", u"abc"},
        {"Hélène", u"H\u00e9l\u00e8ne"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
        {std::string("a\0b", 3), u"ab"},      // U+0000 dropped
        {"a\xFF"
         "b",
         u"a\uFFFDb"},        // a byte that is never UTF-8
        {"\xC3", u"\uFFFD"},  // cut short at the end
        {"\xE2\x82"
         "x",
         u"\uFFFD\uFFFDx"},                       // cut short: one per byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\x80"
         "a",
         u"\uFFFDa"},  // a lone continuation byte
    };
    for (const row& r : rows) EXPECT_EQ(toUtf16(r.in), r.want) << testing::PrintToString(r.in);
}

TEST(Gfx, WordsOfALongParameterAreSigned) {
    struct row {
        int64_t lp;
        int lo, hi;
    } rows[] = {
        {0, 0, 0},
        {(20 << 16) | 10, 10, 20},
        {0xFFFF'FFFF, -1, -1},  // (-1, -1): left of and above the origin
        {(0x8000LL << 16) | 0x7FFF, 32767, -32768},
        {0x1'0002'0003LL, 3, 2},  // bits above 31 are ignored
    };
    for (const row& r : rows) {
        EXPECT_EQ(loword(r.lp), r.lo) << r.lp;
        EXPECT_EQ(hiword(r.lp), r.hi) << r.lp;
    }
}

}  // namespace
}  // namespace vorlek
