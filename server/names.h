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
// True when s shows nothing where it should: a line or paragraph break,
// a blank symbol (U+2800 braille blank, fillers, null notehead...), no
// letter or digit at all, or a combining mark with nothing to sit on.
bool showsBlank(std::string_view s);
// True when s is not in one script (UTS #39 "single script", as ICU
// resolves it): "Саrol" mixes Latin and Cyrillic, and "Carol" with a Thai
// vowel sign, Hebrew points, Arabic harakat or a Devanagari sign mixes
// Latin with those scripts. Common characters (digits, spaces, hyphens) go
// with any script, combining marks only with the scripts they belong to;
// Japanese (Han with the kanas) counts as one.
bool mixedScript(std::string_view s);
// NFKC plus case folding: "Ｃarol", "CAROL" and "carol" fold alike.
std::string foldCase(std::string_view s);
// The UTS #39 skeleton of a name: two names whose skeletons match are
// confusable ("Саrol" in Cyrillic and "Carol", "Caro1" and "Carol").
std::string skeleton(std::string_view name);
// What two names must not share: the skeleton of the name, case-folded, and
// its skeleton again, so that "CaroI" (capital i), "carol" and "Carol" meet.
std::string lookAlikeKey(std::string_view name);

}  // namespace vorlek::home
