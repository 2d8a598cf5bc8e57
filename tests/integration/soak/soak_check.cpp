// The soak test's verdict: every text a member sent was either confirmed
// and is in the server's history exactly once, or came back to its composer
// and is not in the history. Reads the database after the last run and the
// members' logs (see soak_member.cpp); the restarts file holds one line
// "up MS" per start of vorlek-home or the relay.
// Usage: soak_check DB RESTARTS KILLS MEMBER_LOG...   (exit 1 when a text
// was lost or duplicated, or a member did not settle)
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: soak_check DB RESTARTS KILLS MEMBER_LOG...\n");
        return 2;
    }
    std::map<std::string, int> stored;  // text id -> entries in the history
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "soak_check: cannot open %s\n", argv[1]);
        return 2;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT text FROM chats WHERE kind = 'text'", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        ++stored[t.substr(0, t.find(' '))];
    }
    sqlite3_finalize(st);
    sqlite3_close(db);

    std::vector<long long> ups;
    {
        std::ifstream in(argv[2]);
        std::string w;
        long long ms;
        while (in >> w >> ms) ups.push_back(ms);
        std::sort(ups.begin(), ups.end());
    }
    const int kills = std::atoi(argv[3]);

    long sent = 0, confirmed = 0, returned = 0, lost = 0, duplicated = 0, unsettled = 0;
    long long longest = 0;
    for (int i = 4; i < argc; ++i) {
        std::ifstream in(argv[i]);
        std::set<std::string> sentIds, back;
        std::string line;
        bool ended = false;
        long long offlineAt = -1;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string what, v;
            ls >> what >> v;
            if (what == "sent") sentIds.insert(v);
            else if (what == "returned") back.insert(v);
            else if (what == "offline") offlineAt = std::stoll(v);
            else if (what == "welcome" && offlineAt >= 0) {
                // From the later of going offline and the last restart before
                // coming back: the time it stayed away after a restart.
                long long w = std::stoll(v), from = offlineAt;
                auto it = std::upper_bound(ups.begin(), ups.end(), w);
                if (it != ups.begin()) from = std::max(from, *std::prev(it));
                longest = std::max(longest, w - from);
                offlineAt = -1;
            } else if (what == "end") {
                long open = 0;
                std::string r;
                ls >> r >> open;
                ended = true;
                unsettled += open;
            }
        }
        if (!ended) {
            std::fprintf(stderr, "soak_check: %s did not finish\n", argv[i]);
            ++unsettled;
        }
        for (const std::string& id : sentIds) {
            int n = stored.count(id) ? stored[id] : 0;
            ++sent;
            if (back.count(id)) {
                ++returned;
                if (n > 0) {  // came back although stored: a second press would duplicate it
                    ++duplicated;
                    std::fprintf(stderr, "soak_check: %s came back but is stored %d time(s)\n", id.c_str(), n);
                }
                continue;
            }
            ++confirmed;
            if (n == 0) {
                ++lost;
                std::fprintf(stderr, "soak_check: %s lost\n", id.c_str());
            } else if (n > 1) {
                ++duplicated;
                std::fprintf(stderr, "soak_check: %s stored %d times\n", id.c_str(), n);
            }
        }
        for (const std::string& id : back)
            if (!sentIds.count(id)) std::fprintf(stderr, "soak_check: %s came back unsent\n", id.c_str());
    }
    std::printf(
        "texts sent: %ld\nconfirmed: %ld\nreturned: %ld\nlost: %ld\nduplicated: %ld\nkills: %d\n"
        "longest disconnection after a restart: %.1f s\n",
        sent, confirmed, returned, lost, duplicated, kills, longest / 1000.0);
    if (unsettled) std::printf("texts neither confirmed nor back at the end: %ld\n", unsettled);
    return lost || duplicated || unsettled ? 1 : 0;
}
