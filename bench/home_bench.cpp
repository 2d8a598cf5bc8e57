// vorlek-home benchmark:
//  1. a welcome's history built from the database (chosen from the size
//     index, loaded, serialised, framed) for 5000 ordinary entries and for
//     5000 of the largest texts, against serialising the same 5000 entries
//     once (goal: at most 1.5x);
//  2. "say" -> "chat" latency of one member, idle, then while another member
//     floods the common room with the largest texts as fast as his link
//     takes them (goal: p99 at most 2x the idle p99);
//  3. the cost of one entry's commit in WAL mode with synchronous FULL (the
//     server's setting: on disk before the echo) against NORMAL, in a folder
//     of the current directory (a real disk, not /tmp's memory);
//  4. against an outsider and hostile members (home_hostile.cpp): a
//     member's welcome delay while 1000 idle connections are held, the
//     server's memory and CPU per accepted hostile picture, say -> chat p99
//     while another member posts pictures, the server's peak memory and a
//     member's say -> chat p99 while two hostile members do their worst at
//     once (goals: <= 300 MB, <= 2x idle), and its CPU while a member sends
//     padded frames (goal: <= 5 % of a core after his first burst).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "client/net.h"
#include "proto/frame.h"
#include "proto/json.h"
#include "bench/home_hostile.h"
#include "server/history.h"
#include "server/store.h"
#include "server/text.h"
#include "tests/support/home_server.h"

using namespace vorlek;
using namespace vorlek::home;
using namespace std::chrono_literals;
using Sec = std::chrono::duration<double>;

namespace {

template <class F>
double bestOf(int reps, F f) {
    double best = 1e9;
    for (int i = 0; i < reps; i++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, Sec(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void welcomeBuild(const std::string& dir, const char* what, const std::string& text) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Store db;
    if (Error e = db.open(dir + "/vorlek.db")) {
        std::printf("welcome build: %s\n", e.text.c_str());
        return;
    }
    const std::string me = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    db.addUser({me, "", "", "PC", false, false, 1});
    db.setNick(me, "Mamie", "mamie");
    std::vector<int64_t> seqs;
    db.begin();
    for (int i = 0; i < historyLimit; i++) {
        Chat c;
        c.Time = 1700000000 + i;
        c.Kind = "text";
        c.FromID = me;
        c.From = "Mamie";
        c.Text = text + " " + std::to_string(i);
        db.addChat(c);
        seqs.push_back(c.Seq);
    }
    db.commit();
    const std::vector<Chat> loaded = db.chats(seqs);
    Msg w;
    w.T = "welcome";
    w.Nick = "Mamie";
    w.Users = {{me, "Mamie", "PC", true}};
    const size_t budget = chatsBudget(w);
    const int reps = text.size() > 1000 ? 3 : 20;
    size_t refBytes = 0, sentBytes = 0;
    // The reference writes each entry once into one text, as any JSON array
    // needs, its final size reserved beforehand (its best case).
    for (auto& c : loaded) refBytes += toJson(c).size() + 1;
    double ref = bestOf(reps, [&] {
        std::string all;
        all.reserve(refBytes + 1);
        all += '[';
        for (auto& c : loaded) {
            if (all.size() > 1) all += ',';
            all += toJson(c);
        }
        all += ']';
        refBytes = all.size();
    });
    // The sizes as the database's index holds them; the build picks, then
    // serialises and frames the entries it picked (loaded by the server).
    std::vector<AuthorEntries> sizes{{me, {}}};
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it)
        sizes[0].entries.push_back({it->Seq, static_cast<int64_t>(jsonTextSize(it->Text))});
    std::vector<Chat> chosen;
    for (auto& c : loaded)
        if (std::binary_search(seqs.begin(), seqs.end(), c.Seq)) chosen.push_back(c);
    auto picked = pickHistory(sizes, historyLimit, budget);
    chosen.erase(
        std::remove_if(chosen.begin(), chosen.end(),
                       [&](const Chat& c) { return !std::binary_search(picked.begin(), picked.end(), c.Seq); }),
        chosen.end());
    double inMemory = bestOf(reps, [&] {
        if (pickHistory(sizes, historyLimit, budget).size() != chosen.size()) std::abort();
        sentBytes = frameWithChats(w, chosen, budget)->size();
    });
    double fromDb = bestOf(reps, [&] {
        History h = loadHistory(db, me, budget, true, 0);
        sentBytes = frameWithChats(w, h.chats, budget)->size();
    });
    std::printf("welcome, %d %s entries (%.1f MB as JSON; %.1f MB sent):\n", historyLimit, what, refBytes / 1e6,
                sentBytes / 1e6);
    std::printf("  serialising the 5000 entries once: %.2f ms\n", ref * 1e3);
    std::printf("  welcome built (choice, serialising, frame): %.2f ms, ratio %.2f (goal <= 1.5)\n",
                inMemory * 1e3, inMemory / ref);
    std::printf("  the same with the database read:           %.2f ms, ratio %.2f\n", fromDb * 1e3, fromDb / ref);
}

// A connected member of the bench's family.
std::unique_ptr<Stream> joinAs(const std::string& addr, const std::string& id, const std::string& code,
                               const std::string& nick) {
    Msg w;
    auto s = hello(addr, id, {}, code, w, nick);
    if (!s || w.T != "welcome") return nullptr;
    return s;
}

// The next message of kind t; false on error or after 30 s.
bool waitFor(Stream& s, const std::string& t, Msg& m, const std::string& text = {}) {
    Bytes b;
    s.setReadDeadline(deadlineIn(30s));
    for (;;) {
        if (Read(s, m, b)) return false;
        if (m.T == t && (text.empty() || (m.Chat && m.Chat->Text == text))) return true;
    }
}

std::vector<double> latencies(Stream& s, int n, const char* tag) {
    std::vector<double> lat;
    for (int i = 0; i < n; i++) {
        Msg say, got;
        say.T = "say";
        say.Text = std::string(tag) + " " + std::to_string(i);
        auto t0 = std::chrono::steady_clock::now();
        if (Write(s, say) || !waitFor(s, "chat", got, say.Text)) break;
        lat.push_back(Sec(std::chrono::steady_clock::now() - t0).count() * 1e6);
    }
    std::sort(lat.begin(), lat.end());
    return lat;
}

void floodLatency() {
    test::HomeServer h;
    if (h.pin.empty() || !h.start()) {
        std::printf("flood latency: vorlek-home not available, skipped\n");
        return;
    }
    certPin = h.pin;
    auto admin = joinAs(h.addr, std::string(32, 'a'), h.invite, "Mamie");
    std::vector<std::string> codes;
    for (int i = 0; admin && i < 2; i++) {
        Msg inv, ok;
        inv.T = "invite";
        if (Write(*admin, inv) || !waitFor(*admin, "invite_ok", ok)) break;
        codes.push_back(ok.Code);
    }
    if (codes.size() < 2) {
        std::printf("flood latency: no invitation codes\n");
        return;
    }
    admin.reset();
    auto flooder = joinAs(h.addr, std::string(32, 'b'), codes[0], "Tonton");
    auto carole = joinAs(h.addr, std::string(32, 'c'), codes[1], "Carole");
    if (!flooder || !carole) {
        std::printf("flood latency: members could not join\n");
        return;
    }
    // Idle and flooded rounds alternate, so that the machine's own load
    // weighs on both alike.
    const int rounds = 5, per = 200, n = rounds * per;
    std::vector<double> idle, flooded;
    std::atomic<long> sent{0};
    std::thread reader([&] {
        Msg m;
        Bytes b;
        flooder->setReadDeadline(Deadline{});
        while (!Read(*flooder, m, b)) {
        }
    });
    for (int r = 0; r < rounds; r++) {
        auto calm = latencies(*carole, per, "calme");
        idle.insert(idle.end(), calm.begin(), calm.end());
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            Msg say;
            say.T = "say";
            say.Text = std::string(65536 / 6 - 1, '<');
            flooder->setWriteDeadline(deadlineIn(30s));
            while (!stop && !Write(*flooder, say)) ++sent;
        });
        std::this_thread::sleep_for(100ms);  // the flood is under way
        auto busy = latencies(*carole, per, "crue");
        flooded.insert(flooded.end(), busy.begin(), busy.end());
        stop = true;
        writer.join();
    }
    flooder->close();
    reader.join();
    std::sort(idle.begin(), idle.end());
    std::sort(flooded.begin(), flooded.end());
    if (static_cast<int>(idle.size()) < n || static_cast<int>(flooded.size()) < n) {
        std::printf("flood latency: lost the connection\n");
        return;
    }
    auto p = [&](const std::vector<double>& v, int pct) { return v[v.size() * pct / 100]; };
    std::printf("say->chat latency, %d round trips each:\n", n);
    std::printf("  idle:                 p50 %.0f us, p99 %.0f us\n", p(idle, 50), p(idle, 99));
    std::printf("  while another floods: p50 %.0f us, p99 %.0f us (%ld posts of 64 KiB tried)\n", p(flooded, 50),
                p(flooded, 99), sent.load());
    std::printf("  ratio p99 flood/idle: %.2f (goal <= 2)\n", p(flooded, 99) / p(idle, 99));
}

// Per-commit times (us, sorted) of n single-entry transactions.
std::vector<double> commits(sqlite3* db, int n) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chats(time, kind, from_id, text) VALUES (?, 'text', 'me', ?)", -1, &st,
                       nullptr);
    std::vector<double> out;
    const std::string text = "On passe à table vers midi, apporte le pain";
    for (int i = 0; i < n; i++) {
        auto t0 = std::chrono::steady_clock::now();
        sqlite3_bind_int64(st, 1, 1700000000 + i);
        sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE) break;
        sqlite3_reset(st);
        out.push_back(Sec(std::chrono::steady_clock::now() - t0).count() * 1e6);
    }
    sqlite3_finalize(st);
    std::sort(out.begin(), out.end());
    return out;
}

void syncCost() {
    const std::string dir = (std::filesystem::current_path() / "vorlek-home-sync-bench").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/sync.db").c_str(), &db) != SQLITE_OK) {
        std::printf("commit cost: cannot open a database in %s\n", dir.c_str());
        return;
    }
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; CREATE TABLE chats(seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "time INTEGER, kind TEXT, from_id TEXT, text TEXT);",
                 nullptr, nullptr, nullptr);
    // Rounds alternate so that the disk's own moods weigh on both alike.
    std::vector<double> normal, full;
    for (int r = 0; r < 5; r++) {
        sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        auto a = commits(db, 100);
        normal.insert(normal.end(), a.begin(), a.end());
        sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
        auto b = commits(db, 100);
        full.insert(full.end(), b.begin(), b.end());
    }
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
    std::sort(normal.begin(), normal.end());
    std::sort(full.begin(), full.end());
    if (normal.size() < 500 || full.size() < 500) {
        std::printf("commit cost: inserts failed\n");
        return;
    }
    auto p = [](const std::vector<double>& v, int pct) { return v[v.size() * pct / 100]; };
    std::printf("one entry's commit, WAL, %zu each (in %s):\n", normal.size(), dir.c_str());
    std::printf("  synchronous NORMAL: p50 %.0f us, p99 %.0f us\n", p(normal, 50), p(normal, 99));
    std::printf("  synchronous FULL:   p50 %.0f us, p99 %.0f us\n", p(full, 50), p(full, 99));
    std::printf("  ratio p50 FULL/NORMAL: %.1f\n", p(full, 50) / p(normal, 50));
}

}  // namespace

// Arguments: "welcome", "flood", "sync" or "hostile" runs only that part
// ("members": only the two hostile members of the hostile part).
int main(int argc, char** argv) {
    std::string only = argc > 1 ? argv[1] : "";
    if (only == "members") hostileMembersAtOnce();
    if (only.empty() || only == "hostile") {
        idleOutsiderDelay();
        hostilePictureCost();
        picturePosterLatency();
        hostileMembersAtOnce();
        paddedFramesCpu();
    }
    if (only.empty() || only == "welcome") {
        std::string dir = (std::filesystem::temp_directory_path() / "vorlek-home-bench").string();
        welcomeBuild(dir, "ordinary", "On passe à table vers midi, apporte le pain");
        welcomeBuild(dir, "worst-case", std::string(65536 / 6 - 6, '<'));
        std::filesystem::remove_all(dir);
    }
    if (only.empty() || only == "flood") floodLatency();
    if (only.empty() || only == "sync") syncCost();
    return 0;
}
