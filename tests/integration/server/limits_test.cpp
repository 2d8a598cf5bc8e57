// vorlek-home's limits against strangers and floods: what a connection may
// send before "welcome", how many are served at once.
#include "home_fixture.h"
#include "proto/json.h"

namespace vorlek::hometest {
namespace {

// Room for the administrator and five more; three of them without hello.
class CappedHome : public Home {
protected:
    void SetUp() override {
        startWith({{"VORLEK_HOME_MAX_CONNS", "6"}, {"VORLEK_HOME_MAX_ANON", "3"}});
    }
    // A TLS session that never says hello; null when the server refused it.
    std::unique_ptr<Stream> silent() {
        auto [tcp, err] = dialTCP(h.addr, 5s);
        if (err) return nullptr;
        auto [tls, terr] = tlsClient(std::move(tcp), pinned(h.pin));
        return terr ? nullptr : std::move(tls);
    }
    // Whether the server refuses a new connection at once.
    bool refusedAtOnce() {
        auto t0 = Clock::now();
        bool refused = silent() == nullptr;
        EXPECT_LT(Clock::now() - t0, 2s);
        return refused;
    }
};

TEST_F(CappedHome, BeforeWelcomeOnlyASmallHelloIsRead) {
    struct Case {
        const char* name;
        Bytes raw;
    };
    // Headers alone: the server must not wait for what they announce.
    std::vector<Case> cases = {{"JSON of 8 KiB + 1", frameBytes(8193, 0, "")},
                               {"JSON of 4 MiB", frameBytes(4194304, 0, "")},
                               {"a body", frameBytes(100, 1, "")},
                               {"a body of 48 MiB", frameBytes(10, 50331648, "")}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cl = Client::dial(h.addr, h.pin);
        ASSERT_TRUE(cl);
        ASSERT_FALSE(cl->writeRaw(c.raw));
        auto t0 = Clock::now();
        auto last = cl->untilClosed(5s);
        EXPECT_LT(Clock::now() - t0, 3s);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->T, "fatal");
        EXPECT_EQ(last->Code, "proto");
    }
    // A hello of exactly 8 KiB is read (its silly host name is dropped).
    Msg hello = helloMsg(admin.id, admin.key);
    hello.Host = "h";
    hello.Host = std::string(8192 - (toJson(hello).size() - 1), 'h');
    ASSERT_EQ(toJson(hello).size(), 8192u);
    auto cl = Client::dial(h.addr, h.pin);
    auto w = greet(*cl, hello);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->T, "welcome");
}

TEST_F(CappedHome, ExcessConnectionsAreRefusedAtOnce) {
    // Mamie is in; three strangers fill the room for connections without hello.
    std::vector<std::unique_ptr<Stream>> strangers;
    for (int i = 0; i < 3; ++i) {
        strangers.push_back(silent());
        ASSERT_TRUE(strangers.back()) << i;
    }
    EXPECT_TRUE(refusedAtOnce());
    // One leaves: there is room again for one.
    strangers.pop_back();
    bool back = false;
    for (int i = 0; i < 50 && !back; ++i) {
        auto s = silent();
        if (s) {
            strangers.push_back(std::move(s));
            back = true;
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(back);
    EXPECT_TRUE(refusedAtOnce());
    strangers.clear();
    // Six welcomed members fill the whole server.
    bool room = false;
    for (int i = 0; i < 50 && !room; ++i) {
        room = silent() != nullptr;
        std::this_thread::sleep_for(200ms);  // and the probe's own place is freed
    }
    ASSERT_TRUE(room);
    std::vector<Member> family;
    for (int i = 0; i < 5; ++i) {
        family.push_back(member("Membre" + std::to_string(i)));
        ASSERT_TRUE(family.back().c) << i;
    }
    EXPECT_TRUE(refusedAtOnce());
    for (auto& m : family) {
        m->sendKind("ping");
        EXPECT_TRUE(m->wait("pong"));
    }
}

}  // namespace
}  // namespace vorlek::hometest
