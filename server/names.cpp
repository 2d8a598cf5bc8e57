/*
 * Applies ICU to names. hasInvisible and showsBlank walk the UTF-8 one code point at a time, stop
 * at the first offending one and count malformed bytes as offending. mixedScript and skeleton each
 * build one process-wide spoof checker the first time they run. foldCase applies NFKC case
 * folding. lookAlikeKey chains skeleton, foldCase and skeleton, so that names differing in case or
 * compatibility form as well as in confusable letters end up with one key. When ICU fails, the
 * string functions hand back their input unchanged.
 */
#include "server/names.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

namespace vorlek::home {

bool hasInvisible(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT gives a negative code point for an ill-formed sequence and moves past it; such
        // bytes count as invisible.
        if (c < 0) return true;
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
            u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
            u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL))
            return true;
    }
    return false;
}

bool showsBlank(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    bool seen = false, first = true;
    // The loop's increment clears first, so first is true only while the first code point is being
    // looked at.
    for (int32_t i = 0; i < n; first = false) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return true;
        const auto type = u_charType(c);
        // A combining mark as the very first character has nothing to sit on, e.g. U+0301 alone.
        if (first && (U_GET_GC_MASK(c) & U_GC_M_MASK)) return true;
        if (type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) return true;
        // Symbols and fillers that draw nothing.
        if (c == 0x2800 || c == 0x1D159 || c == 0xFFFC || c == 0x3164 || c == 0xFFA0 || c == 0x115F || c == 0x1160)
            return true;
        // Only letters and numbers count as something shown: "-- " (punctuation and a space)
        // leaves seen false and is blank, and so is the empty string, where the loop never runs.
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) seen = true;
    }
    return !seen;
}

bool mixedScript(std::string_view s) {
    static const USpoofChecker* checker = [] {
        UErrorCode st = U_ZERO_ERROR;
        USpoofChecker* sc = uspoof_open(&st);
        uspoof_setChecks(sc, USPOOF_RESTRICTION_LEVEL, &st);
        // One script, or the scripts of one writing system (Japanese mixes
        // Han and the kanas); a mark counts for the scripts it is used with,
        // so a Thai vowel sign on "Carol" is a second script.
        uspoof_setRestrictionLevel(sc, USPOOF_SINGLE_SCRIPT_RESTRICTIVE);
        // If any setup call failed, st holds the failure and the checker is dropped as null; a
        // function-local static runs this lambda once, even with threads.
        return U_SUCCESS(st) ? sc : nullptr;
    }();
    // With no checker, nothing is reported as mixed; a check that itself fails counts as mixed.
    if (!checker) return false;
    UErrorCode st = U_ZERO_ERROR;
    const int32_t r = uspoof_checkUTF8(checker, s.data(), static_cast<int32_t>(s.size()), nullptr, &st);
    return U_FAILURE(st) || (r & USPOOF_RESTRICTION_LEVEL) != 0;
}

std::string foldCase(std::string_view s) {
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* nfkcCf = icu::Normalizer2::getNFKCCasefoldInstance(st);
    std::string out;
    // If ICU cannot supply the normalizer, the input comes back as is.
    if (U_FAILURE(st)) return std::string(s);
    icu::StringByteSink<std::string> sink(&out);
    nfkcCf->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, st);
    return U_SUCCESS(st) ? out : std::string(s);
}

std::string skeleton(std::string_view name) {
    const std::string_view folded = name;
    // Checks that take a const checker may run on any thread at once.
    static const USpoofChecker* checker = [] {
        UErrorCode st = U_ZERO_ERROR;
        USpoofChecker* sc = uspoof_open(&st);
        return U_SUCCESS(st) ? sc : nullptr;
    }();
    if (!checker) return std::string(folded);
    UErrorCode st = U_ZERO_ERROR;
    const auto len = static_cast<int32_t>(folded.size());
    // Four bytes per input byte plus some slack usually holds the skeleton; if it does not, ICU
    // returns the needed length in n and the call is repeated with one byte more, for the
    // terminator.
    std::string out(folded.size() * 4 + 16, '\0');
    int32_t n =
        uspoof_getSkeletonUTF8(checker, 0, folded.data(), len, out.data(), static_cast<int32_t>(out.size()), &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) {
        st = U_ZERO_ERROR;
        out.assign(static_cast<size_t>(n) + 1, '\0');
        n = uspoof_getSkeletonUTF8(checker, 0, folded.data(), len, out.data(), static_cast<int32_t>(out.size()),
                                   &st);
    }
    if (U_FAILURE(st)) return std::string(folded);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Folding sits between two skeleton passes: the first maps confusables, folding then merges case
// and compatibility forms that the skeleton keeps apart, and the second maps whatever the folding
// produced.
std::string lookAlikeKey(std::string_view name) { return skeleton(foldCase(skeleton(name))); }

}  // namespace vorlek::home
