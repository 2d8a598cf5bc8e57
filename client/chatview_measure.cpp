#include "client/chatview_measure.h"

#include <functional>

namespace vorlek {

size_t measureCache::hasher::operator()(const keyView& k) const {
    size_t h = std::hash<std::string_view>{}(k.text);
    h ^= (static_cast<size_t>(k.width) << 3 | static_cast<size_t>(k.font)) + 0x9E3779B97F4A7C15ull + (h << 6) +
         (h >> 2);
    return h;
}

textSize measureCache::get(Canvas& cv, const std::string& s, fontID f, int width, measureMemo& memo) {
    if (s.empty()) return {};
    if (memo.width == width && memo.font == f) return memo.size;
    textSize sz;
    auto it = map_.find(keyView{s, f, width});
    if (it != map_.end()) {
        sz = it->second;
    } else {
        sz = cv.measure(s, f, width);
        if (map_.size() >= limit) map_.clear();
        map_.emplace(key{s, f, width}, sz);
    }
    memo = {width, f, sz};
    return sz;
}

}  // namespace vorlek
