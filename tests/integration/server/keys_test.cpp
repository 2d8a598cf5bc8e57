// Posts that carry a client's key ("ckey"): stored once per device and key, a
// repeat answered with the entry already made, the key carried back to its
// device only (echo, welcome, refusal), and clients without keys unchanged.
#include <sqlite3.h>

#include "home_fixture.h"
#include "server/store.h"

namespace vorlek::hometest {
namespace {

Msg keyed(Msg m, const std::string& key) {
    m.CKey = key;
    return m;
}

// How many entries of kind `kind` the data folder's database holds.
int64_t stored(HomeServer& h, const std::string& kind) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2((h.dir + "/vorlek.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM chats WHERE kind = ?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

class Keys : public Home {
protected:
    void SetUp() override { startWith({{"VORLEK_HOME_IMAGE_QUOTA", "3000"}}); }
};

TEST_F(Keys, TextStoredOnceAndTheKeyGoesBackToItsDeviceOnly) {
    Member tonton = member("Tonton");
    admin->send(keyed(say("je passe vers midi"), "00000000000000aa"));
    auto echo = admin->wait("chat");
    auto seen = tonton->wait("chat");
    ASSERT_TRUE(echo && echo->Chat && seen && seen->Chat);
    EXPECT_EQ(echo->Chat->CKey, "00000000000000aa");
    EXPECT_EQ(seen->Chat->CKey, "") << "another member never sees a device's keys";
    EXPECT_EQ(seen->Chat->Seq, echo->Chat->Seq);

    // Sent again (its echo lost): the same entry comes back to the sender
    // alone, with its key; nothing is stored or sent to the others.
    admin->send(keyed(say("je passe vers midi"), "00000000000000aa"));
    auto again = admin->wait("chat");
    ASSERT_TRUE(again && again->Chat);
    EXPECT_EQ(*again->Chat, *echo->Chat);
    EXPECT_FALSE(tonton->gets("chat", 500ms));

    // The same key from another device, and no key at all, are new posts
    // (identical texts without keys are stored twice, as before).
    tonton->send(keyed(say("je passe vers midi"), "00000000000000aa"));
    auto other = tonton->wait("chat");
    ASSERT_TRUE(other && other->Chat);
    EXPECT_GT(other->Chat->Seq, echo->Chat->Seq);
    for (int i = 0; i < 2; ++i) {
        tonton->send(say("ok"));
        auto plain = tonton->wait("chat");
        ASSERT_TRUE(plain && plain->Chat);
        EXPECT_EQ(plain->Chat->CKey, "");
    }
    // An odd key is ignored: the post is stored as if it had none.
    tonton->send(keyed(say("clé bizarre"), "a b"));
    auto odd = tonton->wait("chat");
    ASSERT_TRUE(odd && odd->Chat);
    EXPECT_EQ(odd->Chat->CKey, "");
    EXPECT_EQ(stored(h, "text"), 5);

    // Each device's welcome carries its own keys on its own entries only.
    auto wa = connect(h, admin);
    ASSERT_TRUE(wa);
    EXPECT_TRUE(wa->CKeys);
    auto wt = connect(h, tonton);
    ASSERT_TRUE(wt);
    std::vector<std::string> adminKeys, tontonKeys;
    for (const Chat& c : wa->Chats) adminKeys.push_back(c.CKey);
    for (const Chat& c : wt->Chats) tontonKeys.push_back(c.CKey);
    EXPECT_EQ(adminKeys, (std::vector<std::string>{"00000000000000aa", "", "", "", ""}));
    EXPECT_EQ(tontonKeys, (std::vector<std::string>{"", "00000000000000aa", "", "", ""}));

    // A key survives the server's restart.
    admin.c.reset();
    tonton.c.reset();
    EXPECT_EQ(h.stop(), 0);
    ASSERT_TRUE(h.start()) << h.log();
    ASSERT_TRUE(connect(h, admin));
    admin->send(keyed(say("je passe vers midi"), "00000000000000aa"));
    auto after = admin->wait("chat");
    ASSERT_TRUE(after && after->Chat);
    EXPECT_EQ(after->Chat->Seq, echo->Chat->Seq);
    EXPECT_EQ(stored(h, "text"), 5);
}

TEST_F(Keys, RefusalsCarryTheKeyAndARefusedPostMayBeSentAgain) {
    Member tonton = member("Tonton");
    std::string g = group("Cuisine", {});  // the admin alone
    tonton->send(keyed(say("pas mon salon", g), "k1"));
    auto e = tonton->wait("error");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->CKey, "k1");
    EXPECT_EQ(e->Text, "Tu ne fais pas partie de ce salon.");

    // Pictures: one fits the quota of 3000 bytes, the next does not.
    const Bytes small = jpegOf(40, 24);
    ASSERT_LT(small.size(), 1500u);
    tonton->send(keyed(msg("image"), "p1"), small);
    auto p1 = tonton->wait("chat");
    ASSERT_TRUE(p1 && p1->Chat);
    EXPECT_EQ(p1->Chat->CKey, "p1");
    tonton->send(keyed(msg("image"), "p1"), small);  // a repeat costs no quota
    auto p1again = tonton->wait("chat");
    ASSERT_TRUE(p1again && p1again->Chat);
    EXPECT_EQ(p1again->Chat->Img, p1->Chat->Img);
    const Bytes big = jpegOf(200, 200, 3, true);
    tonton->send(keyed(msg("image"), "p2"), big);
    auto refused = tonton->wait("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->CKey, "p2");
    EXPECT_NE(refused->Text.find("Image refusée"), std::string::npos) << refused->Text;
    // Refused is not stored: the same key may try again (and is refused again).
    tonton->send(keyed(msg("image"), "p2"), big);
    auto again = tonton->wait("error");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->CKey, "p2");
    EXPECT_EQ(stored(h, "image"), 1);
    // Without a key a refusal names nothing.
    tonton->send(msg("image"), big);
    auto plain = tonton->wait("error");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->CKey, "");
}

TEST(KeysMigration, AnOlderDatabaseGainsTheKeysTable) {
    auto dir = fs::temp_directory_path() / ("vorlek-keys-" + randomId());
    fs::create_directories(dir);
    const std::string db = (dir / "vorlek.db").string();
    auto textBy = [](const std::string& text) {
        Chat c;
        c.Kind = "text";
        c.FromID = "dev";
        c.Text = text;
        return c;
    };
    {
        vorlek::home::Store st;
        ASSERT_FALSE(st.open(db));
        Chat c = textBy("avant");
        ASSERT_FALSE(st.addChat(c));
    }
    // Back to the schema before keys.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE chat_keys; PRAGMA user_version = 8;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    {
        vorlek::home::Store st;
        ASSERT_FALSE(st.open(db));
        Chat c = textBy("après");
        ASSERT_FALSE(st.addKeyedChat(c, "k"));
        EXPECT_EQ(st.keyedSeq("dev", "k"), c.Seq);
        EXPECT_EQ(st.keyedSeq("other", "k"), std::nullopt);
        std::vector<Chat> both = st.chats({1, c.Seq});
        st.fillKeys("dev", both);
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both[0].CKey, "");
        EXPECT_EQ(both[1].CKey, "k");
        // A key used twice by one device is refused, and nothing of it stays.
        Chat twice = c;
        EXPECT_TRUE(st.addKeyedChat(twice, "k"));
        EXPECT_EQ(st.maxSeq(), c.Seq);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vorlek::hometest
