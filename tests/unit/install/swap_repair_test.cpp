// A power cut at each step of an update's swap, then the next start: the
// repair at start-up leaves a whole program in place.
#include "update_fixture.h"

using namespace vorlek;
using namespace vorlek::test;

TEST_F(UpdateTest, APowerCutAtAnyStepOfTheSwapLeavesARunnableProgram) {
    struct c {
        const char* what;
        const char* cutAfter;
        bool bytesLost;      // the new file's bytes never reached the disk (as before it was flushed)
        bool fromInstalled;  // the next start is the installed program (the Run value), else the download
        bool updated;        // Vorlek.exe is the new build afterwards, else the previous one
    } cases[] = {
        {"after the write", "write:Vorlek.exe.new", false, true, false},
        {"after the write, started from the download", "write:Vorlek.exe.new", false, false, false},
        {"after the first rename", "rename:Vorlek.exe>Vorlek.exe.old", false, false, true},
        {"after the first rename, bytes lost", "rename:Vorlek.exe>Vorlek.exe.old", true, false, false},
        {"after the second rename", "rename:Vorlek.exe.new>Vorlek.exe", false, true, true},
        {"after the second rename, started from the download", "rename:Vorlek.exe.new>Vorlek.exe", false, false,
         true},
        {"after the second rename, bytes lost", "rename:Vorlek.exe.new>Vorlek.exe", true, false, false},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        put(exeRel, text(v4));
        for (const char* leftover : {".new", ".old"}) std::filesystem::remove(root / (exeRel + leftover));
        std::filesystem::remove(root / "Local/Vorlek/config.json");
        cfg = config{};
        resetUpdateState();
        sys.calls.clear();
        sys.cut = false;
        sys.cutAfter = k.cutAfter;
        deliver(v5, hex(key.sign(v5)));
        installWaitingUpdate();
        ASSERT_TRUE(sys.cut);
        EXPECT_EQ(std::count(sys.calls.begin(), sys.calls.end(), "quitApp"), 0);

        // Power back: the file written last may hold zeros where its bytes should be.
        put("Local/Vorlek/config.json", sys.configAtCut);
        sys.cut = false;
        sys.cutAfter.clear();
        if (k.bytesLost) {
            const std::string last = has(exeRel + ".new") ? exeRel + ".new" : exeRel;
            put(last, std::string(v5.size(), '\0'));
        }
        cfg = config{};
        loadConfig();
        sys.self = k.fromInstalled ? installedExe() : path("Downloads/Vorlek.exe");
        if (k.fromInstalled) ASSERT_TRUE(has(exeRel)) << "the Run value starts only a file that is there";
        repairSwap();
        EXPECT_EQ(get(exeRel), text(k.updated ? v5 : v4));
        EXPECT_FALSE(has(exeRel + ".new"));
    }
}

TEST_F(UpdateTest, WithNothingCutOffTheRepairChangesNothing) {
    put(exeRel + ".old", "previous");
    for (const std::string& self : {installedExe(), path("Downloads/Vorlek.exe")}) {
        sys.self = self;
        cfg.UpdSig.clear();
        repairSwap();
        EXPECT_EQ(get(exeRel), text(v4));
        EXPECT_EQ(get(exeRel + ".old"), "previous");
    }
    // A copy installed from a download after an update is no cut-off swap, though it is not the update's build.
    sys.self = path("Downloads/Vorlek.exe");
    put("Downloads/Vorlek.exe", text(build("7")));
    cfg.UpdSig = hex(key.sign(v5));
    cfg.Ver = 4;
    EXPECT_FALSE(ensureInstalled());
    ASSERT_EQ(get(exeRel), text(build("7")));
    repairSwap();
    EXPECT_EQ(get(exeRel), text(build("7")));
}
