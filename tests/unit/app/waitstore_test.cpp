// What waits outlives the program: items and composer texts on the disk, a
// restart that shows them again, and the first welcome that settles them.
#include <filesystem>
#include <fstream>

#include "client/rooms.h"
#include "client/waiting.h"
#include "client/waitstore.h"
#include "proto/frame.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

namespace fs = std::filesystem;

class Kept : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        fs::remove_all(testAppDir() / "waiting");
        fs::remove(testAppDir() / "drafts.json");
    }
    // A new process: memory gone, the disk as it was.
    void restart() {
        flushKept();
        resetAppState();
        fs = fakeShell{};
        fs.install();
        restoreWaiting();
    }
    void connect(bool keyed, std::vector<Chat> history = {}) {
        setConnected(true);
        Msg w = welcome(std::move(history));
        w.CKeys = keyed;
        onWelcome(w);
    }
    static size_t filesKept() {
        size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator d(testAppDir() / "waiting", ec), end; !ec && d != end; d.increment(ec)) ++n;
        return n;
    }
};

TEST_F(Kept, ItemsRoundTripAndLeftOversGo) {
    waitingItem text{"00000000000000a1", "text", "g", "Cuisine", "l'été\nà midi", 1700000000123, 2};
    text.sent = true;
    text.after = 41;
    waitingItem pic{"00000000000000b2", "image", "", "Salon commun", "", 1700000000456, 1, 640, 480};
    ASSERT_TRUE(keepItem(text));
    ASSERT_TRUE(keepPicture(pic.key, Bytes{1, 2, 3}));
    ASSERT_TRUE(keepItem(pic));
    // What cut writes and odd files leave behind.
    waitingItem noBody{"00000000000000c3", "image", "", "", "", 1, 3};
    ASSERT_TRUE(keepItem(noBody));
    ASSERT_TRUE(keepPicture("00000000000000d4", Bytes{7}));
    std::ofstream(testAppDir() / "waiting" / "00000000000000e5.json.tmp") << "{\"key\":";
    std::ofstream(testAppDir() / "waiting" / "00000000000000f6.json") << "pas du JSON";

    auto back = loadItems();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], pic);  // in their order, not the files'
    EXPECT_EQ(back[1], text);
    EXPECT_EQ(keptPicture(pic.key), (Bytes{1, 2, 3}));
    EXPECT_EQ(filesKept(), 3u);  // the two items and the picture's body

    forgetItem(pic.key);
    EXPECT_EQ(filesKept(), 1u);
    EXPECT_TRUE(keptPicture(pic.key).empty());
    // A key that is not ours never names a file.
    waitingItem odd = text;
    odd.key = "../config";
    EXPECT_FALSE(keepItem(odd));
}

TEST_F(Kept, ARestartShowsWhatWaitedAndAServerWithKeysGetsItOnce) {
    connect(true);
    fs.composer = "je passe vers midi";
    doSend();
    auto first = sent();
    ASSERT_EQ(first.size(), 1u);
    // The PC goes off before the echo; Vorlek starts again, offline.
    restart();
    auto shown = waitingIn("");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].c.Text, "je passe vers midi");
    EXPECT_EQ(fs.count("showWaiting"), 1u);
    connect(true);
    auto again = sent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].CKey, first[0].CKey);
    Chat echo = chat(3, "text", meID, "Moi", "", "je passe vers midi");
    echo.CKey = first[0].CKey;
    onMessage(chatMsg(echo));
    EXPECT_EQ(waitingCount(), 0u);
    EXPECT_EQ(filesKept(), 0u);
    // Settled by the first welcome's history as well, without sending.
    fs.composer = "et toi ?";
    doSend();
    auto third = sent();
    restart();
    Chat stored = chat(4, "text", meID, "Moi", "", "et toi ?");
    stored.CKey = third.at(0).CKey;
    connect(true, {stored});
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(waitingCount(), 0u);
    EXPECT_EQ(filesKept(), 0u);
}

// A body kept on the disk that is over the frame limit (a file grown or
// spoiled meanwhile) is never sent: the server would end the whole session.
TEST_F(Kept, ABodyOverTheFrameLimitIsGivenUpNotSent) {
    waitingItem pic{"00000000000000b7", "image", "", "Salon commun", "", wallMs(), 1, 640, 480};
    ASSERT_TRUE(keepPicture(pic.key, Bytes(size_t(maxBody) + 1, 1)));
    ASSERT_TRUE(keepItem(pic));
    restart();
    EXPECT_EQ(waitingCount(), 1u);
    connect(true);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(waitingCount(), 0u);
    EXPECT_EQ(filesKept(), 0u);
}

TEST_F(Kept, WithoutKeysWhatMayHaveGoneComesBackAndWhatNeverLeftGoes) {
    connect(false);
    fs.composer = "parti";
    doSend();
    sent();
    online = false;
    setConnected(false);
    fs.composer = "jamais parti";
    doSend();
    restart();
    EXPECT_EQ(waitingIn("").size(), 2u);
    connect(false);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Text, "jamais parti");
    EXPECT_EQ(fs.composer, "parti");
}

TEST_F(Kept, ComposerTextsOfEveryRoomOutliveTheProgram) {
    connect(true);
    fs.composer = "pour tous";
    switchRoom("g");
    fs.composer = "pour la cuisine\r\nà midi";
    composerChanged();
    flushKept();
    EXPECT_EQ(loadDrafts(),
              (std::map<std::string, std::string>{{"", "pour tous"}, {"g", "pour la cuisine\nà midi"}}));
    EXPECT_TRUE(anyComposerText());
    restart();  // starts in the common room
    EXPECT_EQ(fs.composer, "pour tous");
    EXPECT_EQ(drafts.at("g"), "pour la cuisine\nà midi");
    connect(true);
    switchRoom("g");
    EXPECT_EQ(fs.composer, "pour la cuisine\nà midi");
    // Sent: the room's text is gone from the disk too.
    doSend();
    fs.composer.clear();
    switchRoom("");
    fs.composer.clear();
    keepWaitingNow();
    EXPECT_EQ(loadDrafts(), (std::map<std::string, std::string>{}));
    EXPECT_FALSE(anyComposerText());
}

}  // namespace
}  // namespace vorlek::testing
