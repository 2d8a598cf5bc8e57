// The viewer's frame handling, pointer mapping and bar geometry, and the
// encode → decode round trip.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "client/gfx.h"
#include "client/net.h"
#include "client/rcframe.h"
#include "client/viewer.h"
#include "tests/unit/host/alloc_limit.h"
#include "tests/unit/host/fakes.h"

using namespace vorlek;
using vorlek::testing::drainOut;

namespace {

// Alpha is set to 9 here while near() demands 255 after painting, so a painted pixel's alpha of
// 255 does not come from this byte.
std::vector<uint8_t> solid(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (size_t i = 0; i < p.size(); i += 4) p[i] = b, p[i + 1] = g, p[i + 2] = r, p[i + 3] = 9;
    return p;
}

// One record of a w × h solid picture placed at (x, y).
Bytes record(int x, int y, int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    auto p = solid(w, h, b, g, r);
    // encodeRects is given one rectangle at the origin, so the body holds a single record whose
    // first four bytes are its x and y.
    Bytes body = encodeRects(p.data(), w, {mkRect(0, 0, w, h)});
    // Overwrites that record's x and y, each as a big-endian 16-bit value, to place the picture: x
    // 64 gives bytes 0 and 64.
    body[0] = uint8_t(x >> 8), body[1] = uint8_t(x), body[2] = uint8_t(y >> 8), body[3] = uint8_t(y);
    return body;
}

// A record header (x, y, width, height, length) followed by the JPEG bytes.
Bytes withHeader(int x, int y, int w, int h, const Bytes& jpeg) {
    // The 12-byte header is x, y, width and height as big-endian 16-bit values, then the JPEG
    // length as a big-endian 32-bit value: a 200-byte JPEG gives length bytes 0, 0, 0, 200.
    const size_t n = jpeg.size();
    Bytes out = {uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8),  uint8_t(y),       uint8_t(w >> 8), uint8_t(w),
                 uint8_t(h >> 8), uint8_t(h), uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

Bytes fixture(const char* name) {
    // A missing fixture reads as empty bytes, which the size assertions in
    // DeclaredAreaMustFitTheBytes then reject.
    std::ifstream in(std::string(VORLEK_SOURCE_DIR "/tests/unit/host/fixtures/") + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Joins the parts in the order given.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The session defaults to "v1", the one SetUp opens, so only a test that passes another name sends
// to a session that is not open.
Msg frame(int64_t fid, int64_t w, int64_t h, std::string sess = "v1") {
    Msg m;
    m.T = "rc_frame";
    m.Sess = std::move(sess);
    m.FrameID = fid;
    m.W = w;
    m.H = h;
    return m;
}

// Each test starts with session "v1" open in a fake window of handle 7; the counters record how
// often the shell's hooks ran.
struct ViewerTest : ::testing::Test {
    int opened = 0, destroyed = 0, invalidated = 0;
    void SetUp() override {
        clearOut();
        // Acknowledgements are only expected in the out queue while connected; the timing tests in
        // the input suite turn this off to drop them.
        setConnected(true);
        viewerShell.openWindow = [this](const std::string&, const std::string&) {
            ++opened;
            return uintptr_t(7);
        };
        viewerShell.destroyWindow = [this](uintptr_t) { ++destroyed; };
        viewerShell.invalidate = [this](uintptr_t) { ++invalidated; };
        // Opening runs openWindow once, so opened is 1 when each test body starts.
        viewerOpen("v1", "Alice");
    }
    void TearDown() override {
        // The shell's hooks capture this fixture, so they are cleared before it is destroyed.
        viewerClose();
        viewerShell = {};
        setConnected(false);
        clearOut();
    }
    // The acknowledgement sent for the last frame: (sent, full).
    std::pair<bool, bool> ackOf(int64_t fid) {
        // Takes every queued message. An empty queue means no acknowledgement ({false, false});
        // otherwise exactly one rc_ack for "v1" and this frame is expected, and its Full flag is
        // returned.
        auto out = drainOut();
        if (out.empty()) return {false, false};
        EXPECT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].m.T, "rc_ack");
        EXPECT_EQ(out[0].m.Sess, "v1");
        EXPECT_EQ(out[0].m.FrameID, fid);
        return {true, out[0].m.Full};
    }
    // Blue, green, red, alpha of the frame buffer at (x, y).
    std::array<int, 4> px(int x, int y) {
        // Read under the viewer's lock. The index is (y × w + x) × 4, so (10, 10) in a 100-wide
        // frame is byte 4040; nothing checks the bounds, so callers stay inside the frame.
        std::lock_guard lk(view->mu);
        const uint8_t* p = &view->fb[(size_t(y) * view->w + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // A copy taken under the lock, for comparing the whole buffer before and after a frame.
    Bytes frameBuffer() {
        std::lock_guard lk(view->mu);
        return view->fb;
    }
    // Colour may drift by up to 8 through JPEG loss; alpha must be exactly 255.
    static bool near(std::array<int, 4> got, int b, int g, int r) {
        return std::abs(got[0] - b) <= 8 && std::abs(got[1] - g) <= 8 && std::abs(got[2] - r) <= 8 &&
               got[3] == 255;
    }
};

}  // namespace

// Record a is 64 × 64 at the origin and b is 32 × 32 at (64, 0), so the point (10, 10) lies only
// in a and (70, 31) only in b.
TEST_F(ViewerTest, BodyCases) {
    const Bytes a = record(0, 0, 64, 64, 200, 40, 40);   // blue-ish, top-left
    const Bytes b = record(64, 0, 32, 32, 40, 200, 40);  // green, right of a
    // The header is at (0, 0), 10 × 10, with a length of 20, and resizing to 32 gives exactly 20
    // body bytes of 0xAB: the length is right but the bytes are not a JPEG.
    Bytes garbage = {0, 0, 0, 0, 0, 10, 0, 10, 0, 0, 0, 20};
    garbage.resize(32, 0xAB);
    // Cutting 10 bytes leaves b declaring more bytes than remain.
    Bytes truncated = cat({a, b});
    truncated.resize(truncated.size() - 10);
    Bytes badLen = a;
    // Byte 8 is the top byte of a's 32-bit length, so the length becomes at least 0x7F000000.
    badLen[8] = 0x7F;  // announces far more than the body holds

    struct tc {
        const char* name;
        int w, h;
        Bytes body;
        bool full;
        bool aPainted, bPainted;
    };
    // Where b stays unpainted after a bad a, reading stopped at the bad record; where b is painted
    // after garbage, only that record was skipped. At width 80, b spans x 64 to 96, so it is
    // clipped yet still painted without a full-frame request.
    const std::vector<tc> cases = {
        {"two records", 100, 100, cat({a, b}), false, true, true},
        {"empty body", 100, 100, {}, false, false, false},
        {"short tail is ignored", 100, 100, cat({a, Bytes(11, 1)}), false, true, false},
        {"truncated last record", 100, 100, truncated, true, true, false},
        {"length beyond the body", 100, 100, cat({badLen, b}), true, false, false},
        {"undecodable record is skipped", 100, 100, cat({garbage, b}), true, false, true},
        {"picture larger than the frame", 63, 100, cat({a, b}), true, false, false},
        {"clipped at the right edge", 80, 100, cat({a, b}), false, true, true},
    };
    for (const tc& c : cases) {
        // Reopening gives a blank buffer and no size yet, so each case's first frame sets the
        // size.
        viewerClose();
        viewerOpen("v1", "Alice");
        viewerFrame(frame(3, c.w, c.h), c.body);
        EXPECT_EQ(ackOf(3), std::make_pair(true, c.full)) << c.name;
        EXPECT_EQ(near(px(10, 10), 200, 40, 40), c.aPainted) << c.name;
        // The point (70, 31) only exists in frames wider than 70; at width 63 it would read past
        // the row.
        if (c.w > 70) {
            EXPECT_EQ(near(px(70, 31), 40, 200, 40), c.bPainted) << c.name;
        }
        // At row 40 the last column is below b (rows 0 to 31) and, except at width 63, right of a;
        // no case paints it, so its alpha stays 0.
        EXPECT_EQ(px(c.w - 1, 40)[3], 0) << c.name;  // untouched stays zero
    }
}

// Decoding work must follow the bytes received: a record whose header
// declares more pixels than its bytes can describe is refused unread. The
// fixture is a valid arithmetic-coded 2000 × 2000 picture of about 200 bytes
// (made with libjpeg), which the decoder would otherwise paint whole. The
// most compressible frame our own writer makes still passes.
TEST_F(ViewerTest, DeclaredAreaMustFitTheBytes) {
    // Bounding the size shows that a few hundred bytes declare four million pixels.
    const Bytes bomb = fixture("arith_2000x2000.jpg");
    ASSERT_GT(bomb.size(), 100u);
    ASSERT_LT(bomb.size(), 1000u);
    // The header repeats the 2000 × 2000 area, so the refusal rests on the byte count and not on a
    // size mismatch.
    viewerFrame(frame(1, 2000, 2000), withHeader(0, 0, 2000, 2000, bomb));
    EXPECT_EQ(ackOf(1), std::make_pair(true, true));
    // The centre pixel stays all zero: nothing of the picture was written.
    EXPECT_EQ(px(1000, 1000), (std::array<int, 4>{0, 0, 0, 0}));

    viewerClose();
    viewerOpen("v1", "Alice");
    // One flat colour over 2560 × 1440 is the most compressible frame the project's own encoder
    // makes; it must not be refused as too small.
    const auto flat = solid(2560, 1440, 90, 160, 30);
    viewerFrame(frame(2, 2560, 1440), encodeRects(flat.data(), 2560, {mkRect(0, 0, 2560, 1440)}));
    EXPECT_EQ(ackOf(2), std::make_pair(true, false));
    EXPECT_TRUE(near(px(2000, 1000), 90, 160, 30));
}

// A record whose JPEG header reads fine but whose data is cut short does not
// decode: the acknowledgement asks for a full frame and the frame buffer is
// exactly as before, both for a record copied into place (frame of 100) and
// for one that covers the whole frame (frame of 64).
TEST_F(ViewerTest, RecordThatFailsToDecodeLeavesTheFrameAsItWas) {
    Bytes cut = record(0, 0, 64, 64, 40, 200, 40);
    // Drops the record header to get the bare JPEG.
    Bytes jpeg(cut.begin() + rcRecordHeader, cut.end());
    size_t sos = 0;
    // Keeps the last FF DA (start of scan) marker found.
    for (size_t i = 0; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
    ASSERT_GT(sos, 0u);
    // The entropy-coded data starts after the two marker bytes and the segment, whose big-endian
    // length counts its own two bytes: a marker at 600 with length 12 puts the data at 614.
    const size_t data = sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    // Keeps half of the scan data and then ends the stream with the end-of-image marker.
    jpeg.resize(data + (jpeg.size() - data) / 2);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    int pw = 0, ph = 0, sub = 0, cs = 0;
    tjhandle tj = tjInitDecompress();
    // The header still parses as 64 × 64, so any failure must come from decoding the scan data.
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &pw, &ph, &sub, &cs), 0);
    tjDestroy(tj);
    ASSERT_EQ(std::make_pair(pw, ph), std::make_pair(64, 64));

    for (int side : {100, 64}) {
        SCOPED_TRACE(side);
        viewerClose();
        viewerOpen("v1", "Alice");
        // A good first frame fills the buffer, so the comparison below would see any pixel the bad
        // record changed.
        viewerFrame(frame(1, side, side), record(0, 0, 64, 64, 200, 40, 40));
        EXPECT_EQ(ackOf(1), std::make_pair(true, false));
        const Bytes before = frameBuffer();
        viewerFrame(frame(2, side, side), withHeader(0, 0, 64, 64, jpeg));
        EXPECT_EQ(ackOf(2), std::make_pair(true, true));
        EXPECT_TRUE(frameBuffer() == before);
    }
}

// The buffer a record is decoded into is allocated under the guard that
// protects the frame buffer: when that allocation fails, the record is
// skipped and a full frame is asked for; the process goes on.
TEST_F(ViewerTest, FailedDecodeBufferAllocationSkipsTheRecord) {
    // An empty body sets the size to 100 × 100 without painting anything.
    viewerFrame(frame(1, 100, 100), {});
    EXPECT_EQ(ackOf(1), std::make_pair(true, false));
    // At (80, 80) only 20 × 20 of the picture lands in the frame, but decoding 64 × 64 in
    // four-byte pixels needs 16384 bytes.
    const Bytes past = record(80, 80, 64, 64, 1, 2, 3);  // partly past the edge
    {
        // The cap of 8000 bytes is below the 16384 the decode buffer needs, so that allocation
        // fails while the scope lives.
        vorlek::testing::allocLimitScope limit(8000);  // the 64 × 64 picture needs 16 KiB
        viewerFrame(frame(2, 100, 100), past);
    }
    EXPECT_EQ(ackOf(2), std::make_pair(true, true));
    // Once the scope ends the same record decodes, so the earlier failure left the viewer usable;
    // (90, 90) lies in the clipped part.
    viewerFrame(frame(3, 100, 100), past);
    EXPECT_EQ(ackOf(3), std::make_pair(true, false));
    EXPECT_TRUE(near(px(90, 90), 1, 2, 3));
}

TEST_F(ViewerTest, SizeAndSessionRules) {
    const Bytes a = record(0, 0, 64, 64, 1, 2, 3);
    struct tc {
        const char* name;
        Msg m;
        bool acked, full;
    };
    // The cases run in order and share the viewer: the first frame fixes 64 × 64 and later sizes
    // are compared to that. Sides above 16000, zero or negative, and another session's frames get
    // no acknowledgement at all.
    const std::vector<tc> cases = {
        {"first frame sets the size", frame(1, 64, 64), true, false},
        {"same size", frame(2, 64, 64), true, false},
        {"size change after the first", frame(3, 128, 64), true, true},
        {"w 16001", frame(4, 16001, 64), false, false},
        {"h 0", frame(5, 64, 0), false, false},
        {"negative w", frame(6, -64, 64), false, false},
        {"other session", frame(7, 128, 64, "v2"), false, false},
        {"largest side accepted", frame(8, 16000, 1), true, true},
    };
    for (const tc& c : cases) {
        viewerFrame(c.m, a);
        // ackOf returns {false, false} when nothing was sent, so the full flag is checked only for
        // acknowledged cases.
        auto got = ackOf(c.m.FrameID);
        EXPECT_EQ(got.first, c.acked) << c.name;
        if (c.acked) {
            EXPECT_EQ(got.second, c.full) << c.name;
        }
    }
    viewerClose();
    // With no viewer open a frame produces no message at all.
    viewerFrame(frame(9, 64, 64), a);
    EXPECT_TRUE(drainOut().empty());
}

TEST_F(ViewerTest, EncodeDecodeRoundTrip) {
    const int w = 300, h = 200;
    std::vector<uint8_t> pic(size_t(w) * h * 4), prev(pic.size(), 0);
    // Blue ramps with x and green with y (x 299 gives 299 × 255 / 300 = 254), and red alternates
    // 180 and 60 in 50-pixel squares. Alpha is 0, so compare's check for 255 concerns what the
    // viewer writes.
    auto paint = [&](int shift) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &pic[(size_t(y) * w + x) * 4];
                p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h);
                p[2] = (x / 50 + y / 50 + shift) % 2 ? 180 : 60, p[3] = 0;
            }
    };
    auto compare = [&](const char* what) {
        std::lock_guard lk(view->mu);
        long sum = 0;
        int worst = 0;
        // Alpha bytes must be 255 and are left out of the error; the mean is taken over the 300 ×
        // 200 × 3 = 180000 colour bytes.
        for (size_t i = 0; i < pic.size(); ++i) {
            if (i % 4 == 3) {
                ASSERT_EQ(view->fb[i], 255) << what;
                continue;
            }
            int d = std::abs(int(view->fb[i]) - pic[i]);
            sum += d;
            worst = std::max(worst, d);
        }
        EXPECT_LT(double(sum) / (double(pic.size()) * 3 / 4), 5.0) << what;  // a swapped channel gives about 60
        EXPECT_LT(worst, 110) << what;  // chroma subsampling at the checker edges
    };
    paint(0);
    // prev is all zero, so every pixel differs from it for this first frame.
    auto rects = dirtyRects(pic.data(), prev.data(), w, h, true);
    viewerFrame(frame(1, w, h), encodeRects(pic.data(), w, rects));
    EXPECT_EQ(ackOf(1), std::make_pair(true, false));
    compare("full frame");

    prev = pic;
    // Only the bottom-right checkers change: a partial frame updates them.
    for (int y = 150; y < h; ++y)
        for (int x = 250; x < w; ++x) pic[(size_t(y) * w + x) * 4 + 2] ^= 0x70;
    rects = dirtyRects(pic.data(), prev.data(), w, h, false);
    // 192 and 128 are the multiples of 64 just below 250 and 150; the far corner is the picture's
    // own.
    ASSERT_EQ(rects, std::vector<pixRect>{mkRect(192, 128, 300, 200)});
    viewerFrame(frame(2, w, h), encodeRects(pic.data(), w, rects));
    EXPECT_EQ(ackOf(2), std::make_pair(true, false));
    compare("partial frame");
    // Each of the two frames is expected to have asked the shell to repaint.
    EXPECT_GE(invalidated, 2);
}

// A second open while "v1" is shown is ignored: no new window, and the session stays "v1".
TEST_F(ViewerTest, OneViewerAtATimeAndNotes) {
    viewerOpen("v2", "Bob");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(view->sess, "v1");
    EXPECT_TRUE(viewerActive());
    viewerNote("verrouillé");
    EXPECT_EQ(view->note, "verrouillé");
    viewerNote("");
    EXPECT_EQ(view->note, "");
    // Closing twice destroys the window once.
    viewerClose();
    viewerClose();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(viewerActive());
    viewerNote("x");  // no viewer: nothing happens
}

// The picture is scaled to fit below a bar 40 high at 96 dpi and 60 at 144 dpi, and centred in the
// free space. 1000 × 2000 in 1280 × 720 is limited by height to 360 wide at x (1280 − 360) / 2 =
// 460; 1920 × 1080 in 1000 × 960 becomes 1000 × 562 at y 40 + (960 − 562) / 2 = 239.
TEST(ViewerPlacement, LayoutAndPointerMapping) {
    struct tc {
        int w, h, cw, ch, dpi;
        int ix, iy, iw, ih;
    };
    const std::vector<tc> cases = {
        {2560, 1440, 1280, 760, 96, 0, 40, 1280, 720},
        {1000, 2000, 1280, 760, 96, 460, 40, 360, 720},
        {1920, 1080, 1000, 1000, 96, 0, 239, 1000, 562},
        {2560, 1440, 1920, 1140, 144, 0, 60, 1920, 1080},
    };
    for (const tc& c : cases) {
        // dpi is global: it is set before each layout and put back to 96 afterwards.
        dpi = c.dpi;
        viewerS v("s", "p");
        std::lock_guard lk(v.mu);
        v.w = c.w, v.h = c.h;
        v.fb.assign(size_t(c.w) * c.h * 4, 0);
        ASSERT_TRUE(v.layout(c.cw, c.ch));
        EXPECT_EQ((std::array<int, 4>{v.ix, v.iy, v.iw, v.ih}), (std::array<int, 4>{c.ix, c.iy, c.iw, c.ih}))
            << c.w << "x" << c.h;
    }

    dpi = 96;
    viewerS v("s", "p");
    std::lock_guard lk(v.mu);
    int x = -1, y = -1;
    // With no frame yet, layout fails, toRemote reports outside, and releaseAt gives (0, 0).
    EXPECT_FALSE(v.layout(1280, 760));  // nothing arrived yet
    EXPECT_FALSE(v.toRemote(640, 400, x, y));
    v.releaseAt(640, 400, x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 0));

    v.w = 2560, v.h = 1440;
    v.fb.assign(size_t(v.w) * v.h * 4, 0);
    ASSERT_TRUE(v.layout(1280, 760));
    struct pt {
        int px, py;
        bool inside;
        int x, y;  // release position
    };
    // Points inside map onto 0 to 65535 with truncation: (1279, 759) gives 1279 × 65535 / 1280 =
    // 65483.8, so 65483, and (759 − 40) × 65535 / 720 = 65443.98, so 65443. Points outside are
    // clamped to the edges for the release: y 39 gives 0 and x 1280 gives 65535.
    for (const pt& p : std::vector<pt>{{640, 400, true, 32767, 32767},
                                       {0, 40, true, 0, 0},
                                       {1279, 759, true, 65483, 65443},
                                       {640, 39, false, 32767, 0},
                                       {1280, 400, false, 65535, 32767},
                                       {-20, 900, false, 0, 65535}}) {
        int mx = -1, my = -1;
        EXPECT_EQ(v.toRemote(p.px, p.py, mx, my), p.inside) << p.px << "," << p.py;
        if (p.inside) {
            EXPECT_EQ(std::make_pair(mx, my), std::make_pair(p.x, p.y));
        }
        v.releaseAt(p.px, p.py, mx, my);
        EXPECT_EQ(std::make_pair(mx, my), std::make_pair(p.x, p.y)) << p.px << "," << p.py;
    }
}

// At 96 dpi, Alt+Tab takes x 10 to 95, Touche Windows starts at 102, and Gestionnaire des tâches
// takes 238 to 417. Terminer takes the last 120 columns, 1160 to 1279. These areas cover the full
// bar height, y 0 to 39, so y 5 still hits. At 144 dpi everything scales by 1.5: Alt+Tab ends at
// 143, Terminer starts at 1280 − 180 = 1100, and the bar is 60 high.
TEST(ViewerPlacement, BarButtons) {
    struct tc {
        int x, y, dpi;
        const char* name;
        bool hit;
    };
    const std::vector<tc> cases = {
        {10, 20, 96, "alt+tab", true}, {95, 20, 96, "alt+tab", true},   {96, 20, 96, "", false},
        {102, 20, 96, "win", true},    {232, 5, 96, "", false},         {238, 5, 96, "taskmgr", true},
        {417, 5, 96, "taskmgr", true}, {418, 5, 96, "", false},         {1159, 20, 96, "", false},
        {1160, 20, 96, "stop", true},  {1279, 39, 96, "stop", true},    {1200, 40, 96, "", false},
        {50, 40, 96, "", false},       {143, 10, 144, "alt+tab", true}, {144, 10, 144, "", false},
        {1100, 59, 144, "stop", true}, {1099, 10, 144, "", false},
    };
    viewerS v("s", "p");
    for (const tc& c : cases) {
        dpi = c.dpi;
        // The client width places Terminer from the right edge.
        barHit h = v.barButton(c.x, c.y, 1280);
        EXPECT_EQ(h.hit, c.hit) << c.x << "," << c.y << "@" << c.dpi;
        EXPECT_EQ(h.name, c.name) << c.x << "," << c.y << "@" << c.dpi;
    }
    dpi = 96;
}

TEST(ViewerPlacement, WindowPlaceAndTitle) {
    // The box is nine tenths of the work area each way, truncated, and centred: 1279 × 0.9 =
    // 1151.1 gives 1151 at x −1280 + (1279 − 1151) / 2 = −1216, and 995 gives 895 at y 30 + 50 =
    // 80.
    EXPECT_EQ(viewerPlace(0, 0, 1920, 1040), (viewerBox{96, 52, 1728, 936}));
    EXPECT_EQ(viewerPlace(-1280, 30, 1279, 995), (viewerBox{-1216, 80, 1151, 895}));  // truncated ninths
    EXPECT_EQ(viewerTitle("Mamie"), "Vorlek — écran de Mamie");
}
