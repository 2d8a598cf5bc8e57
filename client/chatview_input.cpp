// Hit testing, clicks, the context menu's choices and the scrolling
// arithmetic of the transcript window.
#include <algorithm>
#include <utility>

#include "client/chatview.h"
#include "client/gfx.h"
#include "client/help.h"
#include "proto/catalog.h"

namespace vorlek {

chatHit chatHitAt(int x, int y) {
    chatHit hit;
    const int yy = y + scrollY;
    auto it =
        std::partition_point(items.begin(), items.end(), [yy](const chatItem& e) { return e.top + e.h <= yy; });
    if (it == items.end() || it->top > yy) return hit;
    hit.index = static_cast<int>(it - items.begin());
    const int rel = yy - it->top;
    hit.button = !it->btnLabel.empty() && x >= it->btnX && x < it->btnX + it->btnW && rel >= it->btnY &&
                 rel < it->btnY + it->btnH;
    hit.image = !it->c.Img.empty() && x >= it->ix && x < it->ix + it->iw && rel >= it->iy && rel < it->iy + it->ih;
    return hit;
}

bool chatWantsHand(int x, int y) {
    chatHit hit = chatHitAt(x, y);
    return hit.button || hit.image;
}

std::string chatClick(int x, int y) {
    chatHit hit = chatHitAt(x, y);
    if (hit.index < 0) return "";
    const chatItem& it = items[static_cast<size_t>(hit.index)];
    if (hit.button) {
        // The card changes when the server's "update" comes back.
        helpCardButton(it.c);
        return "";
    }
    return hit.image ? it.c.Img : "";
}

namespace {

// What the left button went down on: an entry's seq and its part; "" for
// nothing clickable.
std::string pressedPart;

std::string partAt(int x, int y) {
    chatHit hit = chatHitAt(x, y);
    if (hit.index < 0 || !(hit.button || hit.image)) return "";
    return std::to_string(items[static_cast<size_t>(hit.index)].c.Seq) + (hit.button ? " button" : " image");
}

}  // namespace

void chatPress(int x, int y) { pressedPart = partAt(x, y); }

std::string chatRelease(int x, int y) {
    std::string was = std::exchange(pressedPart, std::string());
    if (was.empty() || was != partAt(x, y)) return "";
    return chatClick(x, y);
}

namespace {

bool linkSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where a match of "https?://[^ \t\n\r\f]+" starting at i ends, or npos.
// Scanned by hand: a backtracking regex engine recurses once per matched
// character, and a long pasted link must not exhaust the stack.
size_t linkEnd(std::string_view s, size_t i) {
    if (s.compare(i, 4, "http") != 0) return std::string_view::npos;
    size_t j = i + 4;
    if (j < s.size() && s[j] == 's') ++j;
    if (s.compare(j, 3, "://") != 0) return std::string_view::npos;
    j += 3;
    size_t end = j;
    while (end < s.size() && !linkSpace(s[end])) ++end;
    return end > j ? end : std::string_view::npos;
}

}  // namespace

std::string firstLink(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        size_t end = linkEnd(text, i);
        if (end == std::string_view::npos) continue;
        std::string_view s = text.substr(i, end - i);
        static constexpr std::string_view closers = ".,;:!?)";
        static constexpr std::string_view guillemet = "»";
        for (;;) {
            if (s.ends_with(guillemet)) s.remove_suffix(guillemet.size());
            else if (!s.empty() && closers.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
            else break;
        }
        return std::string(s);
    }
    return "";
}

std::optional<chatMenuPlan> chatMenuAt(int y) {
    int index = chatHitAt(0, y).index;
    if (index < 0) return std::nullopt;
    const std::string& text = items[static_cast<size_t>(index)].c.Text;
    if (text.empty()) return std::nullopt;
    return chatMenuPlan{text, firstLink(text)};
}

int wheelTarget(int scroll, int delta) { return scroll - delta * dp(60) / 120; }

std::optional<int> scrollBarTarget(int code, int scroll, int H, int trackPos) {
    switch (code) {
    case 0: return scroll - dp(40);  // line up
    case 1: return scroll + dp(40);  // line down
    case 2: return scroll - H;       // page up
    case 3: return scroll + H;       // page down
    case 4:                          // thumb position
    case 5: return trackPos;         // thumb track
    default: return std::nullopt;
    }
}

}  // namespace vorlek
