// The banner: place, painting on the recording canvas, and the stop rule.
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
        bannerBox place;
        std::vector<std::string> calls;
    };
    const std::vector<tc> cases = {
        {96,
         {750, 0, 420, 40},
         {"FILL 0,0 420x40 #C62828", "TEXT 14,0 300x40 btn #FFFFFF 0x8024 'Bob contrôle ton écran'",
          "ROUND 322,6 90x28 r6 #FFFFFF", "TEXT 322,6 90x28 btn #C62828 0x25 'Arrêter'"}},
        {120,
         {697, 0, 525, 50},
         {"FILL 0,0 525x50 #C62828", "TEXT 17,0 375x50 btn #FFFFFF 0x8024 'Bob contrôle ton écran'",
          "ROUND 403,7 112x35 r7 #FFFFFF", "TEXT 403,7 112x35 btn #C62828 0x25 'Arrêter'"}},
    };
    bannerText = "Bob contrôle ton écran";
    for (const tc& c : cases) {
        dpiScope d(c.dpi);
        const bannerBox b = bannerPlace(1920);
        EXPECT_EQ(b, c.place) << c.dpi;
        test::RecordingCanvas cv;
        paintBanner(cv, b.w, b.h);
        EXPECT_EQ(cv.calls, c.calls) << c.dpi;
    }
}

TEST(Banner, StopRuleEdges) {
    struct tc {
        int dpi, cw;
    };
    for (const tc& c : {tc{96, 420}, tc{120, 525}}) {
        dpiScope d(c.dpi);
        EXPECT_FALSE(bannerStops(c.cw - dp(111), c.cw)) << c.dpi;
        EXPECT_FALSE(bannerStops(c.cw - dp(110), c.cw)) << c.dpi;
        EXPECT_TRUE(bannerStops(c.cw - dp(109), c.cw)) << c.dpi;
        EXPECT_TRUE(bannerStops(c.cw - 1, c.cw)) << c.dpi;
        EXPECT_FALSE(bannerStops(-1, c.cw)) << c.dpi;
    }
}

TEST(Banner, ReleaseOnTheButtonStopsTheSession) {
    clearOut();
    setConnected(true);
    {
        std::lock_guard lk(hostMu);
        host = std::make_shared<hostS>("s1", "Bob", nullptr);
    }
    bannerButtonUp(420 - 111, 420);
    EXPECT_TRUE(hostActive());
    EXPECT_TRUE(drainOut().empty());
    bannerButtonUp(420 - 109, 420);
    EXPECT_FALSE(hostActive());
    auto out = drainOut();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.T, "rc_end");
    EXPECT_EQ(out[0].m.Sess, "s1");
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
    bannerButtonUp(420 - 1, 420);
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
