// Pasting and sending pictures, and text for the clipboard.
#include <cstring>
#include <system_error>

#include "client/imagedecode.h"
#include "client/imagesend.h"
#include "client/uiqueue.h"
#include "client/waiting.h"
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

TEST_F(SendTest, PastedPictureWaitsThenGoesToTheCurrentRoom) {
    for (const char* roomID : {"", "g"}) {
        SCOPED_TRACE(roomID);
        curRoom = roomID;
        pasteDIB(smallDIB());
        EXPECT_EQ(snipRoom, roomID);
        // Shown at once as waiting; the task only posted its result.
        ASSERT_EQ(waitingIn(roomID).size(), 1u);
        EXPECT_EQ(waitingIn(roomID)[0].c.ImgW, 2);
        EXPECT_EQ(fs.count("scrollToEnd"), 1u);
        std::vector<outFrame> out;
        outFrame f;
        EXPECT_FALSE(popOut(f));
        drainUI();
        while (popOut(f)) out.push_back(f);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].m.T, "image");
        EXPECT_EQ(out[0].m.Room, roomID);  // empty: "room" is left out of the record
        EXPECT_EQ(out[0].m.CKey, waitingIn(roomID)[0].c.CKey);
        auto d = decodeImage(out[0].body.data(), out[0].body.size());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->w, 2);
        EXPECT_EQ(d->rgba[4 * 3 + 2], 180);  // blue of the last pixel
        fs.events.clear();
    }
    EXPECT_TRUE(notices().empty());
}

TEST_F(SendTest, UnreadablePictureIsRefusedAndOneThatCannotBeEncodedGivesUp) {
    Bytes bad = smallDIB();
    bad[14] = 16;
    pasteDIB(bad);
    EXPECT_EQ(waitingCount(), 0u);
    sendImage(picture{});
    EXPECT_EQ(waitingCount(), 1u);
    drainUI();
    EXPECT_EQ(waitingCount(), 0u);
    EXPECT_EQ(notices(), (std::vector<shellEvent>{{"notice", "Format d'image non reconnu.", ""},
                                                  {"notice", "L'image n'a pas pu partir.", ""}}));
    EXPECT_TRUE(sent().empty());
}

// Whatever keeps a picture from leaving ends in the notice and no waiting
// bubble, never in an empty "image" or a crash: encoders that fail on
// pixels shorter than w × h × 4, and an allocation failing while encoding.
TEST_F(SendTest, PictureThatCannotLeavePostsTheNotice) {
    struct tc {
        const char* name;
        picture p;
        size_t allocLimit;
    } cases[] = {
        {"pixels short of w x h x 4", picture{4, 4, std::vector<uint8_t>(63, 7)}, 0},
        {"allocation failing while encoding", noise(300, 300), 64 << 10},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        picture p = c.p;
        {
            allocLimitScope limit(c.allocLimit);
            sendImage(std::move(p));
        }
        EXPECT_TRUE(notices().empty());  // the task touches no UI state itself
        drainUI();
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(waitingCount(), 0u);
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
    EXPECT_EQ(waitingCount(), 0u);
    EXPECT_EQ(notices(), (std::vector<shellEvent>{{"notice", "L'image n'a pas pu partir.", ""}}));
}

TEST_F(SendTest, OfflineOrRefusedByTheQueueThePictureWaitsForTheNextWelcome) {
    online = false;
    setConnected(false);
    pasteDIB(smallDIB());
    sendImage(picture{1, 1, {1, 2, 3, 255}});
    drainUI();
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(waitingCount(), 2u);
    setConnected(true);
    EXPECT_TRUE(sent().empty());
    Msg w = welcome();
    w.CKeys = true;
    onWelcome(w);
    auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].T, "image");
    EXPECT_EQ(out[1].T, "image");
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
