// The real session drives the conversation logic against vorlek-home over
// TLS on loopback, with the user interface recorded. The test thread plays the
// UI thread (it drains the UI work queue) and the network loop (it runs one
// session1 per connection); a second member is a bare protocol client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/app.h"
#include "client/config.h"
#include "client/flows.h"
#include "client/net.h"
#include "client/rooms.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"
#include "proto/frame.h"
#include "tests/support/home_server.h"
#include "tests/support/ui_pump.h"
#include "tests/unit/app/fake_shell.h"
#include "tests/unit/core/testprotector.h"

namespace vorlek::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto patience = 30s;  // generous: a loaded 2-core machine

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

using test::pumpUntil;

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
    test::HomeServer home;
    ASSERT_EQ(home.pin.size(), 64u) << home.initOut;
    ASSERT_FALSE(home.invite.empty()) << home.initOut;
    ASSERT_TRUE(home.start()) << home.log();

    unsetenv("VORLEK_SERVER");
    serverAddr = home.addr;
    relayURL.clear();
    certPin = home.pin;
    hostName = [] { return std::string("pc-test"); };
    setenv("LOCALAPPDATA", home.root.c_str(), 1);
    fs::create_directories(fs::path(home.root) / "Vorlek");
    test::fakeProtector prot;  // the device key is kept in config.json, protected
    setKeyProtector(&prot);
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
        ui.inputs.back().done(true, "  " + home.invite + " ");
        EXPECT_EQ(pendingInvite(), home.invite);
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
    b.join(home.addr, code, "Mamie");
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
    online = false;                                        // what the connection loop reports on the UI thread
    ASSERT_TRUE(home.start({}, home.addr)) << home.log();  // the same port
    // Mamie back on the restarted server says text while this PC is away.
    auto sayWhileAway = [&](member& again, const std::string& text) {
        again.id = b.id;
        again.key = b.key;
        again.join(home.addr, "", "");
        say.Text = text;
        again.send(say);
        again.expect(kinds::chat, [&](const Msg& m) { return m.Chat && m.Chat->Text == text; });
    };
    member b2;
    sayWhileAway(b2, "pendant");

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

    // A second start while the server is away: a fresh state read from
    // config.json, and a click on the window before any history. "last"
    // must stay where it was, so the next welcome counts what came meanwhile.
    const int64_t seen = lastNow();
    ASSERT_GT(seen, 0);
    waitConfigSaved();
    resetAppState();
    {
        std::lock_guard lk(cfgMu);
        cfg = config{};
    }
    loadConfig();
    EXPECT_EQ(lastNow(), seen);
    ui.focused = true;
    clearUnread();
    EXPECT_EQ(lastNow(), seen);
    ui.focused = false;
    ASSERT_TRUE(home.start({}, home.addr)) << home.log();
    member b3;
    sayWhileAway(b3, "plus tard");
    sessionRun c;
    c.start();
    ASSERT_TRUE(pumpUntil([&] { return online; }));
    EXPECT_EQ(roomUnread[""], 1);  // only "plus tard" is after the saved seq
    EXPECT_EQ(lastNow(), seen);
    b3.close();
    home.stop();
    ASSERT_TRUE(pumpUntil([&] { return c.done.load(); }));
    c.join();
    drainUI();

    // Another start whose key the server refuses ("key"): the invitation
    // dialog comes up through showMain, and "last" still stays.
    ASSERT_TRUE(home.start({}, home.addr)) << home.log();
    waitConfigSaved();
    resetAppState();
    inviteAsked = false;  // a new run
    {
        std::lock_guard lk(cfgMu);
        cfg = config{};
    }
    loadConfig();
    {
        std::lock_guard lk(cfgMu);
        cfg.Key = "not-the-key";
    }
    ui.inputs.clear();
    sessionRun d;
    d.start();
    ASSERT_TRUE(pumpUntil([&] { return d.done && !ui.inputs.empty(); }));
    EXPECT_EQ(d.err.code, "key");
    EXPECT_EQ(ui.inputs.back().title, "Code d'invitation");
    EXPECT_EQ(lastNow(), seen);
    home.stop();
    d.join();
    drainUI();
    ui.uninstall();
    handlers = netHandlers{};
    setKeyProtector(nullptr);
}

}  // namespace
}  // namespace vorlek::testing
