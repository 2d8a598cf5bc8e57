/*
 * Reads the picture limits from the environment and turns the age limit into a cutoff time.
 * parseSize takes digits with an optional single K, M or G suffix in either case, and
 * pictureLimitsFromEnv uses it for both variables, keeping each default when its variable is unset
 * or empty.
 */
#include "server/retention.h"

#include <cstdlib>

namespace vorlek::home {

bool parseSize(const std::string& text, int64_t& out) {
    if (text.empty() || text.size() > 20) return false;
    size_t digits = text.find_first_not_of("0123456789");
    if (digits == 0) return false;
    int shift = 0;
    if (digits != std::string::npos) {
        // The suffix must be the last character: "12M" passes, "12MB" and "1M2" fail.
        if (digits + 1 != text.size()) return false;
        switch (text.back()) {
        case 'K':
        case 'k': shift = 10; break;
        case 'M':
        case 'm': shift = 20; break;
        case 'G':
        case 'g': shift = 30; break;
        default: return false;
        }
    }
    // On overflow strtoull returns ULLONG_MAX, which the next check rejects.
    const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    // Bounds n so the shifted value fits in int64_t; with G the largest accepted n is 8589934591.
    if (n > (static_cast<unsigned long long>(INT64_MAX) >> shift)) return false;
    out = static_cast<int64_t>(n << shift);
    return true;
}

Error pictureLimitsFromEnv(PictureLimits& out) {
    if (const char* v = std::getenv("VORLEK_HOME_PICTURES_MAX_SIZE"); v && *v && !parseSize(v, out.maxBytes))
        return Error(ErrKind::invalid, std::string("VORLEK_HOME_PICTURES_MAX_SIZE is not a size: ") + v);
    if (const char* v = std::getenv("VORLEK_HOME_PICTURES_MAX_DAYS"); v && *v) {
        int64_t days = 0;
        // Days must be plain digits, since parseSize alone would take "2K" as 2048, and at most
        // 100000.
        if (!parseSize(v, days) || std::string(v).find_first_not_of("0123456789") != std::string::npos ||
            days > 100000)
            return Error(ErrKind::invalid,
                         std::string("VORLEK_HOME_PICTURES_MAX_DAYS is not a number of days: ") + v);
        out.maxDays = days;
    }
    return {};
}

// With maxDays 365, the cutoff is now minus 31536000 seconds.
int64_t ageCutoff(const PictureLimits& l, int64_t now) { return l.maxDays > 0 ? now - l.maxDays * 86400 : 0; }

}  // namespace vorlek::home
