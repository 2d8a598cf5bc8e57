// shorten, plural, white-space trimming and lower-casing.
#include <gtest/gtest.h>

#include "client/text.h"

namespace vorlek {
namespace {

// shorten counts code points, turns each "\n" into a space and adds an ellipsis only when
// something was cut; n of 0 gives the ellipsis alone.
TEST(Text, Shorten) {
    struct Case {
        std::string in;
        size_t n;
        std::string want;
    };
    const Case cases[] = {
        {"", 5, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc…"},
        {"a\nb", 3, "a b"},
        {"a\n\nb", 3, "a  …"},
        {"a\r\nb", 10, "a\r b"},  // only "\n" is replaced
        {"éèàçù", 3, "éèà…"},     // code points, not bytes
        {"😀😀😀😀", 2, "😀😀…"},       // 4-byte sequences
        {"ab", 0, "…"},
        {std::string("a\xFF"
                     "bc"),
         2, std::string("a\xFF…")},  // a stray byte is one character
    };
    // E.g. "a\n\nb" with n 3 keeps "a" and two spaces, then adds … because a fourth character was
    // cut.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(shorten(c.in, c.n), c.want);
    }
}

// 0, 1 and negative counts take the singular, larger counts the plural, and the number is written
// in front.
TEST(Text, Plural) {
    EXPECT_EQ(plural(0, "message arrivé", "messages arrivés"), "0 message arrivé");
    EXPECT_EQ(plural(1, "message arrivé", "messages arrivés"), "1 message arrivé");
    EXPECT_EQ(plural(2, "message arrivé", "messages arrivés"), "2 messages arrivés");
    EXPECT_EQ(plural(-3, "a", "b"), "-3 a");
    EXPECT_EQ(plural(12345678901, "a", "b"), "12345678901 b");
}

// Trims ASCII and Unicode spaces from both ends, and keeps invalid or truncated bytes in place.
TEST(Text, TrimSpace) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\xC2\xA0"
         "code\xE2\x80\xAF",
         "code"},                            // U+00A0, U+202F
        {"\xE3\x80\x80x\xE2\x80\xA8", "x"},  // U+3000, U+2028
        {"é ", "é"},
        {" \xFF ", "\xFF"},  // invalid bytes are kept
        {"a\xC2", "a\xC2"},  // truncated sequence at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trimSpace(c.in), c.want);
    }
}

// Lower-cases beyond ASCII, Greek included, and passes an invalid byte through unchanged.
TEST(Text, LowerUTF8) {
    EXPECT_EQ(lowerUTF8("Tonton"), "tonton");
    EXPECT_EQ(lowerUTF8("ÉLODIE"), "élodie");
    EXPECT_EQ(lowerUTF8("ΣΟΦΙΑ"), "σοφια");
    EXPECT_EQ(lowerUTF8("?"), "?");
    EXPECT_EQ(lowerUTF8("A\xFF"
                        "B"),
              "a\xFF"
              "b");
}

}  // namespace
}  // namespace vorlek
