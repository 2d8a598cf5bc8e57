// The session against a real vorlek-home on loopback: joining with an
// invitation code, the key kept protected, reconnecting with it, and the key
// withdrawn by an administrator.
#include "harness.h"

#include "proto/catalog.h"
#include "tests/support/eventually.h"
#include "tests/support/home_server.h"

using namespace vorlek;
using namespace vorlek::test;
using namespace std::chrono_literals;

namespace {

class Home : public SessionEnv {
protected:
    void SetUp() override {
        SessionEnv::SetUp();
        ASSERT_EQ(home.pin.size(), 64u) << home.initOut;
        ASSERT_TRUE(home.start()) << home.log();
        pin = home.pin;
        firstInvite = home.invite;
        addr = home.addr;
        certPin = pin;
        setenv("VORLEK_SERVER", addr.c_str(), 1);
    }
    void TearDown() override {
        home.stop();
        SessionEnv::TearDown();
    }

    // A device speaking the protocol by hand.
    std::unique_ptr<Stream> device(const std::string& id, const std::string& key, const std::string& invite,
                                   const std::string& nick, Msg& welcome) {
        auto [s, e] = dialLAN(addr);
        EXPECT_FALSE(e) << e.text;
        if (e) return nullptr;
        Msg h = kindMsg("hello");
        h.Proto = 1;
        h.ID = id;
        h.Key = key;
        h.Invite = invite;
        h.Nick = nick;
        h.Ver = 4;
        EXPECT_FALSE(Write(*s, h));
        Bytes b;
        s->setReadDeadline(Clock::now() + 20s);
        EXPECT_FALSE(Read(*s, welcome, b));
        return std::move(s);
    }

    HomeServer home;
    std::string pin, firstInvite, addr;
};

}  // namespace

TEST_F(Home, JoinKeepKeyReconnectAndLoseIt) {
    // An administrator joins by hand and makes an invitation for this PC.
    Msg w;
    auto admin = device("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "", firstInvite, "Admin", w);
    ASSERT_TRUE(admin);
    ASSERT_EQ(w.T, "welcome") << w.Code << " " << w.Text;
    ASSERT_TRUE(w.Admin);
    ASSERT_FALSE(Write(*admin, kindMsg("invite")));
    Msg inv;
    ASSERT_TRUE(readUntil(*admin, "invite_ok", inv));

    cfg.ID = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    cfg.Nick = "Bea";
    setPendingInvite(inv.Code);
    std::atomic<int> welcomes{0};
    handlers.maybeUpdate = [&](int64_t, const std::string&) { welcomes++; };
    std::vector<std::string> asked;
    handlers.askInvite = [&](const std::string& t) { asked.push_back(t); };
    std::vector<int64_t> waits;
    std::mutex waitsMu;
    loopHooks hooks;
    hooks.wait = [&](Clock::duration d) {
        std::lock_guard lk(waitsMu);
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
        return false;  // recorded, not waited
    };
    std::thread net([&] { runLoop(hooks, 3); });

    // 1. Joined with the code: the key is kept, protected on disk.
    ASSERT_TRUE(eventually([&] { return welcomes.load() == 1; }));
    std::string key;
    {
        std::lock_guard lk(cfgMu);
        key = cfg.Key;
    }
    ASSERT_FALSE(key.empty());
    std::string text = configText();
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_NE(text.find("\"key\": \"prot1:"), std::string::npos);
    EXPECT_EQ(pendingInvite(), "");

    // 2. The stored key opens the door: by hand first (which pushes the
    // session out with "fatal" "replaced"), then by the session again.
    Msg w2;
    auto other = device(cfg.ID, key, "", "", w2);
    ASSERT_TRUE(other);
    EXPECT_EQ(w2.T, "welcome") << w2.Code << " " << w2.Text;
    ASSERT_TRUE(eventually([&] { return welcomes.load() == 2; }));
    {
        std::lock_guard lk(cfgMu);
        EXPECT_EQ(cfg.Key, key) << "no new key on a reconnection";
    }

    // 3. The administrator withdraws the access: "fatal" "key", the key is
    // forgotten, the next hello is refused and the waits are 60 s.
    Msg rv = kindMsg("revoke");
    rv.Nick = "Bea";
    ASSERT_FALSE(Write(*admin, rv));
    net.join();
    EXPECT_EQ(waits, (std::vector<int64_t>{1, 60, 60}));
    EXPECT_EQ(cfg.Key, "");
    EXPECT_EQ(configText().find("\"key\""), std::string::npos);
    drainUI();
    EXPECT_EQ(asked.size(), 1u);
}
