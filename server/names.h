#pragma once
// Rules that make names safe to show on a consent card or in a room list:
// no invisible characters, and no name that looks like another one.
// Unicode properties, normalisation and confusables come from ICU.
#include <string>
#include <string_view>

namespace vorlek::home {

// True when s holds a character one cannot see or that changes how the rest
// is shown: controls, format characters (Cf: zero-width joiners and spaces,
// soft hyphen, bidi overrides...), other default-ignorables, bidi controls.
// Invalid UTF-8 counts as such.
bool hasInvisible(std::string_view s);
// NFKC plus case folding: "Ｃarol", "CAROL" and "carol" fold alike.
std::string foldCase(std::string_view s);
// The UTS #39 skeleton of a folded name: two names whose skeletons match are
// confusable ("Саrol" in Cyrillic and "Carol", "Caro1" and "Carol").
std::string skeleton(std::string_view folded);

}  // namespace vorlek::home
