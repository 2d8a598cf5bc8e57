#pragma once
#include <string>
#include <string_view>

namespace vorlek {

// Makes received JSON text acceptable to the strict parser without changing
// what it means to us, so that one odd value cannot make a whole message
// unreadable:
// - inside strings, each byte that is not valid UTF-8 becomes U+FFFD (as
//   the writer does) and each unpaired surrogate escape becomes \ufffd;
// - a number too large for a double becomes +/-1e308, which is still out of
//   range for every integer field and is ignored under an unknown key.
// Structure is never touched, so text that is not JSON stays refused.
// Returns false, leaving out alone, when nothing needed repair.
bool repairJsonText(std::string_view in, std::string& out);

}  // namespace vorlek
