// The viewer window's input rules on an injected clock, and its painting on
// the recording canvas.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "client/gfx.h"
#include "client/net.h"
#include "client/rctrace.h"
#include "client/viewinput.h"
#include "tests/support/recording_canvas.h"
#include "tests/unit/host/fakes.h"

using namespace vorlek;
using vorlek::testing::drainOut;
using namespace std::chrono_literals;

namespace {

// Packs x and y as signed 16-bit words into the low and high halves, so −20 survives as 0xFFEC.
int64_t at(int x, int y) { return int64_t(uint16_t(int16_t(x))) | int64_t(uint16_t(int16_t(y))) << 16; }
// The scan code goes in bits 16 to 23, the extended flag in bit 24, and a repeat count of 1 in the
// low word, as in a Windows keystroke lParam.
int64_t keyData(int scan, bool ext) { return int64_t(scan) << 16 | (ext ? int64_t(1) << 24 : 0) | 1; }
// The signed wheel delta goes in the high word, so the low word stays free for key-state flags.
uint64_t wheel(int d) { return uint64_t(uint16_t(int16_t(d))) << 16; }

// What one message sent: "kind b x y" for mouse input, "key s e u", and so on.
std::string line(const Msg& m) {
    char b[96];
    // Messages other than input come out as type and session, for example "rc_end v1".
    if (m.T != "rc_input") return m.T + " " + m.Sess;
    if (m.Kind == "key") std::snprintf(b, sizeof b, "key %lld %d %d", (long long)m.Scan, int(m.Ext), int(m.Up));
    else if (m.Kind == "combo") std::snprintf(b, sizeof b, "combo %s", m.Combo.c_str());
    else if (m.Kind == "wheel") std::snprintf(b, sizeof b, "wheel %lld", (long long)m.Delta);
    else if (m.Kind == "release") std::snprintf(b, sizeof b, "release");
    else if (m.Kind == "move") std::snprintf(b, sizeof b, "move %lld %lld", (long long)m.X, (long long)m.Y);
    else
        std::snprintf(b, sizeof b, "%s %lld %lld %lld", m.Kind.c_str(), (long long)m.Button, (long long)m.X,
                      (long long)m.Y);
    return b;
}

struct ViewInputTest : ::testing::Test {
    std::vector<std::string> effects;  // capture and window effects, in order
    // A fixed start point, so each case's time offset gives the same result on every run.
    const Clock::time_point t0 = Clock::time_point(std::chrono::hours(5));

    void SetUp() override {
        dpi = 96;
        clearOut();
        setConnected(true);
        // Handle 7 is what the capture effects below report and what viewerFor finds.
        viewerShell.openWindow = [](const std::string&, const std::string&) { return uintptr_t(7); };
        viewerShell.destroyWindow = [this](uintptr_t) { effects.push_back("destroy"); };
        viewerShell.capture = [this](uintptr_t h) { effects.push_back("capture " + std::to_string(h)); };
        viewerShell.releaseCapture = [this] { effects.push_back("release capture"); };
        viewerOpen("v1", "Alice");
    }
    void TearDown() override {
        viewerClose();
        viewerShell = {};
        setConnected(false);
        clearOut();
    }
    // Valid only between SetUp and TearDown, while the viewer is open.
    viewerS& v() { return *view; }
    // A 2560 × 1440 picture painted into 1280 × 760: ix 0, iy 40, iw 1280, ih 720.
    void showPicture() {
        {
            std::lock_guard lk(v().mu);
            v().w = 2560, v().h = 1440;
            v().fb.assign(size_t(2560) * 1440 * 4, 0);
        }
        test::RecordingCanvas c;
        // Painting once at 1280 × 760 lays the picture out, which gives the pointer mapping the
        // input tests rely on.
        paintViewer(c, v(), 1280, 760);
    }
    // The messages sent by one window message; whether it was handled.
    std::vector<std::string> send(uint32_t msg, uint64_t wp, int64_t lp, Clock::duration t = {},
                                  bool handled = true) {
        // The client width is 1280 and the time is t0 plus the case's offset; the return value
        // must match whether the message is handled, and the sent messages are drained as lines.
        EXPECT_EQ(viewInput(v(), msg, wp, lp, 1280, t0 + t), handled) << msg;
        std::vector<std::string> out;
        for (auto& f : drainOut()) out.push_back(line(f.m));
        return out;
    }
};

using S = std::vector<std::string>;

}  // namespace

TEST_F(ViewInputTest, InputTable) {
    using namespace viewMsg;
    showPicture();
    struct tc {
        const char* name;
        uint32_t msg;
        uint64_t wp;
        int64_t lp;
        Clock::duration t;
        S want;
        S fx;  // capture effects
    };
    // The cases share state in order: the time of the last sent move, the buttons held and the
    // capture. A move at 15 ms passes and maps 660 to 660 × 65535 / 1280 = 33791. The move at 101
    // ms passes because the dropped one at 100 ms does not reset the timer. A right release over
    // the bar is still sent, clamped: x 20 gives 1023 and y 20, above the picture, gives 0. The
    // capture is released only when the last held button goes up.
    const std::vector<tc> cases = {
        {"move inside", mouseMove, 0, at(640, 400), 0ms, {"move 32767 32767"}, {}},
        {"move 10 ms later is dropped", mouseMove, 0, at(650, 400), 10ms, {}, {}},
        {"move 15 ms after the sent one", mouseMove, 0, at(660, 400), 15ms, {"move 33791 32767"}, {}},
        {"move over the bar is dropped", mouseMove, 0, at(660, 20), 100ms, {}, {}},
        {"next move counts from the last sent", mouseMove, 0, at(0, 40), 101ms, {"move 0 0"}, {}},
        {"left press on Alt+Tab", lButtonDown, 0, at(20, 20), 0ms, {"combo alt+tab"}, {}},
        {"left press on Touche Windows", lButtonDown, 0, at(150, 20), 0ms, {"combo win"}, {}},
        {"right press on Alt+Tab sends nothing", rButtonDown, 0, at(20, 20), 0ms, {}, {}},
        {"its release goes out clamped", rButtonUp, 0, at(20, 20), 0ms, {"up 1 1023 0"}, {"release capture"}},
        {"left press in the picture", lButtonDown, 0, at(640, 400), 0ms, {"down 0 32767 32767"}, {"capture 7"}},
        {"right press while the left is down",
         rButtonDown,
         0,
         at(640, 400),
         0ms,
         {"down 1 32767 32767"},
         {"capture 7"}},
        {"left released outside keeps the capture", lButtonUp, 0, at(1300, 800), 0ms, {"up 0 65535 65535"}, {}},
        {"the last button up releases it",
         rButtonUp,
         0,
         at(1300, 800),
         0ms,
         {"up 1 65535 65535"},
         {"release capture"}},
        {"double click is a left press", lButtonDblClk, 0, at(0, 40), 0ms, {"down 0 0 0"}, {"capture 7"}},
        {"middle press", mButtonDown, 0, at(1279, 759), 0ms, {"down 2 65483 65443"}, {"capture 7"}},
        {"middle release, the left still down", mButtonUp, 0, at(1279, 759), 0ms, {"up 2 65483 65443"}, {}},
        {"left release", lButtonUp, 0, at(0, 40), 0ms, {"up 0 0 0"}, {"release capture"}},
        {"press in the bar's empty middle", mButtonDown, 0, at(700, 20), 0ms, {}, {}},
        {"extended key down", keyDown, 0, keyData(0x1D, true), 0ms, {"key 29 1 0"}, {}},
        {"Alt up", sysKeyUp, 0, keyData(0x38, false) | int64_t(3) << 30, 0ms, {"key 56 0 1"}, {}},
        {"F10 down", sysKeyDown, 0, keyData(0x44, false), 0ms, {"key 68 0 0"}, {}},
        {"characters are swallowed", charMsg, 'a', keyData(0x1E, false), 0ms, {}, {}},
        {"wheel back", mouseWheel, wheel(-240), at(5, 5), 0ms, {"wheel -240"}, {}},
        {"wheel forward", mouseWheel, wheel(120) | 0x0008, at(5, 5), 0ms, {"wheel 120"}, {}},
        {"left press before switching away",
         lButtonDown,
         0,
         at(640, 400),
         0ms,
         {"down 0 32767 32767"},
         {"capture 7"}},
        {"focus lost", killFocus, 0, 0, 0ms, {"release"}, {}},
        // The left release went to another window; the host let go of
        // everything, and the next release frees the capture.
        {"right press after", rButtonDown, 0, at(640, 400), 0ms, {"down 1 32767 32767"}, {"capture 7"}},
        {"right release", rButtonUp, 0, at(640, 400), 0ms, {"up 1 32767 32767"}, {"release capture"}},
    };
    for (const tc& c : cases) {
        effects.clear();
        EXPECT_EQ(send(c.msg, c.wp, c.lp, c.t), c.want) << c.name;
        EXPECT_EQ(effects, c.fx) << c.name;
    }
    // The send helper expects false here, so the message is left to default handling.
    EXPECT_EQ(send(0x000F, 0, 0, 0ms, false), S{});  // painting is the window's own
}

TEST_F(ViewInputTest, BeforeTheFirstFrame) {
    using namespace viewMsg;
    // Nothing painted: the picture area takes no moves or presses, but keys,
    // the wheel and releases still go out (releases at (0, 0)).
    EXPECT_EQ(send(mouseMove, 0, at(640, 400)), S{});
    EXPECT_EQ(send(lButtonDown, 0, at(640, 400)), S{});
    EXPECT_EQ(send(lButtonUp, 0, at(640, 400)), S{"up 0 0 0"});
    EXPECT_EQ(send(keyDown, 0, keyData(0x1E, false)), S{"key 30 0 0"});
    EXPECT_EQ(send(mouseWheel, wheel(120), 0), S{"wheel 120"});
}

TEST_F(ViewInputTest, CloseAndTerminerEndOnce) {
    using namespace viewMsg;
    // Keeping a reference lets the test reach the record after closing has dropped the viewer.
    std::shared_ptr<viewerS> held = view;
    EXPECT_EQ(viewerFor(7), held);
    EXPECT_EQ(viewerFor(8), nullptr);
    // Closing sends rc_end once and destroys the window through the shell.
    EXPECT_EQ(send(closeMsg, 0, 0), S{"rc_end v1"});
    EXPECT_EQ(effects, S{"destroy"});
    EXPECT_FALSE(viewerActive());
    // A late message to the old record sends nothing more.
    EXPECT_EQ(viewInput(*held, closeMsg, 0, 0, 1280, t0), true);
    EXPECT_EQ(viewInput(*held, keyDown, 0, keyData(0x1E, false), 1280, t0), true);
    EXPECT_TRUE(drainOut().empty());

    // "Terminer" at the right of the bar does the same.
    bool ownDuringCreation = false;
    viewerShell.openWindow = [&](const std::string&, const std::string&) {
        // While the window is being created, viewerFor returns the record even for a handle it has
        // not been given.
        ownDuringCreation = viewerFor(99) != nullptr;  // its handle is not known yet
        return uintptr_t(7);
    };
    viewerOpen("v2", "Bob");
    EXPECT_TRUE(ownDuringCreation);
    // (1200, 10) lies in Terminer's area, which at 96 dpi takes x 1160 to 1279.
    EXPECT_EQ(send(lButtonDown, 0, at(1200, 10)), S{"rc_end v2"});
    EXPECT_FALSE(viewerActive());
}

TEST_F(ViewInputTest, Paint) {
    struct tc {
        int dpi, cw, ch;
        bool picture;
        std::string note;
        S want;
    };
    // At 96 dpi: the background, a 40-high bar, and a rounded button with a centred label for each
    // action, with Terminer in its own colour at the right.
    const S bar96 = {
        "FILL 0,0 1280x760 #161A1C",      "FILL 0,0 1280x40 #2D3A3F",
        "ROUND 10,6 86x28 r6 #3B4A50",    "TEXT 10,6 86x28 btn #EEE9DF 0x25 'Alt+Tab'",
        "ROUND 102,6 130x28 r6 #3B4A50",  "TEXT 102,6 130x28 btn #EEE9DF 0x25 'Touche Windows'",
        "ROUND 238,6 180x28 r6 #3B4A50",  "TEXT 238,6 180x28 btn #EEE9DF 0x25 'Gestionnaire des tâches'",
        "ROUND 1166,6 104x28 r6 #C95A34", "TEXT 1166,6 104x28 btn #FFFFFF 0x25 'Terminer'"};
    auto with = [](S s, std::initializer_list<std::string> more) {
        s.insert(s.end(), more);
        return s;
    };
    // Without a picture, the area below the bar shows a waiting text with the peer's name. A note
    // is drawn as a 30-high strip over the top of the picture. At 120 dpi every size scales by
    // 1.25 and truncates: the bar is 50, the button at 10 moves to 12, width 86 becomes 107, and
    // radius 6 becomes 7; 2560 × 1440 fills 1600 × 900.
    const std::vector<tc> cases = {
        {96, 1280, 760, false, "",
         with(bar96, {"TEXT 0,40 1280x720 body #EEE9DF 0x25 'Réception de l'écran de Alice…'"})},
        {96, 1280, 760, true, "verrouillé",
         with(bar96, {"BLIT 2560x1440 0,0 2560x1440 -> 0,40 1280x720", "FILL 0,40 1280x30 #C95A34",
                      "TEXT 0,40 1280x30 small #FFFFFF 0x25 'verrouillé'"})},
        {120,
         1600,
         950,
         true,
         "",
         {"FILL 0,0 1600x950 #161A1C", "FILL 0,0 1600x50 #2D3A3F", "ROUND 12,7 107x35 r7 #3B4A50",
          "TEXT 12,7 107x35 btn #EEE9DF 0x25 'Alt+Tab'", "ROUND 126,7 162x35 r7 #3B4A50",
          "TEXT 126,7 162x35 btn #EEE9DF 0x25 'Touche Windows'", "ROUND 295,7 225x35 r7 #3B4A50",
          "TEXT 295,7 225x35 btn #EEE9DF 0x25 'Gestionnaire des tâches'", "ROUND 1458,7 130x35 r7 #C95A34",
          "TEXT 1458,7 130x35 btn #FFFFFF 0x25 'Terminer'", "BLIT 2560x1440 0,0 2560x1440 -> 0,50 1600x900"}},
    };
    for (const tc& c : cases) {
        dpi = c.dpi;
        // The record is built directly, so nothing needs a window, and "Alice" is the name in the
        // waiting text.
        viewerS w("s", "Alice");
        if (c.picture) {
            w.w = 2560, w.h = 1440;
            w.fb.assign(size_t(2560) * 1440 * 4, 0);
        }
        w.note = c.note;
        test::RecordingCanvas cv;
        paintViewer(cv, w, c.cw, c.ch);
        EXPECT_EQ(cv.calls, c.want) << c.dpi << " " << c.picture;
    }
    dpi = 96;
}

// The frame timing hears of each painted frame once, and of none before
// the first; frames that arrive between two paints count as the later.
TEST_F(ViewInputTest, FrameTimingReportsEachShownFrameOnce) {
    // Acknowledgements are not needed here and are dropped.
    setConnected(false);
    std::vector<int64_t> shown;
    rcTrace.shown = [&](int64_t fid) { shown.push_back(fid); };
    // An empty body still sets a 32 × 16 size and counts as a received frame.
    auto frame = [](int64_t fid) {
        Msg m;
        m.T = "rc_frame";
        m.Sess = "v1";
        m.FrameID = fid;
        m.W = 32;
        m.H = 16;
        viewerFrame(m, {});
    };
    auto paint = [&] {
        test::RecordingCanvas cv;
        paintViewer(cv, v(), 400, 300);
        viewerPainted(v());
    };
    // Paints before any frame, once after frame 3, a second time with nothing new, then once after
    // frames 4 and 5.
    paint();
    frame(3);
    paint();
    paint();
    frame(4);
    frame(5);
    paint();
    // Cleared so that the hook, which captures the local list, is not called after the test.
    rcTrace = {};
    EXPECT_EQ(shown, (std::vector<int64_t>{3, 5}));
}

// Frames of two sizes keep arriving while the window paints: every stretch
// must use the placement made for the frame it stretches.
TEST_F(ViewInputTest, PlacementAndFrameComeFromOneHold) {
    // The frames carry no pixels, so only their size and the placement made for it matter.
    setConnected(false);  // acknowledgements are dropped
    std::atomic<bool> done{false};
    // Alternates 64 × 32 and 32 × 64 frames as fast as it can, racing the painting loop below.
    std::thread net([&] {
        for (int i = 0; !done; ++i) {
            Msg m;
            m.T = "rc_frame";
            m.Sess = "v1";
            m.FrameID = i;
            m.W = i % 2 ? 64 : 32;
            m.H = i % 2 ? 32 : 64;
            viewerFrame(m, {});
        }
    });
    int checked = 0;
    // 400 × 440 leaves 400 × 400 under the 40-high bar: 64 × 32 scales to 400 × 200 at y 40 + 100
    // = 140, and 32 × 64 to 200 × 400 at x 100. A placement from one frame with the picture of the
    // other would give any other call.
    for (int i = 0; i < 3000; ++i) {
        test::RecordingCanvas cv;
        paintViewer(cv, v(), 400, 440);
        for (const std::string& call : cv.matching("BLIT ")) {
            ++checked;
            // A 64 × 32 frame fills 400 × 200 at y 140; a 32 × 64 one 200 × 400 at x 100.
            EXPECT_TRUE(call == "BLIT 64x32 0,0 64x32 -> 0,140 400x200" ||
                        call == "BLIT 32x64 0,0 32x64 -> 100,40 200x400")
                << call;
        }
    }
    // The thread captures locals by reference, so it is stopped and joined before they go out of
    // scope.
    done = true;
    net.join();
    // At least one stretch must have been seen, or the loop checked nothing.
    EXPECT_GT(checked, 0);
}
