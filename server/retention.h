#pragma once
// How long the family's pictures are kept: the oldest go first once all of
// them weigh more than a size limit, and any older than an age limit go.
// Only pictures are deleted, never an entry: the entry of a deleted picture
// stays, and its "get_img" answers as for a picture the server never had.
#include <cstdint>
#include <string>

#include "stream/error.h"

namespace vorlek::home {

struct PictureLimits {
    int64_t maxBytes = int64_t(10) << 30;  // 10 GiB for the whole family; 0: no size limit
    int64_t maxDays = 365;                 // 0: no age limit
};

// The limits from VORLEK_HOME_PICTURES_MAX_SIZE (bytes, or a number followed
// by K, M or G) and VORLEK_HOME_PICTURES_MAX_DAYS, each defaulting as above;
// an error names a value that is not one.
Error pictureLimitsFromEnv(PictureLimits& out);
// "512M" → 536870912; false when not a size.
bool parseSize(const std::string& text, int64_t& out);
// Pictures created before this time are beyond the age limit (0: none is).
int64_t ageCutoff(const PictureLimits& l, int64_t now);

}  // namespace vorlek::home
