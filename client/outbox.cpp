/*
 * Keeps the items still waiting for their server entry, plus a queue of requests in flight, and
 * matches echoes, refusals and a welcome's history against them. confirm and refuse settle one
 * record each: by key when the record carries one or the server keeps keys; otherwise through
 * echoes (sender, kind, room, a seq past after, and for text sameText) or through the oldest
 * request in flight. settle handles a whole history at welcome and empties the flight queue.
 * landed and answered drop the matching request and every request before it, since the server
 * answers in order.
 */
#include "client/outbox.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "proto/catalog.h"

namespace vorlek {

namespace {

// Keeps bytes at or above 0x20, plus tab and line feed, so UTF-8 bytes survive; for example "a\rb"
// becomes "ab".
std::string stored(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t' || ch == '\n') out += ch;
    return out;
}

// Whether c can be the entry of t on a server without keys.
bool echoes(const Chat& c, const waitingItem& t, const std::string& me) {
    if (c.FromID != me || c.Kind != t.kind || c.Room != t.room || c.Seq <= t.after) return false;
    return t.kind != chatKinds::text || sameText(t.text, c.Text);
}

}  // namespace

bool sameText(const std::string& sent, const std::string& storedText) { return stored(sent) == storedText; }

waitingItem& outbox::add(waitingItem it) {
    items_.push_back(std::move(it));
    return items_.back();
}

waitingItem* outbox::find(const std::string& key) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const waitingItem& t) { return t.key == key; });
    return it == items_.end() ? nullptr : &*it;
}

std::optional<waitingItem> outbox::take(const std::string& key) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const waitingItem& t) { return t.key == key; });
    if (it == items_.end()) return std::nullopt;
    waitingItem t = std::move(*it);
    items_.erase(it);
    return t;
}

void outbox::landed(const std::string& key) {
    auto it = std::find_if(flight_.begin(), flight_.end(),
                           [&](const inFlight& f) { return f.r == request::post && f.key == key; });
    // Erasing up to it + 1 removes this post and every earlier request, which the server must
    // already have answered.
    if (it != flight_.end()) flight_.erase(flight_.begin(), it + 1);
}

void outbox::answered(request r) {
    auto it = std::find_if(flight_.begin(), flight_.end(), [&](const inFlight& f) { return f.r == r; });
    if (it != flight_.end()) flight_.erase(flight_.begin(), it + 1);
}

std::optional<waitingItem> outbox::confirm(const Chat& c, const std::string& me, bool keyed) {
    if (c.FromID != me) return std::nullopt;
    // When the record has a key or the server keeps keys, matching is by key alone, with no scan
    // by text or room.
    if (!c.CKey.empty() || keyed) {
        auto t = take(c.CKey);
        if (t) landed(t->key);
        return t;
    }
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const waitingItem& t) { return t.sent && echoes(c, t, me); });
    if (it == items_.end()) return std::nullopt;
    waitingItem t = std::move(*it);
    // The server stores a connection's posts in order: those sent later come
    // after this record, which must not vouch for them at the next welcome.
    for (auto later = items_.erase(it); later != items_.end(); ++later)
        if (later->sent) later->after = std::max(later->after, c.Seq);
    landed(t.key);
    return t;
}

std::optional<waitingItem> outbox::refuse(const std::string& ckey) {
    if (!ckey.empty()) {
        auto t = take(ckey);
        if (t) landed(ckey);
        return t;
    }
    // Without a key, the refusal belongs to the oldest request in flight. That request is popped
    // even when it is not a post, and then no item is returned.
    if (flight_.empty()) return std::nullopt;
    inFlight f = flight_.front();
    flight_.pop_front();
    if (f.r != request::post) return std::nullopt;
    return take(f.key);
}

outbox::settlement outbox::settle(const std::vector<Chat>& history, const std::string& me, bool keyed,
                                  int64_t nowMs) {
    flight_.clear();
    settlement out;
    std::vector<waitingItem> keep;
    auto tooOld = [nowMs](const waitingItem& t) { return nowMs - t.created > keepSendingMs; };
    // A kept item whose key appears among my records is found. The others expire after
    // keepSendingMs or stay to be sent again.
    if (keyed) {
        std::unordered_set<std::string> keys;
        for (const Chat& c : history)
            if (!c.CKey.empty() && c.FromID == me) keys.insert(c.CKey);
        for (waitingItem& t : items_) {
            if (keys.count(t.key)) out.found.push_back(std::move(t));
            else if (tooOld(t)) out.expired.push_back(std::move(t));
            else keep.push_back(std::move(t));
        }
        items_ = std::move(keep);
        return out;
    }
    // Each record vouches for one item at most; stored in order, a later
    // item comes after the last one found.
    std::vector<bool> used(history.size(), false);
    // floor holds the seq of the last record found, so each later sent item must match a record
    // after it. For example, if item A is found at seq 10, item B's after rises to at least 10,
    // and a record at seq 8 cannot vouch for B.
    int64_t floor = INT64_MIN;
    for (waitingItem& t : items_) {
        // An item never sent cannot be in the history, so only its age decides whether it expires
        // or stays.
        if (!t.sent) {
            if (tooOld(t)) out.expired.push_back(std::move(t));
            else keep.push_back(std::move(t));
            continue;
        }
        t.after = std::max(t.after, floor);
        bool found = false;
        for (size_t i = 0; i < history.size() && !found; ++i)
            if (!used[i] && echoes(history[i], t, me)) {
                used[i] = found = true;
                floor = history[i].Seq;
            }
        (found ? out.found : out.back).push_back(std::move(t));
    }
    items_ = std::move(keep);
    return out;
}

std::string appendReturned(const std::string& composer, const std::string& text) {
    std::string kept = composer;
    // Trailing spaces, tabs, CR and LF are trimmed. For example, composer "hi \n" and text "x"
    // give "hi\n\nx", and an all-blank composer returns text alone.
    while (!kept.empty() &&
           (kept.back() == '\n' || kept.back() == '\r' || kept.back() == ' ' || kept.back() == '\t'))
        kept.pop_back();
    if (kept.empty()) return text;
    return kept + "\n\n" + text;
}

}  // namespace vorlek
