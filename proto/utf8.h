#pragma once
#include <cstddef>
#include <string_view>

namespace vorlek {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
// Writer and reader both replace each byte where this gives 0 with U+FFFD.
size_t validUtf8At(std::string_view s, size_t i);

}  // namespace vorlek
