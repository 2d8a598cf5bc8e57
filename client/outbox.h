#pragma once
// Texts sent with "say" that the server has not yet shown back. A text is
// confirmed by its own "chat" echo, or by the next welcome's history when
// the connection ended before the echo came; what neither confirms is handed
// back to be put into its room's composer. Nothing here sends anything.
// UI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/records.h"

namespace vorlek {

struct sentText {
    std::string room;
    std::string text;
    int64_t after = 0;  // the newest seq known when it was sent: its record comes later
    bool operator==(const sentText&) const = default;
};

class outbox {
public:
    void sent(sentText t) { open_.push_back(std::move(t)); }
    // A live record: true when it is the echo of an open text (then forgotten).
    bool confirm(const Chat& c, const std::string& me);
    // The server refused a text with an "error": it answers in order, so the
    // oldest open text is the one refused.
    std::optional<sentText> refuse();
    // A welcome: every open text sent on an earlier connection is looked for
    // in its history (each record vouches for one text at most); the texts
    // not found are returned, oldest first, and forgotten.
    std::vector<sentText> settle(const std::vector<Chat>& history, const std::string& me);
    size_t size() const { return open_.size(); }
    void clear() { open_.clear(); }

private:
    std::vector<sentText> open_;
};

// The same text as stored: the server drops control characters other than
// tab and line feed.
bool sameText(const std::string& sent, const std::string& stored);

// Puts a returned text after what the composer already holds, a blank line
// between them.
std::string appendReturned(const std::string& composer, const std::string& text);

}  // namespace vorlek
