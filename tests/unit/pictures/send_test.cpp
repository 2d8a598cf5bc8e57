// Pasting and sending pictures, and text for the clipboard.
#include <cstring>
#include <system_error>

#include "client/imagedecode.h"
#include "client/imagesend.h"
#include "client/uiqueue.h"
#include "proto/frame.h"
#include "tests/unit/app/app_fixture.h"
#include "tests/unit/host/alloc_limit.h"

namespace vorlek::testing {
namespace {

class SendTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        onWelcome(welcome());
        fs.events.clear();
        // Tasks run in place, so the queue holds what the task posted.
        setPictureTaskStarter([](std::function<void()> t) { t(); });
    }
    void TearDown() override {
        setPictureTaskStarter(nullptr);
        snipRoom.clear();
        AppTest::TearDown();
    }
    std::vector<shellEvent> notices() { return fs.all("notice"); }
};

picture noise(int w, int h) {
    picture p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4, 255)};
    uint32_t seed = 7;
    for (size_t i = 0; i < p.rgba.size(); i++)
        if (i % 4 != 3) p.rgba[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    return p;
}

// A 2 x 2 top-down 32-bit CF_DIB.
Bytes smallDIB() {
    Bytes b(40 + 16, 0);
    b[0] = 40, b[4] = 2, b[8] = 0xFE, b[9] = b[10] = b[11] = 0xFF, b[12] = 1, b[14] = 32;
    for (int i = 0; i < 4; i++) b[40 + i * 4] = uint8_t(60 * i), b[41 + i * 4] = 1, b[42 + i * 4] = 2;
    return b;
}

TEST_F(SendTest, PastedPictureGoesToTheCurrentRoom) {
    for (const char* roomID : {"", "g"}) {
        SCOPED_TRACE(roomID);
        curRoom = roomID;
        pasteDIB(smallDIB());
        std::vector<outFrame> out;
        outFrame f;
        while (popOut(f)) out.push_back(f);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].m.T, "image");
        EXPECT_EQ(out[0].m.Room, roomID);  // empty: "room" is left out of the record
        EXPECT_EQ(snipRoom, roomID);
        auto d = decodeImage(out[0].body.data(), out[0].body.size());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->w, 2);
        EXPECT_EQ(d->rgba[4 * 3 + 2], 180);      // blue of the last pixel
        EXPECT_EQ(fs.count("scrollToEnd"), 0u);  // posted by the task, run by the UI thread
        drainUI();
        EXPECT_EQ(fs.count("scrollToEnd"), 1u);
        fs.events.clear();
    }
    EXPECT_TRUE(notices().empty());
}

TEST_F(SendTest, PasteNotices) {
    Bytes bad = smallDIB();
    bad[14] = 16;
    pasteDIB(bad);
    online = false;
    pasteDIB(smallDIB());
    EXPECT_EQ(notices(), (std::vector<shellEvent>{{"notice", "Format d'image non reconnu.", ""},
                                                  {"notice", "Pas de connexion au serveur de la maison.", ""}}));
    EXPECT_TRUE(sent().empty());
}

// Whatever keeps a picture from leaving ends in the notice, never in an
// empty "image" or a crash: the session refusing it, encoders that fail on
// pixels shorter than w × h × 4, and an allocation failing while encoding.
TEST_F(SendTest, PictureThatCannotLeavePostsTheNotice) {
    struct tc {
        const char* name;
        bool connected;
        picture p;
        size_t allocLimit;
    } cases[] = {
        {"refused by the session", false, picture{1, 1, {1, 2, 3, 255}}, 0},
        {"pixels short of w x h x 4", true, picture{4, 4, std::vector<uint8_t>(63, 7)}, 0},
        {"allocation failing while encoding", true, noise(300, 300), 64 << 10},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        setConnected(c.connected);
        picture p = c.p;
        {
            allocLimitScope limit(c.allocLimit);
            sendImage(std::move(p));
        }
        EXPECT_TRUE(fs.events.empty());  // the task touches no UI state itself
        EXPECT_TRUE(sent().empty());
        drainUI();
        EXPECT_EQ(notices(), (std::vector<shellEvent>{{"notice", "L'image n'a pas pu partir.", ""}}));
        fs.events.clear();
    }
}

// A task that cannot be started (no thread to be had) is a notice on the
// spot, not an exception through the window procedure.
TEST_F(SendTest, TaskThatCannotStartGivesTheNotice) {
    setPictureTaskStarter([](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_NO_THROW(pasteDIB(smallDIB()));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(notices(), (std::vector<shellEvent>{{"notice", "L'image n'a pas pu partir.", ""}}));
}

// A body over the frame limit is never queued: the server would end the
// whole session over it.
TEST_F(SendTest, BodyOverTheFrameLimitIsNotQueued) {
    EXPECT_FALSE(queueImage("", Bytes(size_t(maxBody) + 1, 1)));
    EXPECT_FALSE(queueImage("", {}));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(queueImage("g", Bytes(size_t(maxBody), 1)));
    outFrame f;
    ASSERT_TRUE(popOut(f));
    EXPECT_EQ(f.m.T, "image");
    EXPECT_EQ(f.m.Room, "g");
    EXPECT_EQ(f.body.size(), size_t(maxBody));
}

TEST(ClipboardText, Utf16UnitsWithCrLf) {
    struct tc {
        const char* in;
        std::u16string out;
    } cases[] = {
        {"a\nb", {u'a', u'\r', u'\n', u'b', 0}},
        {"a\r\nb", {u'a', u'\r', u'\r', u'\n', u'b', 0}},
        {"", {0}},
        {"\n\n", {u'\r', u'\n', u'\r', u'\n', 0}},
        {"é", {0xE9, 0}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00, 0}},  // U+1F600: a surrogate pair
        {"x\xFFy", {u'x', 0xFFFD, u'y', 0}},
    };
    for (const tc& c : cases) EXPECT_EQ(clipboardText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vorlek::testing
