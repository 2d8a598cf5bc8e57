// Remote input decisions on a recording injector.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/host.h"
#include "tests/unit/host/fakes.h"

using namespace vorlek;
using namespace vorlek::testing;

namespace {

// A hosted session without a capture task: input handling needs only host.
struct InputTest : ::testing::Test {
    // Every injection made by the host code lands here; take() hands back what was recorded and
    // empties it, which is why tests call it once just to discard setup events before the events
    // under test.
    recInjector rec;
    void SetUp() override {
        setInjector(&rec);
        std::lock_guard lk(hostMu);
        // Assigned under hostMu, the same lock every read of host in these tests takes.
        host = std::make_shared<hostS>("s1", "Bob", nullptr);
    }
    void TearDown() override {
        // hostStop runs while rec is still installed, so the releases it makes are recorded here
        // rather than lost before the injector is removed.
        hostStop();
        setInjector(nullptr);
    }
    // Both helpers copy the held-state map under hostMu and give an empty map when host is null.
    std::map<uint32_t, bool> keys() {
        std::lock_guard lk(hostMu);
        return host ? host->keys : std::map<uint32_t, bool>{};
    }
    std::map<int, bool> buttons() {
        std::lock_guard lk(hostMu);
        return host ? host->buttons : std::map<int, bool>{};
    }
};

}  // namespace

TEST_F(InputTest, OneMessageTable) {
    struct tc {
        const char* name;
        Msg m;
        std::vector<injected> want;
        std::map<uint32_t, bool> keys;
        std::map<int, bool> buttons;
    };
    // Worked limits: X -5 becomes 0 and Y 70000 becomes 65535; a wheel delta of 2^32 + 120 becomes
    // INT32_MAX and -2^40 becomes INT32_MIN; buttons 3 and -1 and scans 0 and 256 inject and
    // record nothing. An extended scan 0x1D is kept in keys as 0x11D, apart from a plain 0x1D, and
    // an up event is recorded as false rather than erased.
    const std::vector<tc> cases = {
        // clang-format off
        {"move clamped", in("move", [](Msg& m) { m.X = -5, m.Y = 70000; }), {mouseEv(0xC001, 0, 65535)}, {}, {}},
        {"down without b is the left button", in("down", [](Msg& m) { m.X = 10, m.Y = 20; }),
         {mouseEv(0xC003, 10, 20)}, {}, {{0, true}}},
        {"middle down", in("down", [](Msg& m) { m.Button = 2, m.X = 1; }), {mouseEv(0xC021, 1, 0)}, {}, {{2, true}}},
        {"up never pressed is injected", in("up", [](Msg& m) { m.Button = 1, m.X = 5, m.Y = 6; }),
         {mouseEv(0xC011, 5, 6)}, {}, {{1, false}}},
        {"button 3", in("down", [](Msg& m) { m.Button = 3; }), {}, {}, {}},
        {"negative button", in("up", [](Msg& m) { m.Button = -1; }), {}, {}, {}},
        {"wheel does not move", in("wheel", [](Msg& m) { m.Delta = -240, m.X = 500, m.Y = 500; }),
         {mouseEv(0x0800, 0, 0, -240)}, {}, {}},
        {"wheel beyond 32 bits is clamped", in("wheel", [](Msg& m) { m.Delta = (int64_t(1) << 32) + 120; }),
         {mouseEv(0x0800, 0, 0, INT32_MAX)}, {}, {}},
        {"wheel below 32 bits is clamped", in("wheel", [](Msg& m) { m.Delta = -(int64_t(1) << 40); }),
         {mouseEv(0x0800, 0, 0, INT32_MIN)}, {}, {}},
        {"scan 0", in("key", [](Msg& m) { m.Scan = 0; }), {}, {}, {}},
        {"scan 256", in("key", [](Msg& m) { m.Scan = 256; }), {}, {}, {}},
        {"extended key", in("key", [](Msg& m) { m.Scan = 0x1D, m.Ext = true; }), {keyEv(0x1D, true, false)},
         {{0x11D, true}}, {}},
        {"key up records not held", in("key", [](Msg& m) { m.Scan = 0x2A, m.Up = true; }),
         {keyEv(0x2A, false, true)}, {{0x2A, false}}, {}},
        {"taskmgr", in("combo", [](Msg& m) { m.Combo = "taskmgr"; }),
         {keyEv(0x1D, false, false), keyEv(0x2A, false, false), keyEv(0x01, false, false), keyEv(0x01, false, true),
          keyEv(0x2A, false, true), keyEv(0x1D, false, true)},
         {}, {}},
        {"win", in("combo", [](Msg& m) { m.Combo = "win"; }), {keyEv(0x5B, true, false), keyEv(0x5B, true, true)}, {}, {}},
        {"alt+tab", in("combo", [](Msg& m) { m.Combo = "alt+tab"; }),
         {keyEv(0x38, false, false), keyEv(0x0F, false, false), keyEv(0x0F, false, true), keyEv(0x38, false, true)},
         {}, {}},
        {"unknown combo", in("combo", [](Msg& m) { m.Combo = "ctrl+alt+del"; }), {}, {}, {}},
        {"unknown kind", in("jump"), {}, {}, {}},
        {"other session", in("move", [](Msg& m) { m.Sess = "s2"; }), {}, {}, {}},
        {"release with nothing held", in("release"), {}, {}, {}},
        // clang-format on
    };
    // Clearing both maps between cases keeps one case's press from showing in the next case's
    // expected state or being freed by a later release case.
    for (const tc& c : cases) {
        {
            std::lock_guard lk(hostMu);
            host->keys.clear();
            host->buttons.clear();
        }
        hostInput(c.m);
        // take() both checks and drains, so each case compares only its own events.
        EXPECT_EQ(rec.take(), c.want) << c.name;
        EXPECT_EQ(keys(), c.keys) << c.name;
        EXPECT_EQ(buttons(), c.buttons) << c.name;
    }
}

// After these three messages keys holds 0x1E as pressed and 0x1F as released; release must free
// only the pressed one and then empty the map, which the second release shows by injecting
// nothing.
TEST_F(InputTest, ReleaseSendsEachHeldKeyOnce) {
    hostInput(in("key", [](Msg& m) { m.Scan = 0x1E; }));
    hostInput(in("key", [](Msg& m) { m.Scan = 0x1F; }));
    hostInput(in("key", [](Msg& m) { m.Scan = 0x1F, m.Up = true; }));
    rec.take();
    hostInput(in("release"));
    EXPECT_EQ(rec.take(), std::vector<injected>{keyEv(0x1E, false, true)});
    EXPECT_TRUE(keys().empty());
    hostInput(in("release"));
    EXPECT_TRUE(rec.take().empty());
}

// The held set is a left press plus two keys, the second extended, so the stop must send two key
// ups and one button up.
TEST_F(InputTest, StopReleasesKeysBeforeButtonsThenIgnoresInput) {
    hostInput(in("down", [](Msg& m) { m.X = 100, m.Y = 100; }));
    hostInput(in("key", [](Msg& m) { m.Scan = 0x2A; }));
    hostInput(in("key", [](Msg& m) { m.Scan = 0x1D, m.Ext = true; }));
    rec.take();
    hostStop();
    auto evs = rec.take();
    ASSERT_EQ(evs.size(), 3u);
    // Keys in any order, then the left button up alone, without a move.
    std::vector<injected> ks(evs.begin(), evs.begin() + 2);
    EXPECT_TRUE((ks == std::vector<injected>{keyEv(0x2A, false, true), keyEv(0x1D, true, true)}) ||
                (ks == std::vector<injected>{keyEv(0x1D, true, true), keyEv(0x2A, false, true)}));
    EXPECT_EQ(evs[2], mouseEv(0x0004, 0, 0));
    // Each kind is built with default fields; after the stop none of them, nor a key press, may
    // reach rec.
    for (const char* k : {"move", "release", "down"}) hostInput(in(k));
    hostInput(in("key", [](Msg& m) { m.Scan = 0x1E; }));
    EXPECT_TRUE(rec.take().empty());
}

// Input arriving on the network thread while the UI thread stops the session:
// every press that got in is released by the stop, and nothing is injected
// once hostStop has returned.
TEST_F(InputTest, InputRacingStopLeavesNothingHeld) {
    std::atomic<bool> done{false};
    std::thread net([&] {
        // Loops until the main thread sets done, so hostInput keeps being called before, during
        // and after hostStop.
        while (!done) {
            hostInput(in("key", [](Msg& m) { m.Scan = 0x2A; }));
            hostInput(in("down", [](Msg& m) { m.Button = 1, m.X = 7, m.Y = 8; }));
        }
    });
    // Waits for 200 recorded events so the stop lands while the network thread is mid-stream;
    // rec.mu is taken because the other thread appends to evs at the same time.
    while (true) {
        {
            std::lock_guard lk(rec.mu);
            if (rec.evs.size() >= 200) break;
        }
        std::this_thread::yield();
    }
    hostStop();
    // Snapshot of the record right after hostStop returns; the 20 ms sleep gives the network
    // thread time to try more input, and the equal sizes below show none of it was injected.
    const size_t atStop = [&] {
        std::lock_guard lk(rec.mu);
        return rec.evs.size();
    }();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    net.join();
    auto evs = rec.take();
    EXPECT_EQ(evs.size(), atStop);
    ASSERT_GE(evs.size(), 2u);
    // The stop's releases close the record: the key, then the right button alone.
    EXPECT_EQ(evs[evs.size() - 2], keyEv(0x2A, false, true));
    EXPECT_EQ(evs.back(), mouseEv(0x0010, 0, 0));
}

// scanKeyFlags traces as 0x0008, plus 1 for an extended key and plus 2 for an up; scanToVkQuery
// puts 0xE0 above an extended scan code, so 0x1D becomes 0xE01D.
TEST(Injector, KeyboardRecordFields) {
    EXPECT_EQ(scanKeyFlags(false, false), 0x0008u);
    EXPECT_EQ(scanKeyFlags(true, false), 0x0009u);
    EXPECT_EQ(scanKeyFlags(false, true), 0x000Au);
    EXPECT_EQ(scanKeyFlags(true, true), 0x000Bu);
    EXPECT_EQ(scanToVkQuery(0x1D, false), 0x1Du);
    EXPECT_EQ(scanToVkQuery(0x1D, true), 0xE01Du);
}
