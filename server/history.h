#pragma once
// The history that "welcome" and a full "nick_ok" carry: which entries, and
// their JSON. The cost is that of what is sent: entries are chosen from an
// index of sizes, loaded once and serialised once.
#include <cstdint>
#include <string>
#include <vector>

#include "server/conn.h"
#include "server/store.h"

namespace vorlek::home {

// Newest entries a history may hold.
inline constexpr int historyLimit = 5000;
// What an entry costs besides its text (numbers, ids, names), about.
inline constexpr int64_t entryOverhead = 200;

// The entries to send, ascending: at most maxCount, about maxBytes of JSON,
// shared between authors max-min fairly (each author's newest first; an
// author is cut short only where all others fit whole or were cut at the
// same share), so that one member's flood never pushes out the others.
std::vector<int64_t> pickHistory(const std::vector<AuthorEntries>& authors, size_t maxCount, size_t maxBytes);

// The frame of m carrying chats (oldest first) as "chats", each entry
// serialised once; the oldest are left out while the array would exceed
// maxBytes (one entry always stays).
Frame frameWithChats(const Msg& m, const std::vector<Chat>& chats, size_t maxBytes);

struct History {
    std::vector<Chat> chats;  // oldest first
    int64_t upTo = 0;         // newest entry of the snapshot it was read from
    int64_t unread = 0;
};

// Reads user's history as one snapshot from rd (a connection of its own, so
// that nobody else waits); unread counts after `last` when countUnread.
History loadHistory(Store& rd, const std::string& user, size_t maxBytes, bool countUnread, int64_t last);

// Room left for "chats" in a frame that carries m as well: the frame limit
// with an eighth to spare.
size_t chatsBudget(const Msg& m);

}  // namespace vorlek::home
