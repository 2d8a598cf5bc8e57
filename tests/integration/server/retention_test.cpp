// Pictures age out: beyond the family's size limit the oldest pictures go,
// whoever posted them, and so does any picture older than the age limit.
// Their entries stay, "get_img" answers them as it answers a picture the
// server never had, and the per-person quota counts only what is kept.
#include <sqlite3.h>

#include <filesystem>

#include "home_fixture.h"
#include "server/retention.h"
#include "server/store.h"

namespace vorlek::hometest {
namespace {

// The answer to "get_img": the body, or "" with code "absent".
std::string fetch(Member& m, const std::string& id) {
    Msg g = msg("get_img");
    g.Img = id;
    m->send(g);
    Bytes body;
    auto ans = m->wait("img", &body);
    if (!ans || ans->Img != id) return "no answer";
    if (!ans->Code.empty()) return ans->Code;
    return std::string(body.begin(), body.end());
}

// Posts a picture; the id of its entry ("" when refused).
std::string post(Member& m, const Bytes& picture) {
    m->send(msg("image"), picture);
    for (;;) {
        auto next = m->next();
        if (!next || next->T == "error") return {};
        if (next->T == "chat" && next->Chat && next->Chat->FromID == m.id) return next->Chat->Img;
    }
}

size_t filesIn(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) n++;
    return n;
}

// Room for one picture in the family and for two per person: without the
// limit a member's third picture would be refused by the quota.
class SmallFamilyStore : public Home {
protected:
    void SetUp() override {
        startWith({{"VORLEK_HOME_PICTURES_MAX_SIZE", "120K"}, {"VORLEK_HOME_IMAGE_QUOTA", "160000"}});
    }
};

TEST_F(SmallFamilyStore, TheOldestPicturesGoAndNewOnesAreAccepted) {
    Member tonton = member("Tonton");
    Member cousine = member("Cousine");
    const Bytes picture = jpegOf(300, 300, 1, true);
    ASSERT_GT(picture.size(), 120u * 1024 / 2);
    ASSERT_LT(picture.size(), 120u * 1024);
    ASSERT_GT(3 * picture.size(), 160000u);
    const std::string whole(picture.begin(), picture.end());

    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(post(tonton, picture));
        ASSERT_FALSE(ids.back().empty()) << "picture " << i << " refused";
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(cousine, ids[i]), "absent") << i;
    EXPECT_EQ(fetch(cousine, ids[3]), whole);
    EXPECT_EQ(filesIn(h.dir + "/images"), 1u);

    // Family-wide: Cousine's picture pushes out Tonton's last one.
    const std::string hers = post(cousine, picture);
    ASSERT_FALSE(hers.empty());
    EXPECT_EQ(fetch(tonton, ids[3]), "absent");
    EXPECT_EQ(fetch(tonton, hers), whole);
    EXPECT_NE(h.log().find("pictures: deleted the 1 oldest"), std::string::npos) << h.log();

    // Nothing else went: every entry is still in the history.
    Member again{tonton.id, tonton.key, tonton.nick, nullptr};
    auto w = connect(h, again);
    ASSERT_TRUE(w);
    size_t images = 0;
    for (const Chat& c : w->Chats) images += c.Kind == "image";
    EXPECT_EQ(images, 5u);
}

class AgingStore : public Home {
protected:
    void SetUp() override {
        startWith({{"VORLEK_HOME_PICTURES_MAX_DAYS", "30"}, {"VORLEK_HOME_PICTURES_MAX_SIZE", "0"}});
    }
};

TEST_F(AgingStore, PicturesOlderThanTheLimitGoAtStart) {
    const Bytes picture = jpegOf(64, 64, 1, true);
    const std::string old = post(admin, picture), recent = post(admin, picture);
    ASSERT_FALSE(old.empty());
    ASSERT_FALSE(recent.empty());
    ASSERT_EQ(h.stop(), 0);
    // 31 days pass for the first picture.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((h.dir + "/vorlek.db").c_str(), &db), SQLITE_OK);
    const std::string sql = "UPDATE images SET created = created - 31 * 86400 WHERE id = '" + old + "'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(h.start({{"VORLEK_HOME_PICTURES_MAX_DAYS", "30"}}, h.addr)) << h.log();
    auto w = connect(h, admin);
    ASSERT_TRUE(w);
    EXPECT_EQ(fetch(admin, old), "absent");
    EXPECT_EQ(fetch(admin, recent), std::string(picture.begin(), picture.end()));
    EXPECT_FALSE(std::filesystem::exists(h.dir + "/images/" + old));
}

TEST(PictureLimits, SizesAndDaysFromTheSettings) {
    struct Case {
        const char* text;
        bool ok;
        int64_t bytes;
    } cases[] = {
        {"0", true, 0},
        {"1500", true, 1500},
        {"150K", true, 150 << 10},
        {"512m", true, 512 << 20},
        {"10G", true, int64_t(10) << 30},
        {"", false, 0},
        {"G", false, 0},
        {"1.5G", false, 0},
        {"-1", false, 0},
        {"10T", false, 0},
        {"10GB", false, 0},
        {"99999999999999999999G", false, 0},
    };
    for (const auto& c : cases) {
        int64_t v = -7;
        EXPECT_EQ(home::parseSize(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.bytes) << c.text;
        }
    }
}

TEST(PictureLimits, OldestFirstNeverThePictureJustPosted) {
    auto dir = std::filesystem::temp_directory_path() / ("vorlek-retention-" + randomId());
    std::filesystem::create_directories(dir);
    {
        home::Store db;
        ASSERT_FALSE(db.open((dir / "vorlek.db").string()));
        // id, size, created: "b" and "c" share a second, "b" came first.
        for (auto [id, size, created] : {std::tuple{"a", 100, 10}, {"b", 100, 20}, {"c", 100, 20}, {"d", 100, 30}})
            ASSERT_FALSE(db.addImage(id, "", "u", size, created));
        auto ids = [](const std::vector<home::ImageRec>& v) {
            std::string s;
            for (auto& r : v) s += r.id;
            return s;
        };
        struct Case {
            int64_t before, maxBytes;
            const char* keep;
            const char* gone;
        } cases[] = {
            {0, 0, "", ""},     {0, 400, "", ""},   {0, 399, "", "a"},   {0, 250, "", "ab"}, {0, 100, "", "abc"},
            {21, 0, "", "abc"}, {15, 350, "", "a"}, {0, 250, "a", "bc"}, {0, 1, "d", "abc"}, {31, 0, "d", "abc"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(ids(db.picturesBeyond(c.before, c.maxBytes, c.keep)), c.gone)
                << "before " << c.before << ", max " << c.maxBytes << ", keep " << c.keep;
        ASSERT_FALSE(db.dropImages(db.picturesBeyond(0, 250, "")));
        EXPECT_EQ(db.imageTotals().count, 2);
        EXPECT_EQ(db.imageBytes("u"), 200);
        EXPECT_FALSE(db.imageRoom("a"));
        EXPECT_TRUE(db.imageRoom("c"));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorlek::hometest
