#include "client/outbox.h"

#include <algorithm>
#include <cstdint>

#include "proto/catalog.h"

namespace vorlek {

namespace {

std::string stored(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t' || ch == '\n') out += ch;
    return out;
}

bool echoes(const Chat& c, const sentText& t, const std::string& me) {
    return c.FromID == me && c.Kind == chatKinds::text && c.Room == t.room && c.Seq > t.after &&
           sameText(t.text, c.Text);
}

}  // namespace

bool sameText(const std::string& sent, const std::string& storedText) { return stored(sent) == storedText; }

bool outbox::confirm(const Chat& c, const std::string& me) {
    auto it = std::find_if(open_.begin(), open_.end(), [&](const sentText& t) { return echoes(c, t, me); });
    if (it == open_.end()) return false;
    // The server stores a connection's texts in order: those sent later come
    // after this record, which must not vouch for them at the next welcome.
    for (auto later = open_.erase(it); later != open_.end(); ++later) later->after = std::max(later->after, c.Seq);
    return true;
}

std::optional<sentText> outbox::refuse() {
    if (open_.empty()) return std::nullopt;
    sentText t = std::move(open_.front());
    open_.erase(open_.begin());
    return t;
}

std::vector<sentText> outbox::settle(const std::vector<Chat>& history, const std::string& me) {
    std::vector<bool> used(history.size(), false);
    std::vector<sentText> back;
    int64_t floor = INT64_MIN;  // stored in order: a later text comes after the last found
    for (sentText& t : open_) {
        t.after = std::max(t.after, floor);
        bool found = false;
        for (size_t i = 0; i < history.size() && !found; ++i)
            if (!used[i] && echoes(history[i], t, me)) {
                used[i] = found = true;
                floor = history[i].Seq;
            }
        if (!found) back.push_back(std::move(t));
    }
    open_.clear();
    return back;
}

std::string appendReturned(const std::string& composer, const std::string& text) {
    std::string kept = composer;
    while (!kept.empty() &&
           (kept.back() == '\n' || kept.back() == '\r' || kept.back() == ' ' || kept.back() == '\t'))
        kept.pop_back();
    if (kept.empty()) return text;
    return kept + "\n\n" + text;
}

}  // namespace vorlek
