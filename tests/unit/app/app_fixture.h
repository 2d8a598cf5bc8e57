/*
 * Gives the conversation tests a clean slate, plus helpers that build Chat, Room and User records
 * holding only the fields the tests check. testAppDir runs once per suite and moves LOCALAPPDATA
 * to a temporary folder before anything saves. Each test starts with resetAppState, a fresh config
 * holding meID and the nick Moi, the fake shell installed and the outgoing queue connected.
 * TearDown undoes these and resets again. The fixture reads and writes cfg only under cfgMu.
 * welcome builds the server greeting the tests apply to get a known set of users and rooms.
 */
#pragma once
// Shared set-up for the conversation tests: a clean state, a recording shell,
// a connected outgoing queue, and helpers to build records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "client/app.h"
#include "client/config.h"
#include "client/net.h"
#include "proto/catalog.h"
#include "tests/unit/app/fake_shell.h"

namespace vorlek::testing {

inline constexpr const char* meID = "me000000000000000000000000000001";

// Time is a fixed base plus seq, so records built in seq order also rise in time.
inline Chat chat(int64_t seq, std::string kind, std::string fromID, std::string from, std::string room,
                 std::string text = "") {
    Chat c;
    c.Seq = seq;
    c.Time = 1700000000 + seq;
    c.Kind = std::move(kind);
    c.FromID = std::move(fromID);
    c.From = std::move(from);
    c.Room = std::move(room);
    c.Text = std::move(text);
    return c;
}

inline Room room(std::string id, std::string kind, std::vector<std::string> members, std::string name = "",
                 int64_t created = 0) {
    Room r;
    r.ID = std::move(id);
    r.Kind = std::move(kind);
    r.Members = std::move(members);
    r.Name = std::move(name);
    r.Created = created;
    return r;
}

inline User user(std::string id, std::string nick) {
    User u;
    u.ID = std::move(id);
    u.Nick = std::move(nick);
    return u;
}

// Points the application directory at a private temporary folder, once, so
// that saveConfig writes there and never into the user's own folder.
inline std::filesystem::path testAppDir() {
    // The lambda runs only on the first call, through the function-local static. The clock count
    // in the name gives each run its own folder.
    static const std::filesystem::path dir = [] {
        auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
        auto base = std::filesystem::temp_directory_path() / ("vorlek-unit-app-" + std::to_string(stamp));
        std::filesystem::create_directories(base / "Vorlek");
#ifdef _WIN32
        // Both branches point LOCALAPPDATA at the base folder, which is the parent of the Vorlek
        // folder returned below.
        _putenv_s("LOCALAPPDATA", base.string().c_str());
#else
        setenv("LOCALAPPDATA", base.c_str(), 1);
#endif
        // A function-local static whose destructor removes the whole base at process exit. Errors
        // go into ec, so the cleanup never throws.
        static struct cleanup {
            std::filesystem::path p;
            ~cleanup() {
                std::error_code ec;
                std::filesystem::remove_all(p, ec);
            }
        } atExit{base};
        return base / "Vorlek";
    }();
    return dir;
}

class AppTest : public ::testing::Test {
protected:
    fakeShell fs;

    static void SetUpTestSuite() { testAppDir(); }

    void SetUp() override {
        resetAppState();
        {
            std::lock_guard lk(cfgMu);
            // The whole config is replaced under cfgMu, the lock the accessors below also take, so
            // no field survives from an earlier test.
            cfg = config{};
            cfg.ID = meID;
            cfg.Nick = "Moi";
        }
        fs.install();
        clearOut();
        // The queue is connected, so frames queued by the code under test land where sent() pops
        // them.
        setConnected(true);
    }
    void TearDown() override {
        // TearDown reverses SetUp and resets the state again, so the next test starts clean even
        // after a failure.
        fs.uninstall();
        setConnected(false);
        clearOut();
        resetAppState();
    }

    static int64_t cfgLast() {
        std::lock_guard lk(cfgMu);
        return cfg.Last;
    }
    static void setCfgLast(int64_t v) {
        std::lock_guard lk(cfgMu);
        cfg.Last = v;
    }
    static std::string cfgNick() {
        std::lock_guard lk(cfgMu);
        return cfg.Nick;
    }
    static void setCfgNick(std::string n) {
        std::lock_guard lk(cfgMu);
        cfg.Nick = std::move(n);
    }

    // Drains the outgoing queue. Each frame comes back once, so a later call sees only frames
    // queued since.
    static std::vector<Msg> sent() {
        std::vector<Msg> out;
        outFrame f;
        while (popOut(f)) out.push_back(f.m);
        return out;
    }

    // A family of three: me, Mamie and Tonton, with a group "g" and a dm "d".
    static Msg welcome(std::vector<Chat> chats = {}, int64_t unreadCount = 0, std::string nick = "Moi") {
        Msg m;
        m.T = kinds::welcome;
        m.Nick = std::move(nick);
        m.Users = {user(meID, "Moi"), user("mamie", "Mamie"), user("tonton", "Tonton")};
        // Room g is the group named Cuisine with me and Mamie, and room d is the dm with Tonton.
        m.Rooms = {room("g", "group", {meID, "mamie"}, "Cuisine", 10), room("d", "dm", {meID, "tonton"})};
        m.Chats = std::move(chats);
        m.Unread = unreadCount;
        return m;
    }

    static Msg chatMsg(const Chat& c) {
        Msg m;
        m.T = kinds::chat;
        m.Chat = c;
        return m;
    }
};

}  // namespace vorlek::testing
