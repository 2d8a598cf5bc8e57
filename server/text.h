#pragma once
// Text rules: trimming, length in characters, what a stored text keeps.
#include <string>
#include <string_view>

namespace vorlek::home {

// Removes leading and trailing white space (ASCII and Unicode spaces).
std::string trimSpace(std::string_view s);
// Number of code points; -1 when s is not valid UTF-8.
long charCount(std::string_view s);
// True when s contains a control character (line breaks included).
bool hasControl(std::string_view s);
// Length of s once written as a JSON string (without the quotes): what a
// text costs in every frame that carries it.
size_t jsonTextSize(std::string_view s);
// A message text as it is stored: what was typed, without NUL and the other
// C0 controls besides tab and line feed.
std::string cleanText(std::string_view s);

}  // namespace vorlek::home
