// The banner: place, painting on the recording canvas, and the rules of its
// two buttons.
#include <gtest/gtest.h>

#include "client/banner.h"
#include "client/gfx.h"
#include "client/host.h"
#include "client/net.h"
#include "tests/support/recording_canvas.h"
#include "tests/unit/host/fakes.h"

using namespace vorlek;
using vorlek::testing::drainOut;

namespace {

struct dpiScope {
    explicit dpiScope(int d) { dpi = d; }
    ~dpiScope() { dpi = 96; }
};

}  // namespace

TEST(Banner, PlaceAndPaint) {
    struct tc {
        int dpi;
        bool paused;
        bannerBox place;
        std::vector<std::string> calls;
    };
    const std::vector<tc> cases = {
        {96,
         false,
         {700, 0, 520, 40},
         {"FILL 0,0 520x40 #C62828", "TEXT 14,0 238x40 btn #FFFFFF 0x8024 'Bob contrôle ton écran'",
          "ROUNDLINE 260,6 150x28 r6 #C62828 #FFFFFF", "TEXT 260,6 150x28 btn #FFFFFF 0x25 'Reprendre la main'",
          "ROUND 422,6 90x28 r6 #FFFFFF", "TEXT 422,6 90x28 btn #C62828 0x25 'Arrêter'"}},
        {120,
         true,
         {635, 0, 650, 50},
         {"FILL 0,0 650x50 #C62828", "TEXT 17,0 299x50 btn #FFFFFF 0x8024 'Bob voit ton écran'",
          "ROUND 326,7 187x35 r7 #FFFFFF", "TEXT 326,7 187x35 btn #C62828 0x25 'Rendre la main'",
          "ROUND 528,7 112x35 r7 #FFFFFF", "TEXT 528,7 112x35 btn #C62828 0x25 'Arrêter'"}},
    };
    for (const tc& c : cases) {
        dpiScope d(c.dpi);
        bannerPaused = c.paused;
        bannerText = bannerLine("Bob", c.paused);
        const bannerBox b = bannerPlace(1920);
        EXPECT_EQ(b, c.place) << c.dpi;
        test::RecordingCanvas cv;
        paintBanner(cv, b.w, b.h);
        EXPECT_EQ(cv.calls, c.calls) << c.dpi;
    }
    bannerPaused = false;
}

// The stop rule is the band right of cw − dp(110), as it always was; the
// pause button is hit exactly where it is painted, and never inside that band.
TEST(Banner, ButtonEdges) {
    struct tc {
        int dpi, cw, ch;
    };
    for (const tc& c : {tc{96, 520, 40}, tc{120, 650, 50}, tc{144, 780, 60}}) {
        dpiScope d(c.dpi);
        SCOPED_TRACE(c.dpi);
        EXPECT_FALSE(bannerStops(c.cw - dp(111), c.cw));
        EXPECT_FALSE(bannerStops(c.cw - dp(110), c.cw));
        EXPECT_TRUE(bannerStops(c.cw - dp(109), c.cw));
        EXPECT_TRUE(bannerStops(c.cw - 1, c.cw));
        EXPECT_FALSE(bannerStops(-1, c.cw));
        const uiRect p = bannerLayout(c.cw, c.ch).pause;
        const int mid = c.ch / 2;
        EXPECT_LE(p.x + p.w, c.cw - dp(110) + 1);  // its right edge (outside) stops short of the band
        EXPECT_EQ(bannerHitAt(p.x - 1, mid, c.cw, c.ch), bannerHit::none);
        EXPECT_EQ(bannerHitAt(p.x, mid, c.cw, c.ch), bannerHit::pause);
        EXPECT_EQ(bannerHitAt(p.x + p.w - 1, mid, c.cw, c.ch), bannerHit::pause);
        EXPECT_EQ(bannerHitAt(p.x + 10, p.y - 1, c.cw, c.ch), bannerHit::none);
        EXPECT_EQ(bannerHitAt(p.x + 10, p.y + p.h, c.cw, c.ch), bannerHit::none);
        EXPECT_EQ(bannerHitAt(c.cw - dp(109), 0, c.cw, c.ch), bannerHit::stop);
        EXPECT_EQ(bannerHitAt(dp(20), mid, c.cw, c.ch), bannerHit::none);  // the text
    }
}

TEST(Banner, ReleaseOnTheButtonsPausesResumesAndStops) {
    clearOut();
    setConnected(true);
    std::vector<uintptr_t> repainted;
    hostShell.repaintBanner = [&](uintptr_t b) { repainted.push_back(b); };
    {
        auto s = std::make_shared<hostS>("s1", "Bob", nullptr, "Mamie");
        s->banner = 7;
        std::lock_guard lk(hostMu);
        host = s;
    }
    bannerText = bannerLine("Bob", false);
    bannerButtonUp(100, 20, 520, 40);  // on the text
    EXPECT_TRUE(hostActive());
    EXPECT_FALSE(hostPaused());
    EXPECT_TRUE(drainOut().empty());

    bannerButtonUp(300, 20, 520, 40);  // "Reprendre la main"
    EXPECT_TRUE(hostPaused());
    EXPECT_TRUE(bannerPaused);
    EXPECT_EQ(bannerText, "Bob voit ton écran");
    bannerButtonUp(300, 20, 520, 40);  // "Rendre la main"
    EXPECT_FALSE(hostPaused());
    EXPECT_FALSE(bannerPaused);
    EXPECT_EQ(bannerText, "Bob contrôle ton écran");
    EXPECT_EQ(repainted, (std::vector<uintptr_t>{7, 7}));
    auto notes = drainOut();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].m.T, "rc_note");
    EXPECT_EQ(notes[0].m.Text, notePaused("Mamie"));
    EXPECT_EQ(notes[1].m.Text, "");

    bannerButtonUp(520 - 109, 20, 520, 40);
    EXPECT_FALSE(hostActive());
    auto out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.T, "rc_end");
    EXPECT_EQ(out[0].m.Sess, "s1");
    hostShell = {};
    setConnected(false);
}

// "Arrêter" while the outgoing queue is full of frames: the end still goes
// out, behind them, so the server ends the session on both sides.
TEST(Banner, StopReachesTheServerThroughAFullQueue) {
    clearOut();
    setConnected(true);
    {
        std::lock_guard lk(hostMu);
        host = std::make_shared<hostS>("s1", "Bob", nullptr);
    }
    Msg frame;
    frame.T = "rc_frame";
    frame.Sess = "s1";
    while (sendMsg(frame)) {
    }
    bannerButtonUp(520 - 1, 20, 520, 40);
    EXPECT_FALSE(hostActive());
    auto out = drainOut();
    ASSERT_EQ(out.size(), 257u);
    EXPECT_EQ(out.back().m.T, "rc_end");
    EXPECT_EQ(out.back().m.Sess, "s1");
    // Only the end has those places: another frame is still refused.
    while (sendMsg(frame)) {
    }
    EXPECT_EQ(drainOut().size(), 256u);
    setConnected(false);
}

// The banner window destroyed from outside ends its session as "Arrêter"
// would; the banner that the session's own end destroys, or another window,
// ends nothing more.
TEST(Banner, DestroyedBannerEndsItsSession) {
    clearOut();
    setConnected(true);
    std::vector<uintptr_t> closed;
    hostShell.closeBanner = [&](uintptr_t b) {
        closed.push_back(b);
        hostBannerGone(b);  // the window's destruction, as the platform reports it
    };
    auto hosted = [](uintptr_t banner) {
        auto s = std::make_shared<hostS>("s1", "Bob", nullptr);
        s->banner = banner;
        std::lock_guard lk(hostMu);
        host = s;
    };
    hosted(42);
    hostBannerGone(43);
    hostBannerGone(0);
    EXPECT_TRUE(hostActive());
    hostBannerGone(42);
    EXPECT_FALSE(hostActive());
    EXPECT_TRUE(closed.empty());  // already on its way out
    auto out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.T, "rc_end");

    hosted(42);
    hostStop();
    EXPECT_EQ(closed, std::vector<uintptr_t>{42});
    EXPECT_TRUE(drainOut().empty());
    hostShell = {};
    setConnected(false);
}
