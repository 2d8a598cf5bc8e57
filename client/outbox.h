#pragma once
// Texts and pictures that left the composer and have not yet come back from
// the server as entries: which one an echo, a refusal or a welcome's history
// settles, and which must still go out. A server that keeps keys ("ckeys" in
// its welcome) is matched by key and may be sent an item again; with any
// other server an item is matched by its text, room and place in the
// history, and an item that may have reached it is never sent twice.
// Nothing here sends, paints or touches a file. UI thread only.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "proto/records.h"

namespace vorlek {

struct waitingItem {
    std::string key;        // 16 hex digits, the "ckey" of its posts
    std::string kind;       // "text" or "image"
    std::string room;       // "" for the common room
    std::string roomLabel;  // the room's name when it was sent, for a notice should the room go
    std::string text;
    int64_t created = 0;  // Unix milliseconds, when it left the composer
    int64_t order = 0;    // place among the items, kept across restarts
    int64_t imgW = 0, imgH = 0;
    bool sent = false;  // handed to the session once: the server may hold it
    // The newest seq known when it was sent: its entry comes later (matching
    // without keys).
    int64_t after = -1;
    // In memory only.
    bool ready = true;  // a picture: encoded and on disk
    uint64_t conn = 0;  // the connection it was last sent on
    bool late = false;  // shown as waiting long
    bool operator==(const waitingItem&) const = default;
};

// Requests whose answer or refusal comes back in order on a server without
// keys, so that an "error" without a key is pinned on the right one.
enum class request { post, room, nick, help, revoke, invite, offer, cancel };

// Older than this, an item is handed back instead of being sent again.
inline constexpr int64_t keepSendingMs = 24 * 3600 * 1000;

class outbox {
public:
    waitingItem& add(waitingItem it);
    waitingItem* find(const std::string& key);
    std::vector<waitingItem>& items() { return items_; }
    const std::vector<waitingItem>& items() const { return items_; }
    size_t size() const { return items_.size(); }
    std::optional<waitingItem> take(const std::string& key);

    // A live record: the item it echoes (forgotten), by key when the record
    // carries one or the server keeps keys, else as the oldest item sent that
    // it can be the entry of.
    std::optional<waitingItem> confirm(const Chat& c, const std::string& me, bool keyed);

    // Requests in flight on a server without keys.
    void sentRequest(request r, const std::string& key = {}) { flight_.push_back({r, key}); }
    // An answer to a request of kind r came: it and every request before it
    // are done (the server answers in order).
    void answered(request r);
    // An "error": the item named by its key; without one, the oldest request
    // in flight, when that is an item.
    std::optional<waitingItem> refuse(const std::string& ckey);

    struct settlement {
        std::vector<waitingItem> found;    // in the history: done
        std::vector<waitingItem> back;     // may be stored, cannot be sent again: handed back
        std::vector<waitingItem> expired;  // waited longer than keepSendingMs: handed back
    };
    // A welcome: items in its history are done; the rest wait to be sent,
    // except those handed back (see settlement). Requests in flight are
    // forgotten (a new connection).
    settlement settle(const std::vector<Chat>& history, const std::string& me, bool keyed, int64_t nowMs);

    void clear() {
        items_.clear();
        flight_.clear();
    }

private:
    struct inFlight {
        request r;
        std::string key;
    };
    void landed(const std::string& key);
    std::vector<waitingItem> items_;
    std::deque<inFlight> flight_;
};

// The same text as stored: the server drops control characters other than
// tab and line feed.
bool sameText(const std::string& sent, const std::string& stored);

// Puts a returned text after what the composer already holds, a blank line
// between them.
std::string appendReturned(const std::string& composer, const std::string& text);

}  // namespace vorlek
