// The signed self-update: when a build is asked for, which builds are taken
// (signature, asked for, own version), what is on disk after each failure,
// and the swap waiting until nobody is in the middle of something.
#include <nlohmann/json.hpp>

#include "client/help.h"
#include "update_fixture.h"

using namespace vorlek;
using namespace vorlek::test;

// A request goes out only when the offered number exceeds the running version, a signature is
// offered, updateKey is set, no help session is busy and the number is not the one already in
// cfg.Upd. A version text that is not a number does not block a request. While a request is
// unanswered, a second offer sends nothing.
TEST_F(UpdateTest, ABuildIsAskedForOncePerRunWhenEverythingAllowsIt) {
    struct c {
        const char* what;
        int64_t latest;
        const char* sig;
        bool keySet, busy;
        const char* ver;
        int64_t fetched;
        bool asks;
    } cases[] = {
        {"newer, signed", 5, "ab", true, false, "4", 0, true},
        {"same version", 4, "ab", true, false, "4", 0, false},
        {"no signature", 5, "", true, false, "4", 0, false},
        {"updating off", 5, "ab", false, false, "4", 0, false},
        {"being helped", 5, "ab", true, true, "4", 0, false},
        {"version not a number", 5, "ab", true, false, "4b", 0, true},
        {"this number fetched before", 6, "ab", true, false, "5", 6, false},
        {"a newer number than the one fetched", 7, "ab", true, false, "5", 6, true},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        resetUpdateState();
        version = k.ver;
        cfg.Upd = k.fetched;
        // Clearing updateKey turns updating off; it is restored at the end of each pass.
        if (!k.keySet) updateKey.clear();
        handlers.rcBusy = [&] { return k.busy; };
        maybeUpdate(k.latest, k.sig);
        EXPECT_EQ(sentKinds(), k.asks ? std::vector<std::string>{"get_update"} : std::vector<std::string>{});
        EXPECT_EQ(updatePending(), k.asks);
        maybeUpdate(k.latest, k.sig);
        EXPECT_TRUE(sentKinds().empty()) << "a second welcome while unanswered sends nothing";
        updateKey = key.publicHex();
    }
}

// Checks ed25519VerifyHex against the shared Wycheproof vector file. Each vector's verdict must
// match, the total must equal the file's numberOfTests so no vector was skipped, and both verdicts
// must occur so a verifier that always answers one way fails.
TEST_F(UpdateTest, WycheproofVectorsDecideWhichSignaturesHold) {
    auto doc = nlohmann::json::parse(slurp(std::filesystem::path(VORLEK_SOURCE_DIR) / ".." / "shared" /
                                           "testdata" / "ed25519" / "wycheproof_ed25519_test.json"));
    int valid = 0, invalid = 0;
    for (auto& g : doc["testGroups"]) {
        const std::string pk = g["publicKey"]["pk"].get<std::string>();
        for (auto& t : g["tests"]) {
            SCOPED_TRACE(::testing::Message() << "tcId " << t["tcId"] << " " << t["comment"]);
            Bytes msg = *unhex(t["msg"].get<std::string>());
            bool ok = t["result"] == "valid";
            (ok ? valid : invalid)++;
            EXPECT_EQ(ed25519VerifyHex(pk, t["sig"].get<std::string>(), msg.data(), msg.size()), ok);
        }
    }
    EXPECT_EQ(valid + invalid, doc["numberOfTests"].get<int>());
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

// Delivery only writes .new and leaves a request pending. installWaitingUpdate then moves the old
// file to .old, puts .new in place, starts it with --after-update plus --show or --tray according
// to whether the window was visible, and quits. Upd and UpdSig are saved first so the new process
// sees them.
TEST_F(UpdateTest, ASignedNewerBuildWaitsAsNewThenReplacesTheProgramAndRestartsIt) {
    deliver(v5, hex(key.sign(v5)));
    EXPECT_EQ(get(exeRel), text(v4)) << "nothing moves before the swap";
    EXPECT_EQ(get(exeRel + ".new"), text(v5));
    EXPECT_TRUE(updatePending());
    EXPECT_TRUE(sys.calls.empty());

    for (bool shown : {true, false}) {
        SCOPED_TRACE(shown);
        fs.visible = shown;
        installWaitingUpdate();
        EXPECT_EQ(get(exeRel), text(v5));
        EXPECT_EQ(get(exeRel + ".old"), text(v4));
        EXPECT_FALSE(has(exeRel + ".new"));
        EXPECT_EQ(sys.calls,
                  (std::vector<std::string>{
                      "start " + installedExe() + " --after-update " + (shown ? "--show" : "--tray"), "quitApp"}));
        EXPECT_TRUE(updatePending()) << "the process is ending: no second request";
        EXPECT_EQ(savedConfig().Upd, 5) << "kept before the new program reads it";
        EXPECT_EQ(upper(savedConfig().UpdSig), upper(hex(key.sign(v5))));
        // Again from the start, the window hidden this time.
        put(exeRel, text(v4));
        std::filesystem::remove(root / (exeRel + ".old"));
        sys.calls.clear();
        resetUpdateState();
        cfg.Upd = 0;
        deliver(v5, upper(hex(key.sign(v5))));  // upper-case hexadecimal is hexadecimal too
    }
}

// Only a build that was requested and whose marker names a version above 4 is written as .new. A
// requested build that is not newer is refused but records the requested 6 in cfg.Upd, so that
// number is not asked for again. An unrequested build leaves cfg.Upd at 0.
TEST_F(UpdateTest, OnlyARequestedBuildNewerThanThisProgramIsTaken) {
    const Bytes v6 = build("6"), v3 = build("3");
    Bytes twoMarkers = v5;
    // Appending a whole version 6 build after v5 gives one body with two markers that disagree.
    for (uint8_t b : build("6")) twoMarkers.push_back(b);
    struct c {
        const char* what;
        Bytes body;
        bool requested;
        bool taken;
        int64_t fetched;  // cfg.Upd afterwards
    } cases[] = {
        {"newer, asked for", v5, true, true, 0},
        {"never asked for", v6, false, false, 0},
        {"the same version as this program", v4, true, false, 6},
        {"an older version", v3, true, false, 6},
        {"no version marker", bytes("MZ a program without a marker"), true, false, 6},
        {"two markers that disagree", twoMarkers, true, false, 6},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        resetUpdateState();
        cfg.Upd = 0;
        std::filesystem::remove(root / (exeRel + ".new"));
        if (k.requested) maybeUpdate(6, "x");
        sentKinds();
        Msg m;
        m.T = std::string(kinds::updateData);
        m.Sig = hex(key.sign(k.body));
        applyUpdate(m, k.body);
        EXPECT_EQ(has(exeRel + ".new"), k.taken);
        EXPECT_EQ(updatePending(), k.taken);
        EXPECT_EQ(cfg.Upd, k.fetched) << "a build not newer is fetched once, never asked for again";
        EXPECT_EQ(get(exeRel), text(v4));
    }
}

// Traces the loop guard. The request for 6 is answered with the version 5 file, which is
// installed. The restarted process reads version 5 from the marker and reloads the config, after
// which offers of 6 stay silent because 6 counts as fetched, while 7 is asked for.
TEST_F(UpdateTest, ABuildPublishedUnderAHigherNumberIsFetchedOnceNotInALoop) {
    // The version-5 file published as 6: installed once, then 6 is never asked for again.
    maybeUpdate(6, "x");
    ASSERT_EQ(sentKinds(), std::vector<std::string>{"get_update"});
    Msg m;
    m.T = std::string(kinds::updateData);
    m.Sig = hex(key.sign(v5));
    applyUpdate(m, v5);
    installWaitingUpdate();
    ASSERT_EQ(get(exeRel), text(v5));

    // The restarted program: version 5, the configuration read again.
    resetUpdateState();
    version = versionText(reinterpret_cast<const char*>(markerIn(v5)));
    ASSERT_EQ(version, "5");
    cfg = config{};
    loadConfig();
    for (int welcome = 0; welcome < 3; welcome++) maybeUpdate(6, "x");
    EXPECT_TRUE(sentKinds().empty());
    maybeUpdate(7, "x");
    EXPECT_EQ(sentKinds(), std::vector<std::string>{"get_update"}) << "a later number is asked for";
}

// Each bad signature, bad key or busy session leaves v4 in place with no .new, no pending request
// and no platform calls.
TEST_F(UpdateTest, BadSignaturesKeysAndBusySessionsChangeNothing) {
    std::string good = hex(key.sign(v5));
    // Lengths in hex digits: 128 is 64 bytes, so 126 is 63 bytes and 130 is 65. Dropping one digit
    // leaves an odd 127, and dropping two from the 64-digit key leaves 31 bytes.
    struct c {
        const char* what;
        std::string sig, key;
        bool busy;
    } cases[] = {
        {"signed over another body", hex(key.sign(build("6"))), key.publicHex(), false},
        {"63-byte signature", good.substr(0, 126), key.publicHex(), false},
        {"65-byte signature", good + "00", key.publicHex(), false},
        {"odd number of digits", good.substr(1), key.publicHex(), false},
        {"not hexadecimal", "zz" + good.substr(2), key.publicHex(), false},
        {"no signature", "", key.publicHex(), false},
        {"key not hexadecimal", good, "g" + key.publicHex().substr(1), false},
        {"31-byte key", good, key.publicHex().substr(2), false},
        {"another key", good, signer().publicHex(), false},
        {"being helped", good, key.publicHex(), true},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        sys.calls.clear();
        handlers.rcBusy = [&] { return k.busy; };
        updateKey = k.key;
        deliver(v5, k.sig);
        expectUnchanged();
        EXPECT_EQ(cfg.Upd, 0) << "a refused signature may be offered again";
        EXPECT_TRUE(sys.calls.empty());
    }
}

// Fails, in turn, the write of .new, each rename and the restart. Even a start failure after both
// renames ends with v4 back as Vorlek.exe, no pending request, .new removed and nothing about the
// build saved, so the next offer asks again.
TEST_F(UpdateTest, EachFileOrStartFailureKeepsThePreviousProgram) {
    struct c {
        const char* fail;
    } cases[] = {
        {"write:Vorlek.exe.new"},
        {"rename:Vorlek.exe>Vorlek.exe.old"},
        {"rename:Vorlek.exe.new>Vorlek.exe"},
        {"start"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.fail);
        put(exeRel, text(v4));
        sys.failing = {k.fail};
        sys.calls.clear();
        deliver(v5, hex(key.sign(v5)));
        installWaitingUpdate();
        EXPECT_EQ(get(exeRel), text(v4));
        EXPECT_FALSE(updatePending());
        EXPECT_EQ(std::count(sys.calls.begin(), sys.calls.end(), "quitApp"), 0);
        EXPECT_FALSE(has(exeRel + ".new")) << "a build that was not swapped in is removed";
        EXPECT_EQ(savedConfig().Upd, 0) << "not installed: the next welcome may offer it again";
        EXPECT_EQ(savedConfig().UpdSig, "");
    }
    // After a failure the next welcome may ask again.
    sys.failing.clear();
    maybeUpdate(5, "x");
    EXPECT_EQ(sentKinds(), std::vector<std::string>{"get_update"});
}

// quietFacts holds, in order: composer text, an open dialog or menu, a help session, time since
// the window was used and time since help was asked. Both times must reach the idle wait, and
// exactly two minutes counts as quiet.
TEST(UpdateQuiet, AnUpdateWaitsForEverythingAPersonIsDoing) {
    using namespace std::chrono;
    const auto idle = minutes(2);
    const quietFacts calm{false, false, false, minutes(3), minutes(3)};
    struct c {
        const char* what;
        quietFacts f;
        bool quiet;
    } cases[] = {
        {"nothing going on", calm, true},
        {"a composer holds text", {true, false, false, minutes(3), minutes(3)}, false},
        {"a dialog or menu is open", {false, true, false, minutes(3), minutes(3)}, false},
        {"a help session", {false, false, true, minutes(3), minutes(3)}, false},
        {"used a minute ago", {false, false, false, minutes(1), minutes(3)}, false},
        {"used exactly two minutes ago", {false, false, false, idle, minutes(3)}, true},
        {"help asked a minute ago", {false, false, false, minutes(3), minutes(1)}, false},
    };
    for (auto& k : cases) EXPECT_EQ(quietForUpdate(k.f, idle), k.quiet) << k.what;
}

// Each situation alone keeps the swap from running. updateIdleWait is raised to an hour so that
// the window use noted by the last case still counts after all have ended. Only dropping the wait
// to zero lets the swap run and quit once.
TEST_F(UpdateTest, TheSwapWaitsWhileSomethingWouldBeLost) {
    deliver(v5, hex(key.sign(v5)));
    struct c {
        const char* what;
        std::function<void()> begin, end;
    } cases[] = {
        {"text in the composer", [&] { fs.composer = "brouillon important"; }, [&] { fs.composer.clear(); }},
        {"a draft in another room", [] { drafts["r1"] = "à finir"; }, [] { drafts.clear(); }},
        {"a dialog or menu open", [&] { dialogOpen = true; }, [&] { dialogOpen = false; }},
        {"a help session", [] { handlers.rcBusy = [] { return true; }; }, [] { handlers.rcBusy = nullptr; }},
        {"help just asked for", [] { lastHelpTalk = Clock::now(); }, [] { lastHelpTalk = {}; }},
        {"the window just used", [] { noteWindowUse(); }, [] {}},
    };
    updateIdleWait = std::chrono::hours(1);
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        k.begin();
        installWaitingUpdate();
        EXPECT_TRUE(sys.calls.empty());
        EXPECT_EQ(get(exeRel), text(v4));
        k.end();
    }
    // Every case ended, but the window was used within the hour.
    installWaitingUpdate();
    EXPECT_TRUE(sys.calls.empty());
    updateIdleWait = std::chrono::milliseconds(0);
    installWaitingUpdate();
    EXPECT_EQ(get(exeRel), text(v5));
    EXPECT_EQ(std::count(sys.calls.begin(), sys.calls.end(), "quitApp"), 1);
}
