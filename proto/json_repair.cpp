/*
 * Scans JSON text once and rewrites only the spans a strict parser would refuse. Outside strings
 * it looks only at numbers; inside strings it looks at escapes and non-ASCII bytes. Repair copies
 * lazily: nothing is written to out until the first replace, which clears out and copies
 * everything from copied_ up to the span, and run appends the remainder at the end. Text that
 * needs no change costs no copy and makes the call return false.
 */
#include "proto/json_repair.h"

#include <cmath>
#include <cstdlib>

#include "proto/utf8.h"

namespace vorlek {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the escape "\uXXXX" at s[i], or -1.
int escapeAt(std::string_view s, size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = i + 2; k < i + 6; k++) {
        int h = hexValue(s[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Length of the JSON number grammar match at s[i] (0 when none).
size_t numberAt(std::string_view s, size_t i) {
    size_t k = i;
    auto digits = [&] {
        size_t from = k;
        while (k < s.size() && isDigit(s[k])) k++;
        return k > from;
    };
    // Follows the JSON number grammar: "-12.5e+3" matches 8 characters, while "-", "1." and "1e"
    // match none. After a leading 0 the match stops, so "012" matches only "0".
    if (k < s.size() && s[k] == '-') k++;
    if (k < s.size() && s[k] == '0') {
        k++;
    } else if (!digits()) {
        return 0;
    }
    if (k < s.size() && s[k] == '.') {
        k++;
        if (!digits()) return 0;
    }
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        k++;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) k++;
        if (!digits()) return 0;
    }
    return k - i;
}

class Repair {
public:
    Repair(std::string_view in, std::string& out) : in_(in), out_(out) {}

    bool run() {
        size_t i = 0;
        while (i < in_.size()) {
            char c = in_[i];
            if (c == '"') {
                // Strings are walked whole, so digits or quote-free text inside them are never
                // taken for numbers.
                i = string(i + 1);
            } else if (c == '-' || isDigit(c)) {
                i = number(i);
            } else {
                // Structural characters, whitespace and literals such as true pass through
                // unchanged.
                i++;
            }
        }
        // out is left untouched when no replacement was made.
        if (!changed_) return false;
        out_.append(in_.substr(copied_));
        return true;
    }

private:
    // Replaces in_[from, to) with text.
    void replace(size_t from, size_t to, std::string_view text) {
        // The first replacement clears out, discarding whatever the caller left in it.
        if (!changed_) {
            out_.clear();
            out_.reserve(in_.size() + 16);
            changed_ = true;
        }
        // Copies the unchanged text between the previous replacement and from. The single forward
        // scan keeps the replacements in increasing order, which this step relies on.
        out_.append(in_.substr(copied_, from - copied_));
        out_.append(text);
        copied_ = to;
    }

    // Walks a string's content from i; returns the index after its closing quote.
    size_t string(size_t i) {
        while (i < in_.size()) {
            unsigned char c = static_cast<unsigned char>(in_[i]);
            if (c == '"') return i + 1;
            if (c == '\\') {
                int unit = escapeAt(in_, i);
                if (unit < 0) {
                    i += 2;  // another escape, or a bad one the parser refuses
                    continue;
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    int low = escapeAt(in_, i + 6);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        i += 12;
                        continue;
                    }
                }
                if (unit >= 0xD800 && unit <= 0xDFFF) replace(i, i + 6, "\\ufffd");
                i += 6;
                continue;
            }
            if (c < 0x80) {
                i++;
                continue;
            }
            // A zero from validUtf8At is treated as one bad byte, which is replaced by the UTF-8
            // bytes of U+FFFD; the scan then moves on by one byte.
            size_t n = validUtf8At(in_, i);
            if (n == 0) {
                replace(i, i + 1, "\xEF\xBF\xBD");
                n = 1;
            }
            i += n;
        }
        // An unterminated string returns in_.size(), which ends the loop in run.
        return i;
    }

    size_t number(size_t i) {
        size_t n = numberAt(in_, i);
        // A '-' or digit that starts no valid number, such as "-x", is stepped over by one
        // character and left for the parser to refuse.
        if (n == 0) return i + 1;
        std::string_view tok = in_.substr(i, n);
        // Only an exponent or more than 308 digits can exceed a double.
        if (n > 308 || tok.find_first_of("eE") != std::string_view::npos) {
            double v = std::strtod(std::string(tok).c_str(), nullptr);
            // On overflow strtod returns an infinity, so "1e400" becomes "1e308" and "-1e400"
            // becomes "-1e308". Values that merely underflow are left as written.
            if (std::isinf(v)) replace(i, i + n, v < 0 ? "-1e308" : "1e308");
        }
        return i + n;
    }

    std::string_view in_;
    std::string& out_;
    size_t copied_ = 0;
    bool changed_ = false;
};

}  // namespace

bool repairJsonText(std::string_view in, std::string& out) { return Repair(in, out).run(); }

}  // namespace vorlek
