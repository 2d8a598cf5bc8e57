#pragma once
// Measured text sizes kept between layouts, so that a message arriving in a
// long room measures only itself. The geometry stays exactly that of a full
// measure: a size is reused only for the same text, font and width.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "client/canvas.h"

namespace vorlek {

// The last size measured for one entry's text (whose text is fixed until the
// entry's record is replaced, which resets the memo).
struct measureMemo {
    int width = -1;  // -1: nothing measured
    fontID font = fontID::body;
    textSize size;
};

class measureCache {
public:
    // The size of s in font f wrapped at width: the memo's when it was taken
    // with the same font and width, else the cache's, else cv.measure.
    textSize get(Canvas& cv, const std::string& s, fontID f, int width, measureMemo& memo);
    void clear() { map_.clear(); }
    size_t size() const { return map_.size(); }

    // A bound on the number of kept sizes (several times the history limit);
    // past it the cache starts again empty.
    static constexpr size_t limit = 24000;

private:
    struct key {
        std::string text;
        fontID font;
        int width;
    };
    struct keyView {
        std::string_view text;
        fontID font;
        int width;
    };
    struct hasher {
        using is_transparent = void;
        size_t operator()(const keyView& k) const;
        size_t operator()(const key& k) const { return (*this)(keyView{k.text, k.font, k.width}); }
    };
    struct equal {
        using is_transparent = void;
        static keyView view(const key& k) { return {k.text, k.font, k.width}; }
        static keyView view(const keyView& k) { return k; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            keyView x = view(a), y = view(b);
            return x.font == y.font && x.width == y.width && x.text == y.text;
        }
    };
    std::unordered_map<key, textSize, hasher, equal> map_;
};

}  // namespace vorlek
