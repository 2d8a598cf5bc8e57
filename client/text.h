#pragma once
// Small text helpers shared by the conversation code, the tray and the dialogs.
// Strings are UTF-8; a byte that is not valid UTF-8 counts as one character.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlek {

// Every "\n" becomes one space; then, when longer than n code points, the
// first n followed by "…".
std::string shorten(std::string_view s, size_t n);

// "%d %s": the singular noun for n <= 1, the plural one for n >= 2.
std::string plural(int64_t n, std::string_view one, std::string_view many);

// s without leading and trailing white space (ASCII controls, U+0085 and the
// Unicode space, line and paragraph separators).
std::string trimSpace(std::string_view s);

// The edit control's "\r\n" line breaks as "\n".
std::string plainLines(std::string_view text);

// Unicode simple lower case of every code point.
std::string lowerUTF8(std::string_view s);

}  // namespace vorlek
