// home_bench backup: `vorlek-home backup` of a family folder with 100 000
// entries and 1 GiB of pictures (1024 files of 1 MiB) while a member posts.
// Goals: the member's say -> chat p99 during the backups at most 2x its idle
// p99 (idle rounds before and after), and the backup's time at most 1.5x a
// plain `cp -r` of the same folder (best of two runs each, alternating; the
// copy's time with a `sync` after it is shown too, since the backup syncs
// what it wrote). In a folder of the current directory: a real disk.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "bench/home_hostile.h"
#include "client/net.h"
#include "server/store.h"
#include "tests/support/home_server.h"

namespace vorlek::home {
namespace {

using Sec = std::chrono::duration<double>;
namespace fs = std::filesystem;

constexpr int entries = 100000, pictures = 1024, pictureBytes = 1 << 20;

// Fills the folder of a stopped server: entries by several authors in the
// common room, and pictures as the server stores them (a file and a row).
bool fill(const std::string& dir) {
    {
        Store db;  // the schema
        if (db.open(dir + "/vorlek.db")) return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/vorlek.db").c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO chats(time, kind, from_id, from_nick, text, text_size) "
                       "VALUES (?, 'text', ?, 'Quelqu''un', ?, ?)",
                       -1, &st, nullptr);
    std::mt19937 rng(7);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (int i = 0; i < entries; i++) {
        const std::string text = "Message " + std::to_string(i) +
                                 " : on passe à table vers midi, apporte le pain" + std::string(rng() % 120, 'x');
        const std::string author = std::string(31, 'a') + static_cast<char>('a' + i % 6);
        sqlite3_bind_int64(st, 1, 1700000000 + i);
        sqlite3_bind_text(st, 2, author.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 4, static_cast<int64_t>(text.size()));
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "INSERT INTO images(id, room, owner, size, created) VALUES (?, '', 'bench', ?, ?)", -1,
                       &st, nullptr);
    std::vector<uint32_t> buf(pictureBytes / 4);
    for (int i = 0; i < pictures; i++) {
        for (auto& w : buf) w = rng();  // incompressible, as JPEG data is
        char id[40];
        std::snprintf(id, sizeof id, "%032x", i + 1);
        std::ofstream(dir + "/images/" + id, std::ios::binary)
            .write(reinterpret_cast<const char*>(buf.data()), pictureBytes);
        sqlite3_bind_text(st, 1, id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, pictureBytes);
        sqlite3_bind_int64(st, 3, now - pictures + i);  // recent: within the age limit
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Wall time of a command run to its end; negative when it failed.
double timed(const std::vector<std::string>& argv) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    const double t = Sec(std::chrono::steady_clock::now() - t0).count();
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? t : -1;
}

}  // namespace

void backupUnderLoad() {
    const std::string work = fs::absolute("vorlek-backup-bench").string();
    fs::remove_all(work);
    fs::create_directories(work);
    test::HomeServer h;
    if (h.pin.empty()) {
        std::printf("backup: vorlek-home not available, skipped\n");
        return;
    }
    // The server's folder on the real disk, not in /tmp.
    const std::string dir = work + "/data";
    fs::rename(h.dir, dir);
    h.dir = dir;
    std::printf("backup: filling %s with %d entries and %d pictures of 1 MiB...\n", dir.c_str(), entries,
                pictures);
    std::fflush(stdout);
    if (!fill(dir) || timed({"sync"}) < 0 || !h.start()) {
        std::printf("backup: could not fill or start the server\n%s", h.log().c_str());
        return;
    }
    certPin = h.pin;
    auto member = joinAs(h.addr, std::string(32, 'm'), h.invite, "Mamie");
    if (!member) {
        std::printf("backup: the member could not join\n");
        return;
    }
    // Idle rounds between the backups, so that the machine's own load weighs
    // on both alike.
    std::vector<double> idle, during;
    std::vector<double> backups, copies, copiesSynced;
    for (int run = 0; run < 2; run++) {
        auto calm = latencies(*member, 200, "calme");
        idle.insert(idle.end(), calm.begin(), calm.end());
        const std::string copy = work + "/copy";
        copies.push_back(timed({"cp", "-r", dir, copy}));
        copiesSynced.push_back(copies.back() + timed({"sync"}));
        fs::remove_all(copy);
        timed({"sync"});

        const std::string file = work + "/family.tar";
        std::atomic<bool> done{false};
        double took = -1;
        std::thread backup([&] {
            took = timed({test::homeBin(), "backup", dir, file});
            done = true;
        });
        while (!done) {
            auto l = latencies(*member, 10, "pendant");
            during.insert(during.end(), l.begin(), l.end());
        }
        backup.join();
        backups.push_back(took);
        fs::remove(file);
        timed({"sync"});
    }
    auto after = latencies(*member, 200, "calme");
    idle.insert(idle.end(), after.begin(), after.end());
    std::sort(idle.begin(), idle.end());
    std::sort(during.begin(), during.end());
    h.stop();
    fs::remove_all(work);
    if (idle.size() < 600 || during.empty() || *std::min_element(backups.begin(), backups.end()) < 0) {
        std::printf("backup: a backup failed or the member lost the connection\n");
        return;
    }
    auto p = [](const std::vector<double>& v, int pct) { return v[v.size() * pct / 100]; };
    const double best = *std::min_element(backups.begin(), backups.end());
    const double cp = *std::min_element(copies.begin(), copies.end());
    const double cpSync = *std::min_element(copiesSynced.begin(), copiesSynced.end());
    const double ratioLat = p(during, 99) / p(idle, 99), ratioTime = best / cp;
    std::printf("backup of %d entries and %d MiB of pictures while a member posts:\n", entries, pictures);
    std::printf("  say->chat idle:          p50 %.0f us, p99 %.0f us (%zu round trips)\n", p(idle, 50),
                p(idle, 99), idle.size());
    std::printf("  say->chat during backup: p50 %.0f us, p99 %.0f us (%zu round trips)\n", p(during, 50),
                p(during, 99), during.size());
    std::printf("  ratio p99 backup/idle: %.2f (goal <= 2): %s\n", ratioLat, ratioLat <= 2 ? "met" : "NOT met");
    std::printf("  backup: %.2f s and %.2f s; cp -r: %.2f s and %.2f s (with sync after: %.2f s)\n", backups[0],
                backups[1], copies[0], copies[1], cpSync);
    std::printf("  ratio backup/cp -r: %.2f (goal <= 1.5): %s\n", ratioTime, ratioTime <= 1.5 ? "met" : "NOT met");
}

}  // namespace vorlek::home
