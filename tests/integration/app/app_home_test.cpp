// The real session drives the conversation logic against vorlek-home over
// TLS on loopback, with the user interface recorded. The test thread plays the
// UI thread (it drains the UI work queue) and the network loop (it runs one
// session1 per connection); a second member is a bare protocol client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/app.h"
#include "client/config.h"
#include "client/flows.h"
#include "client/net.h"
#include "client/rooms.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"
#include "proto/frame.h"
#include "tests/unit/app/fake_shell.h"

extern char** environ;

namespace vorlek::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto patience = 30s;  // generous: a loaded 2-core machine

// vorlek-home in a child process, with its data folder in a temporary dir.
class homeServer {
public:
    fs::path dir;
    std::string pin, adminCode;
    int port = 0;

    ~homeServer() {
        stop();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir.parent_path(), ec);
    }

    void init() {
        std::string tmpl = (fs::temp_directory_path() / "vorlek-app-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = fs::path(tmpl) / "home";
        std::string out = run({"init", dir.string()});
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("pin: ", 0) == 0) pin = line.substr(5);
            if (line.rfind("invite: ", 0) == 0) adminCode = line.substr(8);
        }
        ASSERT_EQ(pin.size(), 64u) << out;
        ASSERT_FALSE(adminCode.empty()) << out;
    }

    // Starts serving on the given port (0: any); waits for the listening line.
    void start(int wantPort) {
        fs::path log = dir.parent_path() / ("serve-" + std::to_string(starts++) + ".log");
        std::string listen = "127.0.0.1:" + std::to_string(wantPort);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args = {VORLEK_HOME_BIN, "serve", dir.string(), "--listen", listen};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, VORLEK_HOME_BIN, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        auto until = Clock::now() + patience;
        while (Clock::now() < until) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto at = text.find("listening on 127.0.0.1:");
            if (at != std::string::npos && text.find(',', at) != std::string::npos) {
                port = std::atoi(text.c_str() + at + std::strlen("listening on 127.0.0.1:"));
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "vorlek-home did not start listening";
    }

    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }

    std::string addr() const { return "127.0.0.1:" + std::to_string(port); }

private:
    pid_t pid = -1;
    int starts = 0;

    static std::string run(const std::vector<std::string>& args) {
        std::string cmd = VORLEK_HOME_BIN;
        for (const auto& a : args) cmd += " '" + a + "'";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return {};
        std::string out;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
        return out;
    }
};

// A second family member speaking the protocol directly.
class member {
public:
    std::string id, key;

    Msg join(const std::string& addr, const std::string& invite, const std::string& nick) {
        auto [s, err] = dialLAN(addr);
        EXPECT_FALSE(err) << err.text;
        if (!s) return {};
        stream = std::move(s);
        Msg hello;
        hello.T = kinds::hello;
        hello.Proto = protoVersion;
        hello.ID = id;
        hello.Key = key;
        hello.Invite = invite;
        hello.Nick = nick;
        send(hello);
        Msg w = next();
        EXPECT_EQ(w.T, "welcome") << w.Code << " " << w.Text;
        if (!w.Key.empty()) key = w.Key;
        return w;
    }

    void send(const Msg& m) { EXPECT_FALSE(Write(*stream, m)); }

    // The next message of kind t that satisfies ok; other kinds are skipped.
    template <class P>
    Msg expect(std::string_view t, P ok) {
        auto until = Clock::now() + patience;
        while (Clock::now() < until) {
            Msg m = next();
            if (m.T.empty()) break;
            if (m.T == t && ok(m)) return m;
        }
        ADD_FAILURE() << "no " << t;
        return {};
    }

    void close() {
        if (stream) stream->close();
    }

private:
    std::unique_ptr<Stream> stream;

    Msg next() {
        Msg m;
        Bytes body;
        stream->setReadDeadline(Clock::now() + patience);
        if (Error e = Read(*stream, m, body)) {
            ADD_FAILURE() << "read: " << e.text;
            return {};
        }
        return m;
    }
};

// One connection of the real session, on its own thread.
class sessionRun {
public:
    void start() {
        done = false;
        t = std::thread([this] {
            Clock::duration backoff = 1s;
            err = session1(backoff);
            done = true;
        });
    }
    void join() {
        if (t.joinable()) t.join();
    }
    ~sessionRun() { join(); }

    std::atomic<bool> done{false};
    Error err;

private:
    std::thread t;
};

// Plays the UI thread until pred holds.
template <class P>
bool pumpUntil(P pred) {
    auto until = Clock::now() + patience;
    while (Clock::now() < until) {
        drainUI();
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    drainUI();
    return pred();
}

std::string nickNow() {
    std::lock_guard lk(cfgMu);
    return cfg.Nick;
}
int64_t lastNow() {
    std::lock_guard lk(cfgMu);
    return cfg.Last;
}

bool hasText(const std::string& text) {
    return std::any_of(allChats.begin(), allChats.end(), [&](const Chat& c) { return c.Text == text; });
}
int64_t seqOf(const std::string& text) {
    for (const Chat& c : allChats)
        if (c.Text == text) return c.Seq;
    return -1;
}

TEST(AppAgainstHome, TwoMembersUnreadReconnectAndNickname) {
    homeServer home;
    ASSERT_NO_FATAL_FAILURE(home.init());
    ASSERT_NO_FATAL_FAILURE(home.start(0));

    unsetenv("VORLEK_SERVER");
    serverAddr = home.addr();
    relayURL.clear();
    certPin = home.pin;
    hostName = [] { return std::string("pc-test"); };
    setenv("LOCALAPPDATA", home.dir.parent_path().c_str(), 1);
    fs::create_directories(home.dir.parent_path() / "Vorlek");
    {
        std::lock_guard lk(cfgMu);
        cfg = config{};
        cfg.ID = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0";
    }
    resetAppState();
    inviteAsked = false;
    setPendingInvite("");
    fakeShell ui;
    ui.install();
    ui.focused = true;
    installAppHandlers();
    const std::string me = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0";

    // An unknown PC is refused; the invitation dialog asks for a code, and
    // the typed code (spaces trimmed) goes into the next hello.
    {
        sessionRun r;
        r.start();
        ASSERT_TRUE(pumpUntil([&] { return r.done && !ui.inputs.empty(); }));
        EXPECT_EQ(r.err.code, "invite");
        ASSERT_EQ(ui.inputs.back().title, "Code d'invitation");
        EXPECT_TRUE(needInvite);
        ui.inputs.back().done(true, "  " + home.adminCode + " ");
        EXPECT_EQ(pendingInvite(), home.adminCode);
        EXPECT_TRUE(waitWake(Clock::now()));
    }

    // Joined: no nickname yet, so the nickname dialog opens by itself.
    sessionRun a;
    a.start();
    ASSERT_TRUE(pumpUntil([&] { return online; }));
    EXPECT_FALSE(needInvite);
    EXPECT_TRUE(isAdmin);
    ASSERT_EQ(ui.inputs.back().title, "Ton surnom");
    ui.inputs.back().done(true, "Moi");
    ASSERT_TRUE(pumpUntil([&] { return nickNow() == "Moi"; }));

    // An invitation for the second member, shown for copying.
    Msg inv;
    inv.T = kinds::invite;
    ASSERT_TRUE(sendMsg(inv));
    ASSERT_TRUE(pumpUntil([&] { return ui.inputs.back().title == "Invitation créée"; }));
    std::string code = ui.inputs.back().initial;
    ui.inputs.back().done(true, "");
    EXPECT_EQ(ui.all("copyText").at(0).a, code);

    member b;
    b.id = "b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1";
    b.join(home.addr(), code, "Mamie");
    ASSERT_FALSE(b.key.empty());
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(users.begin(), users.end(), [&](const User& u) { return u.Nick == "Mamie"; });
    }));

    // A two-person room: the server's "room_ok" switches to it, named after
    // the peer; a message there while it is shown counts nothing.
    Msg dm;
    dm.T = kinds::dmOpen;
    dm.ID = b.id;
    ASSERT_TRUE(sendMsg(dm));
    ASSERT_TRUE(pumpUntil([&] { return !curRoom.empty(); }));
    EXPECT_EQ(ui.title, "Vorlek — Mamie");
    EXPECT_EQ(roomSubtitle(curRoom), "Conversation à deux");
    ASSERT_EQ(sortedRooms().size(), 1u);
    Msg said;
    said.T = kinds::say;
    said.Room = curRoom;
    said.Text = "en privé";
    b.send(said);
    ASSERT_TRUE(pumpUntil([&] { return hasText("en privé"); }));
    EXPECT_EQ(unread, 0);
    switchRoom("");
    EXPECT_EQ(ui.title, "Vorlek — Salon commun");

    // Seen at once while the window is in front: nothing unread, cfg.Last moves.
    Msg say;
    say.T = kinds::say;
    say.Text = "avant";
    b.send(say);
    ASSERT_TRUE(pumpUntil([&] { return hasText("avant"); }));
    EXPECT_EQ(unread, 0);
    const int64_t seenSeq = seqOf("avant");
    EXPECT_EQ(lastNow(), seenSeq);

    // In the background: counted, announced, and cfg.Last stays.
    ui.focused = false;
    ui.events.clear();
    say.Text = "bonjour";
    b.send(say);
    ASSERT_TRUE(pumpUntil([&] { return hasText("bonjour"); }));
    EXPECT_EQ(roomUnread[""], 1);
    EXPECT_EQ(unread, 1);
    EXPECT_EQ(ui.all("balloon"), (std::vector<shellEvent>{{"balloon", "Mamie", "bonjour"}}));
    EXPECT_EQ(lastNow(), seenSeq);

    // Typed text goes out with LF line breaks; our own echo counts nothing.
    ui.composer = "salut\r\nça va ";
    doSend();
    EXPECT_EQ(ui.composer, "");
    Msg got = b.expect(kinds::chat, [&](const Msg& m) { return m.Chat && m.Chat->FromID == me; });
    ASSERT_TRUE(got.Chat);
    EXPECT_EQ(got.Chat->Text, "salut\nça va");
    ASSERT_TRUE(pumpUntil([&] { return hasText("salut\nça va"); }));
    EXPECT_EQ(unread, 1);

    // The server goes away and comes back; meanwhile nothing is seen here.
    b.close();
    home.stop();
    ASSERT_TRUE(pumpUntil([&] { return a.done.load(); }));
    a.join();
    online = false;  // what the connection loop reports on the UI thread
    ASSERT_NO_FATAL_FAILURE(home.start(home.port));
    member b2;
    b2.id = b.id;
    b2.key = b.key;
    b2.join(home.addr(), "", "");
    say.Text = "pendant";
    b2.send(say);
    b2.expect(kinds::chat, [](const Msg& m) { return m.Chat && m.Chat->Text == "pendant"; });

    // The hello carries cfg.Last, so the server and the history agree on two
    // unread messages ("bonjour", "pendant"), not three.
    ui.events.clear();
    a.start();
    ASSERT_TRUE(pumpUntil([&] { return online; }));
    EXPECT_TRUE(hasText("pendant"));
    EXPECT_EQ(roomUnread[""], 2);
    EXPECT_EQ(unread, 2);
    EXPECT_EQ(ui.all("balloon"),
              (std::vector<shellEvent>{{"balloon", "Vorlek", "2 messages arrivés pendant ton absence"}}));
    EXPECT_EQ(lastNow(), seenSeq);
    EXPECT_EQ(ui.count("inputDialog"), 0u);  // the nickname dialog opens once per run at most

    // The window comes to the front: everything is seen and persisted.
    ui.focused = true;
    clearUnread();
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(lastNow(), seqOf("pendant"));

    // A new nickname: the server re-sends the history under the new name,
    // which replaces the transcript.
    ui.events.clear();
    askNick("");
    ASSERT_EQ(ui.inputs.back().initial, "Moi");
    ui.inputs.back().done(true, "Moi Deux");
    ASSERT_TRUE(pumpUntil([&] { return nickNow() == "Moi Deux"; }));
    EXPECT_EQ(ui.count("showRoomItems"), 1u);
    EXPECT_GT(ui.indexOf("relayoutChat"), ui.indexOf("showRoomItems"));
    bool anyMine = false;
    for (const Chat& c : allChats)
        if (c.FromID == me) {
            anyMine = true;
            EXPECT_EQ(c.From, "Moi Deux");
        }
    EXPECT_TRUE(anyMine);
    EXPECT_EQ(lastSeq, allChats.back().Seq);

    b2.close();
    home.stop();
    ASSERT_TRUE(pumpUntil([&] { return a.done.load(); }));
    a.join();
    drainUI();
    ui.uninstall();
    handlers = netHandlers{};
}

}  // namespace
}  // namespace vorlek::testing
