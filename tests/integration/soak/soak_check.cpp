// The soak test's verdict, copy by copy: every item a member typed (each
// with its own key, identical texts included) is either stored exactly once
// or was handed back and is not stored; nothing stored without its key,
// nothing left waiting, nothing ever out of sight. Reads the database after
// the last run, the script's outages and the members' logs (soak_member.cpp).
// Usage: soak_check DB OUTAGES MEMBER_LOG...   (exit 1 on any fault)
// OUTAGES lines: "kill START END commit|plain", "freeze START END",
// "relay START END", "member TAG START END" (Unix milliseconds).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One item read from a member's log, found by its key within that log; typed and left are Unix
// milliseconds, and left stays -1 when no "left" line followed.
struct item {
    std::string kind, token;
    long long typed = 0, left = -1;
    std::string how;  // echo, history, back; empty while it waits
};

// One outage line, from START to END in Unix milliseconds; every kind of outage, freezes and relay
// kills included, becomes such a window.
struct window {
    long long from, to;
    std::string who;  // "" for every member
};

// Takes the vector by value so sorting leaves the caller's copy alone; the index is floor(p·n),
// capped at n-1. With 10 values, p=0.5 picks index 5 and p=0.99 picks floor(9.9)=9, the largest;
// an empty vector gives 0.
long long pct(std::vector<long long> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A NULL column comes back as "", so the sets, maps and comparisons below never see a null
// pointer.
std::string col(sqlite3_stmt* st, int i) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? p : "";
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 is kept for usage and open failures, so the script can tell them from a fault
    // verdict, which exits 1.
    if (argc < 4) {
        std::fprintf(stderr, "usage: soak_check DB OUTAGES MEMBER_LOG...\n");
        return 2;
    }
    // The database: each device's keys, and every post stored without one.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "soak_check: cannot open %s\n", argv[1]);
        return 2;
    }
    // An item counts as stored only when this exact (device, key) pair is present, so a key stored
    // under another device does not count.
    std::set<std::pair<std::string, std::string>> keyed;  // (device, key)
    std::map<std::string, long> unkeyed;                  // device -> posts stored without a key
    // A text "amy-12 xyz" is counted under "amy-12"; a text with no space is counted whole, since
    // find returns npos and substr then takes everything.
    std::map<std::string, long> tokens;                   // first word of a text -> entries
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT device, ckey FROM chat_keys", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) keyed.insert({col(st, 0), col(st, 1)});
    sqlite3_finalize(st);
    // A post counts as unkeyed when no chat_keys row shares its seq; only text and image posts are
    // read.
    sqlite3_prepare_v2(db,
                       "SELECT from_id, kind, text, EXISTS(SELECT 1 FROM chat_keys k WHERE k.seq = c.seq) "
                       "FROM chats c WHERE kind IN ('text', 'image')",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Column 3 is the EXISTS flag, 0 when the post has no key.
        if (sqlite3_column_int(st, 3) == 0) ++unkeyed[col(st, 0)];
        std::string t = col(st, 2);
        if (col(st, 1) == "text") ++tokens[t.substr(0, t.find(' '))];
    }
    sqlite3_finalize(st);
    sqlite3_close(db);

    // The outages.
    std::vector<window> down;
    long commitKills = 0, plainKills = 0, freezes = 0, relayKills = 0, memberKills = 0;
    long long shortestFreeze = -1, longestFreeze = 0;
    {
        std::ifstream in(argv[2]);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string what, who, how;
            long long a = 0, b = 0;
            ls >> what;
            // Only member lines carry a tag, so who stays empty for every other kind and the
            // window then applies to all members.
            if (what == "member") ls >> who;
            ls >> a >> b >> how;
            down.push_back({a, b, who});
            if (what == "kill") ++(how == "commit" ? commitKills : plainKills);
            else if (what == "relay") ++relayKills;
            else if (what == "member") ++memberKills;
            else if (what == "freeze") {
                ++freezes;
                // The first freeze sets the shortest; freezes of 3000 and 1200 ms leave shortest
                // 1200 and longest 3000.
                shortestFreeze = shortestFreeze < 0 ? b - a : std::min(shortestFreeze, b - a);
                longestFreeze = std::max(longestFreeze, b - a);
            }
        }
    }

    long typedAll = 0, texts = 0, same = 0, pictures = 0, stored = 0, byEcho = 0, byHistory = 0, back = 0,
         picturesBack = 0, resent = 0, lost = 0, duplicated = 0, returnedStored = 0, waitingEnd = 0,
         killedWaiting = 0, moves = 0;
    long long invisible = 0;
    bool unshown = false, unfinished = false;
    std::vector<long long> latency, connected;
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i]);
        std::string line, device, tag = argv[i], lastVia;
        // "/tmp/soak/amy.log" becomes "amy"; this must match the TAG of member outage lines, or
        // those outages are ignored for this member.
        tag = tag.substr(tag.find_last_of('/') + 1);
        tag = tag.substr(0, tag.find('.'));
        std::map<std::string, item> items;
        std::vector<long long> welcomes;
        // Reset at each start line, so only the last run decides whether the log ended, and
        // counted allows at most one killed-waiting count per run.
        bool ended = false, counted = false;
        int runs = 0;
        long waitingAtEnd = 0;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string what, key, v;
            ls >> what;
            if (what == "start") {
                ls >> v >> device;
                ended = counted = false;
                ++runs;
            } else if (what == "restored") {
                // The run before was killed with this item waiting.
                if (runs > 1 && !counted) {
                    ++killedWaiting;
                    counted = true;
                }
            } else if (what == "typed") {
                item it;
                ls >> key >> it.kind >> it.typed >> it.token;
                // A key typed again overwrites its earlier entry, so it is counted once.
                items[key] = it;
            } else if (what == "left") {
                ls >> key >> v;
                auto f = items.find(key);
                if (f == items.end()) continue;  // typed by a run whose line was cut
                f->second.left = std::atoll(v.c_str());
                ls >> f->second.how;
            } else if (what == "resent") {
                ls >> v;
                resent += std::atol(v.c_str());
            } else if (what == "invisible") {
                ls >> key >> v;
                long long d = std::atoll(v.c_str());
                if (d < 0) unshown = true;
                invisible = std::max(invisible, d);
                std::fprintf(stderr, "soak_check: %s %s out of sight (%s ms)\n", tag.c_str(), key.c_str(),
                             v.c_str());
            } else if (what == "welcome") {
                ls >> v;
                welcomes.push_back(std::atoll(v.c_str()));
                ls >> v;
                // lastVia is not reset at a start line, so a change of way across a restart also
                // counts as a move.
                if (!lastVia.empty() && v != lastVia) ++moves;
                lastVia = v;
            } else if (what == "end") {
                // Only the last end line's waiting count survives, and it is what decides below
                // whether an unsettled item is lost.
                ls >> v >> waitingAtEnd;
                ended = true;
            }
        }
        if (!ended) {
            std::fprintf(stderr, "soak_check: %s did not finish\n", tag.c_str());
            unfinished = true;
        }
        waitingEnd += waitingAtEnd;
        for (const auto& [key, it] : items) {
            ++typedAll;
            (it.kind == "image" ? pictures : it.token == "=" ? same : texts)++;
            // device is the one named by the last start line; every item in this log is checked
            // against it.
            const bool isStored = keyed.count({device, key}) > 0;
            stored += isStored;
            if (it.how == "back") {
                ++back;
                picturesBack += it.kind == "image";
                if (isStored) {
                    ++returnedStored;
                    std::fprintf(stderr, "soak_check: %s %s came back but is stored\n", tag.c_str(), key.c_str());
                }
                continue;
            }
            byEcho += it.how == "echo";
            byHistory += it.how == "history";
            // An unstored item is lost when it left by echo or history, or when it never left
            // while the member ended with nothing waiting; one still waiting at a nonzero end is
            // already a fault through waitingEnd.
            if (!isStored && (!it.how.empty() || waitingAtEnd == 0)) {
                ++lost;
                std::fprintf(stderr, "soak_check: %s %s (%s %s) lost\n", tag.c_str(), key.c_str(), it.kind.c_str(),
                             it.token.c_str());
            }
            // Typing to stored while the server and this member were up; and
            // once the member was connected again after each outage (its
            // reconnection back-off left out).
            if (it.how == "echo" && isStored) {
                // Whether any outage for this member overlaps the span from typing to leaving.
                // With untilWelcome, the outage lasts until the first welcome at or after its end:
                // outage 1000–2000, welcome 2600, item typed 2300 and left 2700 is kept in latency
                // but left out of connected. lower_bound relies on welcomes being ascending, as
                // the log appends them.
                auto hits = [&](bool untilWelcome) {
                    return std::any_of(down.begin(), down.end(), [&](const window& w) {
                        if (!w.who.empty() && w.who != tag) return false;
                        long long to = w.to;
                        if (untilWelcome) {
                            auto next = std::lower_bound(welcomes.begin(), welcomes.end(), w.to);
                            if (next != welcomes.end()) to = *next;
                        }
                        return w.from <= it.left && to >= it.typed;
                    });
                };
                if (!hits(false)) latency.push_back(it.left - it.typed);
                if (!hits(true)) connected.push_back(it.left - it.typed);
            }
        }
        // The lookup adds a zero entry for a device with no unkeyed posts; each post stored
        // without a key counts as a duplicate.
        if (long u = unkeyed[device]; u > 0) {
            duplicated += u;
            std::fprintf(stderr, "soak_check: %s has %ld posts stored without a key\n", tag.c_str(), u);
        }
    }
    // Only first words containing '-' are checked, and the identical text's first word is excluded
    // since that text is meant to be stored many times; a token stored 3 times adds 2.
    for (const auto& [token, n] : tokens)
        if (n > 1 && token.find('-') != std::string::npos && token != "D'accord,") {
            duplicated += n - 1;
            std::fprintf(stderr, "soak_check: %s stored %ld times\n", token.c_str(), n);
        }

    std::printf(
        "items typed: %ld (texts %ld, identical texts %ld, pictures %ld) by %d members\n"
        "stored: %ld; settled by their echo %ld, from a welcome's history %ld; handed back %ld (pictures %ld)\n"
        "items sent again automatically: %ld\n"
        "lost: %ld   duplicated: %ld   returned but stored: %ld   waiting at the end: %ld\n"
        "server kills right after a commit: %ld, other server kills: %ld, relay kills: %ld\n"
        "server freezes: %ld (%.0f to %.0f s); member kills with items waiting: %ld (of %ld); moves between the "
        "LAN and the relay: %ld\n"
        "longest time an item was out of sight: %lld ms%s\n"
        "typing to stored while reachable: p50 %lld ms, p99 %lld ms, max %lld ms (%zu items)\n"
        "  the same once connected again after each outage: p50 %lld ms, p99 %lld ms, max %lld ms (%zu items)\n",
        typedAll, texts, same, pictures, argc - 3, stored, byEcho, byHistory, back, picturesBack, resent, lost,
        duplicated, returnedStored, waitingEnd, commitKills, plainKills, relayKills, freezes,
        shortestFreeze < 0 ? 0.0 : shortestFreeze / 1000.0, longestFreeze / 1000.0, killedWaiting, memberKills,
        moves, invisible, unshown ? " (an entry settled but not shown)" : "", pct(latency, 0.5),
        pct(latency, 0.99), latency.empty() ? 0 : *std::max_element(latency.begin(), latency.end()),
        latency.size(), pct(connected, 0.5), pct(connected, 0.99),
        connected.empty() ? 0 : *std::max_element(connected.begin(), connected.end()), connected.size());
    // Any nonzero fault makes the run fail; unshown covers items reported with -1, which never
    // raise invisible above 0.
    return lost || duplicated || returnedStored || waitingEnd || invisible || unshown || unfinished ? 1 : 0;
}
