// The hosted session: start rules, flow control on a manual clock, notes,
// and stopping.
#include <gtest/gtest.h>

#include <mutex>

#include "client/app.h"
#include "client/config.h"
#include "client/gfx.h"
#include "client/help.h"
#include "client/host.h"
#include "client/shell.h"
#include "client/net.h"
#include "client/rcframe.h"
#include "client/rctrace.h"
#include "tests/unit/host/fakes.h"

using namespace vorlek;
using namespace vorlek::testing;
using namespace std::chrono_literals;

namespace {

std::vector<pixRect> rectsOf(const Bytes& body) {
    std::vector<pixRect> out;
    forEachRecord(body.data(), body.size(), [&](const rcRecord& r) {
        const uint8_t* p = r.jpeg - rcRecordHeader;
        out.push_back(mkRect(int(r.x), int(r.y), int(r.x + (p[4] << 8 | p[5])), int(r.y + (p[6] << 8 | p[7]))));
    });
    return out;
}

Msg ack(std::string sess, int64_t fid, bool full = false) {
    Msg m;
    m.T = "rc_ack";
    m.Sess = std::move(sess);
    m.FrameID = fid;
    m.Full = full;
    return m;
}

struct FlowTest : ::testing::Test {
    synthScreen scr{320, 192};  // 5 × 3 tiles
    manualTimer clk;
    std::vector<std::string> banners;
    std::vector<uintptr_t> closed;
    int trays = 0;
    std::vector<std::string> notices;

    void SetUp() override {
        clearOut();
        setConnected(true);
        installScreen(&scr);
        setHostTimer(&clk);
        hostShell.openBanner = [this](const std::string& t) {
            banners.push_back(t);
            return uintptr_t(42);
        };
        hostShell.closeBanner = [this](uintptr_t b) { closed.push_back(b); };
        shell.trayRefresh = [this] { ++trays; };
        shell.setNotice = [this](const std::string& t) { notices.push_back(t); };
    }
    void TearDown() override {
        hostStop();
        EXPECT_TRUE(hostWaitTasks(20s));
        setHostTimer(nullptr);
        setTaskStarter(nullptr);
        installScreen(nullptr);
        hostShell = {};
        shell = {};
        acceptedSess.clear();
        acceptedPaused = false;
        setConnected(false);
        clearOut();
    }
    void start() {
        acceptedSess = "s1";
        ASSERT_TRUE(clk.settle([] { hostStart("s1", "Bob"); }));
    }
    void step(std::chrono::milliseconds d) {
        ASSERT_TRUE(clk.settle([&] { clk.advance(d); }));
    }
    void acked(Msg m) {
        ASSERT_TRUE(clk.settle([&] { hostAck(m); }));
    }
    // Exactly one frame was sent: its id, and whether it was the whole picture.
    void expectFrame(int64_t fid, bool whole) {
        auto out = drainOut();
        ASSERT_EQ(out.size(), 1u);
        const Msg& m = out[0].m;
        EXPECT_EQ(m.T, "rc_frame");
        EXPECT_EQ(m.Sess, "s1");
        EXPECT_EQ(m.FrameID, fid);
        EXPECT_EQ(m.W, 320);
        EXPECT_EQ(m.H, 192);
        auto rs = rectsOf(out[0].body);
        if (whole) {
            EXPECT_EQ(rs, std::vector<pixRect>{mkRect(0, 0, 320, 192)});
        } else {
            EXPECT_NE(rs, std::vector<pixRect>{mkRect(0, 0, 320, 192)});
        }
    }
};

}  // namespace

TEST(HostQueues, AckQueueOfEightAndOneFullSlot) {
    hostS s("s", "p", nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(s.offerAck(i));
    EXPECT_FALSE(s.offerAck(8));
    EXPECT_TRUE(s.offerFull());
    EXPECT_FALSE(s.offerFull());
}

TEST_F(FlowTest, StartsOnlyTheAcceptedSessionOnce) {
    EXPECT_FALSE(rcBusy());
    consent = 9;  // an open consent card counts as help in progress
    EXPECT_TRUE(rcBusy());
    consent = 0;
    hostStart("s1", "Bob");  // nothing accepted
    acceptedSess = "s1";
    hostStart("s2", "Bob");  // another session
    EXPECT_FALSE(hostActive());
    EXPECT_TRUE(banners.empty());
    EXPECT_EQ(acceptedSess, "s1");

    ASSERT_TRUE(clk.settle([] { hostStart("s1", "Bob"); }));
    EXPECT_TRUE(hostActive());
    EXPECT_TRUE(rcBusy());
    EXPECT_EQ(acceptedSess, "");
    EXPECT_EQ(banners, std::vector<std::string>{"Bob contrôle ton écran"});
    EXPECT_EQ(trays, 1);
    expectFrame(1, true);

    // A second accepted start leaves the running session alone and uses up
    // the acceptance.
    acceptedSess = "s3";
    hostStart("s3", "Eve");
    EXPECT_EQ(acceptedSess, "");
    EXPECT_EQ(banners.size(), 1u);
    {
        std::lock_guard lk(hostMu);
        EXPECT_EQ(host->sess, "s1");
    }

    hostUserStop();
    auto out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.T, "rc_end");
    EXPECT_EQ(out[0].m.Sess, "s1");
    EXPECT_FALSE(hostActive());
    EXPECT_EQ(closed, std::vector<uintptr_t>{42});
    EXPECT_TRUE(scr.waitFreed());
    hostUserStop();
    hostStop();
    EXPECT_TRUE(drainOut().empty());
    EXPECT_EQ(closed.size(), 1u);
}

TEST_F(FlowTest, AckEndsTheWaitAndPacingCountsFromTheCopy) {
    start();
    expectFrame(1, true);
    step(20ms);
    acked(ack("s1", 1));
    // 66 ms from the start of the first copy, not from the acknowledgement.
    step(45ms);
    EXPECT_EQ(scr.grabCount(), 1);
    step(1ms);
    EXPECT_EQ(scr.grabCount(), 2);
    // Unchanged screen: a poll every 40 ms, nothing on the wire.
    step(39ms);
    EXPECT_EQ(scr.grabCount(), 2);
    step(1ms);
    EXPECT_EQ(scr.grabCount(), 3);
    EXPECT_TRUE(drainOut().empty());
    scr.fill(300, 150, 301, 151, 1, 2, 3);
    step(40ms);
    auto out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.FrameID, 2);
    EXPECT_EQ(rectsOf(out[0].body), std::vector<pixRect>{mkRect(256, 128, 320, 192)});
}

TEST_F(FlowTest, FrameTimingSeesEachFrameSent) {
    std::mutex mu;
    std::vector<int64_t> fids;
    rcTrace.sent = [&](int64_t fid, Clock::duration sinceCopy) {
        std::lock_guard lk(mu);
        fids.push_back(sinceCopy >= Clock::duration::zero() ? fid : -fid);
    };
    start();
    expectFrame(1, true);
    acked(ack("s1", 1));
    step(66ms);  // unchanged: no frame
    scr.fill(0, 0, 1, 1, 9, 9, 9);
    step(40ms);
    expectFrame(2, false);
    hostStop();
    ASSERT_TRUE(hostWaitTasks(20s));
    rcTrace = {};
    EXPECT_EQ(fids, (std::vector<int64_t>{1, 2}));
}

TEST_F(FlowTest, OlderAndForeignAcksDoNotEndTheWait) {
    start();
    expectFrame(1, true);
    acked(ack("s1", 0));
    hostAck(ack("other", 1));
    step(2999ms);
    EXPECT_EQ(scr.grabCount(), 1);
    acked(ack("s1", 5));  // a higher id counts
    EXPECT_EQ(scr.grabCount(), 2);
    EXPECT_TRUE(drainOut().empty());  // acknowledged in time: no full frame
}

TEST_F(FlowTest, FullRequestMakesTheNextFrameWhole) {
    start();
    expectFrame(1, true);
    acked(ack("s1", 1, true));
    step(66ms);
    expectFrame(2, true);
}

TEST_F(FlowTest, WithoutAcksAWholeFrameEveryThreeSeconds) {
    start();
    expectFrame(1, true);
    step(2999ms);
    EXPECT_TRUE(drainOut().empty());
    step(1ms);
    expectFrame(2, true);
    step(3s);
    expectFrame(3, true);
}

TEST_F(FlowTest, RefusedSendsRetryEvery300msWithNewIds) {
    setConnected(false);
    start();
    EXPECT_EQ(scr.grabCount(), 1);
    step(299ms);
    EXPECT_EQ(scr.grabCount(), 1);
    step(1ms);
    EXPECT_EQ(scr.grabCount(), 2);
    step(300ms);
    EXPECT_EQ(scr.grabCount(), 3);
    setConnected(true);
    step(300ms);
    // The unchanged screen still goes out whole, under the fourth id.
    expectFrame(4, true);
}

TEST_F(FlowTest, BlindSpellGivesOneNoteThenClearsItWithAWholeFrame) {
    start();
    expectFrame(1, true);
    acked(ack("s1", 1));
    step(66ms);
    scr.setReadable(false);
    step(40ms);
    step(500ms);
    step(500ms);
    EXPECT_EQ(scr.grabCount(), 5);
    auto out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.T, "rc_note");
    EXPECT_EQ(out[0].m.Sess, "s1");
    EXPECT_EQ(out[0].m.Text, noteBlind);
    scr.setReadable(true);
    step(500ms);
    out = drainOut();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].m.T, "rc_note");
    EXPECT_EQ(out[0].m.Text, "");
    EXPECT_EQ(out[1].m.T, "rc_frame");
    EXPECT_EQ(out[1].m.FrameID, 2);
    EXPECT_EQ(rectsOf(out[1].body), std::vector<pixRect>{mkRect(0, 0, 320, 192)});
}

// "Regarder seulement": the session starts paused, says so on the banner and
// to the helper before the first frame, and shows the helper's pointer on a
// marker in the helper's name colour. A blind spell keeps the pause for the
// server; the screen back, the helper reads the pause again. The end takes
// the marker down.
TEST_F(FlowTest, WatchOnlyStartsPausedAndTheNotesKeepThePause) {
    std::vector<std::pair<std::string, uint32_t>> markers;
    std::vector<uintptr_t> markersClosed;
    hostShell.openMarker = [&](const std::string& name, uint32_t colour) {
        markers.emplace_back(name, colour);
        return uintptr_t(77);
    };
    hostShell.closeMarker = [&](uintptr_t m) { markersClosed.push_back(m); };
    users = {{"id-bob", "Bob", "", true}};
    {
        std::lock_guard lk(cfgMu);
        cfg.Nick = "Mamie";
    }
    acceptedPaused = true;
    start();
    EXPECT_TRUE(hostPaused());
    EXPECT_EQ(banners, std::vector<std::string>{"Bob voit ton écran"});
    EXPECT_EQ(markers, (std::vector<std::pair<std::string, uint32_t>>{{"Bob", nickColor("id-bob")}}));
    auto out = drainOut();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].m.T, "rc_note");
    EXPECT_EQ(out[0].m.Text, "Mamie te laisse regarder : tu vois son écran et tu peux montrer avec ta souris.");
    EXPECT_EQ(out[0].m.Code, "pause");
    EXPECT_EQ(out[1].m.T, "rc_frame");
    acked(ack("s1", 1));
    step(66ms);
    scr.setReadable(false);
    step(40ms);
    step(500ms);
    out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.Text, noteBlind);
    EXPECT_EQ(out[0].m.Code, "pause");
    scr.setReadable(true);
    step(500ms);
    out = drainOut();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].m.Text, noteWatchOnly("Mamie"));
    EXPECT_EQ(out[1].m.T, "rc_frame");
    hostStop();
    EXPECT_EQ(markersClosed, std::vector<uintptr_t>{77});
    users.clear();
    std::lock_guard lk(cfgMu);
    cfg.Nick.clear();
}

// The word about Vorlek's windows stays its few seconds, then the capture
// task's next pass takes it down (the strip clears: control is not paused).
TEST_F(FlowTest, TheWordAboutVorlekWindowsIsTakenDownInTime) {
    start();
    expectFrame(1, true);
    std::shared_ptr<hostS> s;
    {
        std::lock_guard lk(hostMu);
        s = host;
    }
    s->tellOwnWindows();
    s->tellOwnWindows();  // once per session
    auto out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.Text, noteOwnWindows(""));
    acked(ack("s1", 1));
    step(66ms);
    for (int i = 0; i < 5000 / 40; ++i) step(40ms);  // unchanged screen: a pass every 40 ms
    EXPECT_TRUE(drainOut().empty());
    for (int i = 0; i < 1100 / 40; ++i) step(40ms);
    out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.Text, "");
    s->tellOwnWindows();
    EXPECT_TRUE(drainOut().empty());
}

TEST_F(FlowTest, NoCapturerSendsOneNoteAndKeepsTheSession) {
    installScreen(nullptr);
    acceptedSess = "s1";
    hostStart("s1", "Bob");
    ASSERT_TRUE(hostWaitTasks(20s));
    auto out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.T, "rc_note");
    EXPECT_EQ(out[0].m.Text, noteNoCapture);
    EXPECT_TRUE(hostActive());
    EXPECT_EQ(banners.size(), 1u);
}

TEST_F(FlowTest, StopWhileWaitingForAnAckEndsTheTaskAtOnce) {
    start();
    expectFrame(1, true);
    hostStop();  // the manual clock does not move: only stop can end the wait
    EXPECT_TRUE(scr.waitFreed());
    EXPECT_TRUE(hostWaitTasks(20s));
    EXPECT_EQ(closed, std::vector<uintptr_t>{42});
    EXPECT_TRUE(drainOut().empty());
}

TEST_F(FlowTest, TaskThatCannotStartUndoesTheSession) {
    setTaskStarter([](std::function<void()>) { return false; });
    acceptedSess = "s1";
    hostStart("s1", "Bob");
    EXPECT_FALSE(hostActive());
    EXPECT_EQ(closed, std::vector<uintptr_t>{42});  // the banner opened, then went
    auto out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.T, "rc_end");
    EXPECT_EQ(out[0].m.Sess, "s1");
    EXPECT_EQ(notices, std::vector<std::string>{std::string("Aide à distance : ") + noteNoCapture});
    EXPECT_TRUE(hostWaitTasks(0ms));

    // The next accepted session starts normally.
    setTaskStarter(nullptr);
    acceptedSess = "s2";
    ASSERT_TRUE(clk.settle([] { hostStart("s2", "Bob"); }));
    EXPECT_TRUE(hostActive());
}

// The consent card promised a banner for the whole session: without one
// (the window could not be made, or no banner is installed) nothing is
// hosted and the server is told.
TEST_F(FlowTest, NoBannerNoSession) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "window refused" : "not installed");
        notices.clear();
        if (installed) hostShell.openBanner = [](const std::string&) { return uintptr_t(0); };
        else hostShell.openBanner = nullptr;
        acceptedSess = "s1";
        hostStart("s1", "Bob");
        EXPECT_FALSE(hostActive());
        EXPECT_TRUE(hostWaitTasks(0ms));
        EXPECT_EQ(scr.grabCount(), 0);
        auto out = drainOut();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].m.T, "rc_end");
        EXPECT_EQ(out[0].m.Sess, "s1");
        EXPECT_EQ(notices, std::vector<std::string>{noticeNoBanner});
        EXPECT_TRUE(closed.empty());
    }
}

// A helper who goes silent (no acknowledgement for 3 s) leaves nothing held:
// every held key and button is released, once, and the session goes on.
TEST_F(FlowTest, SilentHelperGetsHeldInputReleased) {
    recInjector inj;
    setInjector(&inj);
    auto input = [](const char* kind, int64_t scanOrButton) {
        Msg m;
        m.T = "rc_input";
        m.Sess = "s1";
        m.Kind = kind;
        if (m.Kind == "key") m.Scan = scanOrButton;
        else m.Button = scanOrButton;
        hostInput(m);
    };
    start();
    expectFrame(1, true);
    input("key", 0x2A);  // Shift
    input("down", 0);
    input("down", 1);
    input("up", 1);
    inj.take();
    step(2999ms);
    EXPECT_TRUE(inj.take().empty());  // an acknowledgement may still come
    step(1ms);
    EXPECT_EQ(inj.take(), (std::vector<injected>{keyEv(0x2A, false, true), mouseEv(0x0004, 0, 0)}));
    EXPECT_TRUE(hostActive());
    expectFrame(2, true);
    // The next silence finds nothing held.
    step(3s);
    EXPECT_TRUE(inj.take().empty());
    expectFrame(3, true);
    // Acknowledged in time: what is held stays held.
    input("key", 0x2A);
    inj.take();
    acked(ack("s1", 3));
    step(3s);
    EXPECT_TRUE(inj.take().empty());
    setInjector(nullptr);
}

// Every short wait of the capture task ends as soon as the session stops,
// with the clock standing still.
TEST_F(FlowTest, StopEndsEveryShortWait) {
    struct tc {
        const char* name;
        std::function<void(FlowTest&)> into;  // leaves the task parked in that wait
    };
    const std::vector<tc> cases = {
        {"blind, 500 ms",
         [](FlowTest& t) {
             t.scr.setReadable(false);
             t.start();
         }},
        {"send refused, 300 ms",
         [](FlowTest& t) {
             setConnected(false);
             t.start();
         }},
        {"pacing, rest of 66 ms",
         [](FlowTest& t) {
             t.start();
             t.acked(ack("s1", 1));
         }},
        {"unchanged, 40 ms",
         [](FlowTest& t) {
             t.start();
             t.acked(ack("s1", 1));
             t.step(66ms);
         }},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lk(scr.mu);
            scr.frees = scr.grabs = 0;
            scr.readable = true;
        }
        setConnected(true);
        c.into(*this);
        const auto before = clk.now();
        hostStop();
        EXPECT_TRUE(scr.waitFreed());
        EXPECT_TRUE(hostWaitTasks(20s));
        EXPECT_EQ(clk.now(), before);
        drainOut();
    }
}

// Acknowledgements beyond the queue's eight are dropped: with the queue full
// of stale ids the matching one is lost, and the 3-second deadline then
// brings a full frame.
TEST_F(FlowTest, NinthQueuedAckIsDroppedAndTheDeadlineGivesAFullFrame) {
    start();
    expectFrame(1, true);
    acked(ack("s1", 1));  // the task now waits out the rest of 66 ms
    for (int i = 0; i < 8; ++i) acked(ack("s1", 1));
    hostAck(ack("s1", 2));  // the ninth: dropped (no wake-up either)
    scr.fill(0, 0, 1, 1, 1, 2, 3);
    step(66ms);
    expectFrame(2, false);
    step(2999ms);
    EXPECT_TRUE(drainOut().empty());
    step(1ms);
    expectFrame(3, true);
}

// A frame the encoder cannot make is never sent as an empty body; the task
// retries after 300 ms. (JPEG cannot hold a picture wider than 65500.)
TEST_F(FlowTest, EncoderFailureSendsNoFrame) {
    synthScreen wide(65536, 1);
    installScreen(&wide);
    start();
    EXPECT_EQ(wide.grabCount(), 1);
    step(299ms);
    EXPECT_EQ(wide.grabCount(), 1);
    step(1ms);
    EXPECT_EQ(wide.grabCount(), 2);
    EXPECT_TRUE(drainOut().empty());
    hostStop();
    EXPECT_TRUE(wide.waitFreed());
    EXPECT_TRUE(hostWaitTasks(20s));
}
