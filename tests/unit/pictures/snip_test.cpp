// The snip tool: the selection arithmetic, the overlay's painting and the
// run from the capture button to the picture sent.
#include <cstring>

#include "client/capturer.h"
#include "client/gfx.h"
#include "client/imagedecode.h"
#include "client/imagesend.h"
#include "client/snip.h"
#include "client/uiqueue.h"
#include "tests/support/recording_canvas.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

TEST(SnipRect, NormalisedAndClipped) {
    struct tc {
        int x0, y0, x, y;
        snipSel want;
    } cases[] = {
        {100, 100, 50, 40, {50, 40, 100, 100}},  // dragged up and left
        {10, 20, 30, 40, {10, 20, 30, 40}},
        {600, 10, 900, 50, {600, 10, 800, 50}},  // past the right edge: clipped to w
        {-30, -5, 20, 700, {0, 0, 20, 600}},     // past the left, top and bottom edges
        {50, 50, 50, 80, {50, 50, 50, 80}},      // no width: empty
    };
    for (const tc& c : cases) {
        snipState s;
        s.w = 800, s.h = 600;
        s.x0 = c.x0, s.y0 = c.y0, s.x = c.x, s.y = c.y;
        EXPECT_EQ(snipRect(s), c.want) << c.x0 << "," << c.y0 << " -> " << c.x << "," << c.y;
    }
    EXPECT_TRUE((snipSel{50, 50, 50, 80}).empty());
}

TEST(SnipPixels, DimHalvesColoursAndCutSwapsThem) {
    const uint8_t pix[8] = {255, 128, 1, 9, 10, 20, 30, 0};
    EXPECT_EQ(dimPixels(pix, 8), (std::vector<uint8_t>{127, 64, 0, 255, 5, 10, 15, 255}));

    snipState s;
    s.w = 3, s.h = 2;
    for (int i = 0; i < 6; i++) s.pix.insert(s.pix.end(), {uint8_t(i), uint8_t(10 + i), uint8_t(20 + i), 0});
    picture p = cutSnip(s, {1, 0, 3, 2});
    EXPECT_EQ(p.w, 2);
    EXPECT_EQ(p.h, 2);
    EXPECT_EQ(p.rgba, (std::vector<uint8_t>{21, 11, 1, 255, 22, 12, 2, 255, 24, 14, 4, 255, 25, 15, 5, 255}));
}

TEST(SnipPaint, DimmedDesktopSelectionFrameAndHint) {
    dpi = 96;
    snipState s;
    s.w = 1000, s.h = 700;
    s.pix.assign(size_t(s.w) * s.h * 4, 200);
    s.dim = dimPixels(s.pix.data(), s.pix.size());
    s.x0 = 300, s.y0 = 200, s.x = 100, s.y = 50;
    test::RecordingCanvas cv;
    paintSnip(cv, s, 800);
    const std::vector<std::string> hint = {
        "ROUND 95,20 610x36 r18 #2D3A3F",
        std::string("TEXT 95,20 610x36 body #EEE9DF 0x25 '") + snipHint + "'",
    };
    std::vector<std::string> idle = {"BLIT 1000x700 0,0 1000x700 -> 0,0 1000x700"};
    idle.insert(idle.end(), hint.begin(), hint.end());
    EXPECT_EQ(cv.calls, idle);

    cv.calls.clear();
    s.dragging = true;
    paintSnip(cv, s, 800);
    std::vector<std::string> dragging = {
        "BLIT 1000x700 0,0 1000x700 -> 0,0 1000x700",
        "BLIT 1000x150 100,0 200x150 -> 100,50 200x150",
        "FILL 100,50 200x2 #C95A34",
        "FILL 100,198 200x2 #C95A34",
        "FILL 100,50 2x150 #C95A34",
        "FILL 298,50 2x150 #C95A34",
    };
    dragging.insert(dragging.end(), hint.begin(), hint.end());
    EXPECT_EQ(cv.calls, dragging);

    // At 150 % the hint grows and the frame stays 2 pixels; a monitor left of
    // the primary one moves nothing: x counts from the overlay's left edge.
    dpi = 144;
    EXPECT_EQ(snipHintRect(1920), (uiRect{502, 30, 915, 54}));
    dpi = 96;
    EXPECT_EQ(std::string(snipHint),
              "Trace un rectangle à la souris  ·  Entrée : tout l'écran  ·  Échap : annuler");
}

// A desktop of 40 x 30 at (-20, -10) whose pixel (x, y) is (x, y, 7, 0).
struct fakeCapturer : capturer {
    std::vector<uint8_t> buf;
    bool ok = true;
    int* frees;
    fakeCapturer(bool ok_, int* f) : ok(ok_), frees(f) {
        sx = -20, sy = -10, sw = w = 40, sh = h = 30;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) buf.insert(buf.end(), {uint8_t(x), uint8_t(y), 7, 0});
        pix = buf.data();
    }
    bool grab(bool withCursor) override { return ok && !withCursor; }
    void free() override { ++*frees; }
};

class SnipTest : public AppTest {
protected:
    std::vector<std::function<void()>> later;
    std::vector<std::string> win;  // the overlay's platform calls
    bool grabWorks = true;
    int frees = 0;

    void SetUp() override {
        AppTest::SetUp();
        onWelcome(welcome());
        fs.events.clear();
        snip = snipState{};
        snipWin = {};
        snipWin.hideMain = [this] { win.push_back("hide"); };
        snipWin.open = [this](int x, int y, int w, int h) {
            win.push_back("open " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                          std::to_string(h));
            return uintptr_t(77);
        };
        snipWin.destroy = [this](uintptr_t h) { win.push_back("destroy " + std::to_string(h)); };
        snipWin.invalidate = [this](uintptr_t) { win.push_back("invalidate"); };
        snipWin.captureMouse = [this](uintptr_t) { win.push_back("capture"); };
        snipWin.releaseMouse = [this] { win.push_back("release"); };
        snipWin.later = [this](std::function<void()> f) { later.push_back(std::move(f)); };
        setCapturerFactory([this](int maxW) -> std::unique_ptr<capturer> {
            EXPECT_EQ(maxW, 0);
            return std::make_unique<fakeCapturer>(grabWorks, &frees);
        });
        setPictureTaskStarter([](std::function<void()> t) { t(); });
    }
    void TearDown() override {
        setPictureTaskStarter(nullptr);
        setCapturerFactory(nullptr);
        snipWin = {};
        snip = snipState{};
        snipRoom.clear();
        AppTest::TearDown();
    }
    // The capture button, then the 250 ms wait.
    void open() {
        startSnip();
        ASSERT_EQ(later.size(), 1u);
        auto f = std::move(later[0]);
        later.clear();
        f();
    }
    std::vector<outFrame> images() {
        drainUI();  // the picture task hands the encoded picture to the UI thread
        std::vector<outFrame> out;
        outFrame f;
        while (popOut(f))
            if (f.m.T == "image") out.push_back(f);
        return out;
    }
};

TEST_F(SnipTest, StartRefusals) {
    online = false;
    startSnip();
    online = true;
    setCfgNick("");
    startSnip();
    EXPECT_EQ(fs.all("notice"),
              (std::vector<shellEvent>{{"notice", "Pas de connexion au serveur de la maison.", ""}}));
    EXPECT_EQ(fs.count("inputDialog"), 1u);  // the nickname is asked for
    EXPECT_TRUE(later.empty());
    EXPECT_TRUE(win.empty());
}

TEST_F(SnipTest, DragSendsTheRegionToTheRoomOfTheStart) {
    curRoom = "g";
    open();
    EXPECT_EQ(win, (std::vector<std::string>{"hide", "open -20,-10 40x30"}));
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(snip.dim[0], 0);
    EXPECT_EQ(snip.dim[4 * 39], 19);  // x 39 halved
    EXPECT_EQ(snip.dim[3], 255);
    startSnip();  // ignored while the overlay is shown
    EXPECT_TRUE(later.empty());
    curRoom = "";  // switching rooms meanwhile does not move the picture

    win.clear();
    snipDown(30, 25);
    snipMove(12, 14);
    snipMove(1, 2);
    snipUp(60, 8);  // released past the right edge
    EXPECT_EQ(win, (std::vector<std::string>{"capture", "invalidate", "invalidate", "release", "destroy 77"}));
    EXPECT_EQ(snip.hwnd, 0u);
    EXPECT_TRUE(snip.pix.empty());
    EXPECT_EQ(fs.count("raiseMain"), 1u);  // it was visible

    auto out = images();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m.Room, "g");
    auto d = decodeImage(out[0].body.data(), out[0].body.size());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->w, 10);  // x 30 to 40
    EXPECT_EQ(d->h, 17);  // y 8 to 25
    EXPECT_EQ((std::vector<uint8_t>(d->rgba.begin(), d->rgba.begin() + 4)), (std::vector<uint8_t>{7, 8, 30, 255}));
}

TEST_F(SnipTest, SmallSelectionsAreNotSent) {
    open();
    struct tc {
        int x0, y0, x1, y1;
        bool sent;
    } cases[] = {{0, 0, 8, 20, false}, {0, 0, 20, 8, false}, {10, 10, 2, 2, false}, {0, 0, 9, 9, true}};
    for (const tc& c : cases) {
        if (!snip.hwnd) open();
        snipDown(c.x0, c.y0);
        snipUp(c.x1, c.y1);
        EXPECT_EQ(snip.hwnd == 0, c.sent) << c.x1 << "x" << c.y1;
        EXPECT_EQ(images().size(), c.sent ? 1u : 0u);
    }
    snipUp(5, 5);  // a release without a press does nothing
}

TEST_F(SnipTest, EnterSendsTheWholeDesktopEscapeNothing) {
    open();
    snipKey('A');
    EXPECT_NE(snip.hwnd, 0u);
    snipKey(13);
    auto out = images();
    ASSERT_EQ(out.size(), 1u);
    auto d = decodeImage(out[0].body.data(), out[0].body.size());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->w, 40);
    EXPECT_EQ(d->h, 30);

    // Escape brings the main window back only when it was visible.
    fs.visible = false;
    fs.events.clear();
    open();
    snipKey(27);
    EXPECT_EQ(snip.hwnd, 0u);
    EXPECT_EQ(fs.count("raiseMain"), 0u);
    EXPECT_TRUE(images().empty());
}

// The mouse capture is lost (WM_CAPTURECHANGED) when another window takes
// it mid-drag, and also whenever the overlay releases it itself.
TEST_F(SnipTest, LostCaptureEndsTheDragNotTheSnip) {
    snipWin.releaseMouse = [this] {
        win.push_back("release");
        snipCaptureLost();  // reported at once, as Windows does
    };
    open();
    snipDown(2, 2);
    snipMove(20, 20);
    win.clear();
    snipCaptureLost();  // another window took the mouse
    EXPECT_FALSE(snip.dragging);
    EXPECT_EQ(win, std::vector<std::string>{"invalidate"});  // the selection disappears
    snipMove(30, 25);
    snipUp(30, 25);
    EXPECT_NE(snip.hwnd, 0u);  // the overlay stays for a new try
    EXPECT_TRUE(images().empty());

    snipDown(2, 2);
    snipUp(20, 20);  // the overlay's own release reports the loss too: still sent
    EXPECT_EQ(snip.hwnd, 0u);
    EXPECT_EQ(images().size(), 1u);
}

TEST_F(SnipTest, CaptureFailureRestoresAndTellsTheUser) {
    grabWorks = false;
    open();
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(snip.hwnd, 0u);
    EXPECT_EQ(fs.count("raiseMain"), 1u);
    EXPECT_EQ(fs.all("notice"), (std::vector<shellEvent>{{"notice", "Capture d'écran impossible.", ""}}));
    setCapturerFactory(nullptr);  // no capturer at all
    fs.events.clear();
    open();
    EXPECT_EQ(fs.all("notice").size(), 1u);
}

}  // namespace
}  // namespace vorlek::testing
