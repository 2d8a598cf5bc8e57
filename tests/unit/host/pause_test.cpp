// What the helped person keeps: pausing control (nothing of the helper's is
// injected, the pointer becomes a marker), the notes that tell the helper,
// and input aimed at Vorlek's own windows, counted on a recording injector.
#include <gtest/gtest.h>

#include "client/host.h"
#include "client/net.h"
#include "tests/unit/host/fakes.h"

using namespace vorlek;
using namespace vorlek::testing;
using namespace std::chrono_literals;

namespace {

struct markEv {
    markerEvent ev;
    int32_t x, y;
    bool operator==(const markEv&) const = default;
};

// A hosted session without a capture task, a marker that records what it
// is told, and Vorlek's windows where the test says: everything left of
// x = 1000, and the focus when ownFocus is set.
struct PauseTest : ::testing::Test {
    recInjector rec;
    std::vector<markEv> marks;
    bool ownFocus = false;
    std::vector<uintptr_t> repainted;

    void SetUp() override {
        clearOut();
        setConnected(true);
        setInjector(&rec);
        hostShell.pointMarker = [this](uintptr_t m, markerEvent ev, int32_t x, int32_t y) {
            EXPECT_EQ(m, 9u);
            marks.push_back({ev, x, y});
        };
        hostShell.ownWindowAt = [](int32_t x, int32_t) { return x < 1000; };
        hostShell.ownWindowFocused = [this] { return ownFocus; };
        auto s = std::make_shared<hostS>("s1", "Bob", nullptr, "Mamie");
        s->marker = 9;
        std::lock_guard lk(hostMu);
        host = s;
    }
    void TearDown() override {
        hostStop();
        setInjector(nullptr);
        hostShell = {};
        setConnected(false);
        clearOut();
    }
    std::vector<Msg> notes() {
        std::vector<Msg> out;
        for (outFrame& f : drainOut())
            if (f.m.T == "rc_note") out.push_back(std::move(f.m));
        return out;
    }
    std::map<int, bool> buttons() {
        std::lock_guard lk(hostMu);
        return host->buttons;
    }
};

}  // namespace

TEST_F(PauseTest, NothingOfTheHelperReachesWindowsWhilePaused) {
    hostInput(in("key", [](Msg& m) { m.Scan = 0x2A; }));
    hostInput(in("down", [](Msg& m) { m.X = 5000, m.Y = 6000; }));
    ASSERT_EQ(rec.take().size(), 2u);

    // Taking control back releases what the helper held, at once: the
    // releases are the pause's own events, before any further input.
    hostSetPaused(true);
    EXPECT_EQ(rec.take(), (std::vector<injected>{keyEv(0x2A, false, true), mouseEv(0x0004, 0, 0)}));
    EXPECT_TRUE(hostPaused());

    for (const Msg& m :
         {in("move", [](Msg& m) { m.X = 7000, m.Y = 8000; }), in("down", [](Msg& m) { m.X = 7100, m.Y = 8100; }),
          in("up", [](Msg& m) { m.X = 7100, m.Y = 8100; }), in("down", [](Msg& m) { m.Button = 1; }),
          in("wheel", [](Msg& m) { m.Delta = 120; }), in("key", [](Msg& m) { m.Scan = 0x1E; }),
          in("key", [](Msg& m) { m.Scan = 0x1E, m.Up = true; }), in("combo", [](Msg& m) { m.Combo = "taskmgr"; }),
          in("release")})
        hostInput(m);
    EXPECT_EQ(rec.take().size(), 0u);
    EXPECT_TRUE(buttons().empty());
    // The helper's pointer and clicks became the marker: a move, a ring per press.
    EXPECT_EQ(marks,
              (std::vector<markEv>{
                  {markerEvent::move, 7000, 8000}, {markerEvent::ring, 7100, 8100}, {markerEvent::ring, 0, 0}}));

    // Giving control back hides the marker; input is injected again.
    marks.clear();
    hostSetPaused(false);
    EXPECT_EQ(marks, (std::vector<markEv>{{markerEvent::hide, 0, 0}}));
    hostInput(in("move", [](Msg& m) { m.X = 7000, m.Y = 8000; }));
    EXPECT_EQ(rec.take(), std::vector<injected>{mouseEv(0xC001, 7000, 8000)});
    EXPECT_EQ(marks.size(), 1u);
}

TEST_F(PauseTest, NotesSayWhoHasControl) {
    hostSetPaused(true);
    hostSetPaused(true);  // already so: nothing more
    hostSetPaused(false);
    auto out = notes();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Sess, "s1");
    EXPECT_EQ(out[0].Text, "Mamie a repris la main : tu vois son écran et tu peux montrer avec ta souris.");
    EXPECT_EQ(out[0].Code, "pause");  // for the home server's receipt
    EXPECT_EQ(out[1].Text, "");
    EXPECT_EQ(out[1].Code, "");
}

TEST(NoteText, BlindFirstThenTheWordThenThePause) {
    const Clock::time_point t0{std::chrono::hours(1)};
    struct tc {
        const char* name;
        noteState s;
        std::string want;
    };
    const std::string own = noteOwnWindows("Mamie");
    const std::vector<tc> cases = {
        {"nothing", {}, ""},
        {"paused", {.paused = true}, notePaused("Mamie")},
        {"watch only", {.paused = true, .watchOnly = true}, noteWatchOnly("Mamie")},
        {"blind while paused", {.blind = true, .paused = true}, noteBlind},
        {"no capturer over all", {.noCapture = true, .blind = true}, noteNoCapture},
        {"the word while it lasts", {.paused = true, .ownWindowsTold = true, .ownWindowsUntil = t0 + 1ms}, own},
        {"the word ran its time",
         {.paused = true, .ownWindowsTold = true, .ownWindowsUntil = t0},
         notePaused("Mamie")},
        {"blind over the word", {.blind = true, .ownWindowsTold = true, .ownWindowsUntil = t0 + 1s}, noteBlind},
    };
    for (const tc& c : cases) EXPECT_EQ(noteText(c.s, "Mamie", t0), c.want) << c.name;
}

// Clicks on Vorlek's windows and keys while one has the focus are dropped;
// key releases always pass, a held button is freed without a move onto
// them, and the helper hears why once in the session.
TEST_F(PauseTest, InputAimedAtVorlekWindowsIsDropped) {
    struct step {
        const char* name;
        bool focus;
        Msg m;
        std::vector<injected> want;
    };
    const std::vector<step> steps = {
        // clang-format off
        {"key down, Vorlek focused", true, in("key", [](Msg& m) { m.Scan = 0x1E; }), {}},
        {"its release passes", true, in("key", [](Msg& m) { m.Scan = 0x1E, m.Up = true; }),
         {keyEv(0x1E, false, true)}},
        {"a shortcut acts on Windows", true, in("combo", [](Msg& m) { m.Combo = "alt+tab"; }),
         {keyEv(0x38, false, false), keyEv(0x0F, false, false), keyEv(0x0F, false, true), keyEv(0x38, false, true)}},
        {"key down elsewhere", false, in("key", [](Msg& m) { m.Scan = 0x1E; }), {keyEv(0x1E, false, false)}},
        {"press on Vorlek", false, in("down", [](Msg& m) { m.X = 500, m.Y = 500; }), {}},
        {"release on Vorlek, nothing held", false, in("up", [](Msg& m) { m.X = 500, m.Y = 500; }), {}},
        {"hovering Vorlek", false, in("move", [](Msg& m) { m.X = 500, m.Y = 500; }), {mouseEv(0xC001, 500, 500)}},
        {"press elsewhere", false, in("down", [](Msg& m) { m.X = 5000, m.Y = 500; }), {mouseEv(0xC003, 5000, 500)}},
        {"dragging onto Vorlek", false, in("move", [](Msg& m) { m.X = 500, m.Y = 500; }), {}},
        {"released over Vorlek: freed in place", false, in("up", [](Msg& m) { m.X = 500, m.Y = 500; }),
         {mouseEv(0x0004, 0, 0)}},
        {"the wheel passes", false, in("wheel", [](Msg& m) { m.Delta = 120; }), {mouseEv(0x0800, 0, 0, 120)}},
        // clang-format on
    };
    for (const step& s : steps) {
        ownFocus = s.focus;
        hostInput(s.m);
        EXPECT_EQ(rec.take(), s.want) << s.name;
    }
    EXPECT_EQ(buttons(), (std::map<int, bool>{{0, false}}));
    auto out = notes();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Text,
              "Les fenêtres de Vorlek ne répondent qu'à Mamie : tes clics et tes touches n'y font rien.");
    EXPECT_EQ(out[0].Code, "");
}
