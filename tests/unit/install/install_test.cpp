// Installation at start-up, the Run value, path comparison, file copy and
// uninstall.
#include <fstream>
#include <functional>

#include "install_fixture.h"

using namespace vorlek;
using namespace vorlek::test;

// samePath must ignore letter case, including non-ASCII letters, treat both slash kinds alike, and
// drop empty, '.' and '..' segments; a different folder or an added suffix must still compare
// unequal.
TEST_F(InstallTest, SamePathCleansAndIgnoresCase) {
    struct c {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"C:\\Users\\Bea\\AppData\\Local\\Vorlek\\Vorlek.exe", "c:/users/bea/appdata/local/vorlek/VORLEK.EXE",
         true},
        {"C:\\Users\\\\Bea\\.\\x\\..\\Vorlek.exe", "C:\\Users\\Bea\\Vorlek.exe", true},
        {"C:\\Users\\H\xC3\x89l\xC3\xA8ne\\Vorlek.exe", "C:\\Users\\h\xC3\xA9l\xC3\xA8ne\\vorlek.exe", true},
        {"C:\\Users\\Bea\\Vorlek.exe", "C:\\Users\\Bea\\Downloads\\Vorlek.exe", false},
        {"C:\\Users\\Bea\\Vorlek.exe", "C:\\Users\\Bea\\Vorlek.exe.new", false},
    };
    for (auto& k : cases) EXPECT_EQ(samePath(k.a, k.b), k.same) << k.a << " / " << k.b;
}

TEST_F(InstallTest, RunValueIsTheQuotedPathAndTrayInUtf16WithItsZero) {
    std::string exe = "C:\\Users\\Bea Dupont\\AppData\\Local\\Vorlek\\Vorlek.exe";
    Bytes d = runValueData(exe);
    std::string text = "\"" + exe + "\" --tray";
    // Each UTF-16 unit is two bytes and the terminating zero is counted, so a quoted path plus
    // tray flag of n characters gives (n + 1) * 2 bytes.
    ASSERT_EQ(d.size(), (text.size() + 1) * 2) << "the size counts the terminating zero, in bytes";
    for (size_t i = 0; i < text.size(); i++) {
        EXPECT_EQ(d[2 * i], uint8_t(text[i])) << i;
        EXPECT_EQ(d[2 * i + 1], 0) << i;
    }
    EXPECT_EQ(d[d.size() - 2], 0);
    EXPECT_EQ(d[d.size() - 1], 0);
    // A letter outside ASCII is one UTF-16 unit, low byte first.
    Bytes e = runValueData("C:\\H\xC3\xA9l\xC3\xA8ne\\Vorlek.exe");
    // The source literal holds each of the two accented letters as two UTF-8 bytes, hence the
    // minus 2. Unit 5 is the first accented letter, after the quote, C, colon, backslash and H.
    EXPECT_EQ(e.size(), (std::string("\"C:\\Hélène\\Vorlek.exe\" --tray").size() - 2 + 1) * 2);
    EXPECT_EQ(e[2 * 5], 0xE9);
    EXPECT_EQ(e[2 * 5 + 1], 0x00);
}

TEST_F(InstallTest, AutostartFollowsTheRunValue) {
    EXPECT_FALSE(autostartOn());
    setAutostart(true);
    EXPECT_TRUE(autostartOn());
    EXPECT_EQ(sys.runData, runValueData(installedExe()));
    setAutostart(false);
    EXPECT_FALSE(autostartOn());
}

TEST_F(InstallTest, FromTheInstalledPlaceNothingIsCopied) {
    put(exeRel, "v4");
    // The exact installed path, a variant differing only in case and a '.' segment, and an empty
    // self path all count as already installed.
    for (std::string self : {path(exeRel), path("Local/Vorlek/./VORLEK.exe"), std::string()}) {
        // Starting from 2 shows that ensureInstalled records the running version 4 even when
        // nothing is copied.
        cfg.Ver = 2;
        sys.self = self;
        EXPECT_FALSE(ensureInstalled()) << self;
        EXPECT_EQ(cfg.Ver, 4) << self;
        EXPECT_TRUE(sys.calls.empty()) << self;
        EXPECT_FALSE(has(exeRel + ".new"));
    }
    EXPECT_NE(get("Local/Vorlek/config.json").find("\"ver\": 4"), std::string::npos) << "recorded and saved";
}

TEST_F(InstallTest, AnOlderDownloadStartsTheNewerInstalledCopy) {
    put(exeRel, "v7");
    put("Downloads/Vorlek.exe", "v4");
    sys.self = path("Downloads/Vorlek.exe");
    cfg.Ver = 7;
    EXPECT_TRUE(ensureInstalled());
    // An installed copy whose recorded version beats the running one is started instead, and true
    // tells the caller to end; the download is never copied over it.
    EXPECT_EQ(sys.calls, std::vector<std::string>{"start " + installedExe() + " --after-update --show"});
    EXPECT_EQ(get(exeRel), "v7");
    EXPECT_EQ(cfg.Ver, 7);

    // The start failing changes nothing: the caller still ends.
    sys.calls.clear();
    sys.failing = {"start"};
    EXPECT_TRUE(ensureInstalled());
    EXPECT_EQ(get(exeRel), "v7");
}

// A recorded version equal to or below the running 4 lets the download replace the installed copy,
// and with no installed file even a recorded 9 does not stop it. The previous copy, when there was
// one, is kept as .old, the download stays where it was, and setRun is the only platform call.
TEST_F(InstallTest, ASameOrNewerDownloadReplacesTheInstalledCopy) {
    struct c {
        bool installed;
        int64_t ver;
    } cases[] = {{true, 4}, {true, 3}, {false, 0}, {false, 9}};
    for (auto& k : cases) {
        std::filesystem::remove(root / exeRel);
        std::filesystem::remove(root / (exeRel + ".old"));
        if (k.installed) put(exeRel, "previous");
        put("Downloads/Vorlek.exe", "downloaded");
        sys.self = path("Downloads/Vorlek.exe");
        sys.calls.clear();
        sys.runValue = false;
        cfg.Ver = k.ver;
        SCOPED_TRACE(testing::Message() << "installed " << k.installed << " ver " << k.ver);
        EXPECT_FALSE(ensureInstalled()) << "this process goes on running";
        EXPECT_EQ(get(exeRel), "downloaded");
        EXPECT_EQ(get("Downloads/Vorlek.exe"), "downloaded");
        EXPECT_FALSE(has(exeRel + ".new"));
        EXPECT_EQ(has(exeRel + ".old"), k.installed);
        if (k.installed) {
            EXPECT_EQ(get(exeRel + ".old"), "previous");
        }
        EXPECT_EQ(sys.calls, std::vector<std::string>{"setRun"});
        EXPECT_EQ(sys.runData, runValueData(installedExe()));
        EXPECT_EQ(cfg.Ver, 4);
    }
}

// The fake refuses the named operation, and the box text must end with that refusal. In either
// case the previous copy is moved back, .old disappears and the Run value is never set.
TEST_F(InstallTest, AFailedInstallationRestoresAndSaysWhy) {
    struct c {
        const char* fail;
        const char* reason;
    } cases[] = {
        {"rename:Vorlek.exe.new>Vorlek.exe", "refus de rename:Vorlek.exe.new>Vorlek.exe"},
        {"copy", "refus de copy"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.fail);
        put(exeRel, "previous");
        std::filesystem::remove(root / (exeRel + ".old"));
        put("Downloads/Vorlek.exe", "downloaded");
        sys.self = path("Downloads/Vorlek.exe");
        sys.failing = {k.fail};
        sys.calls.clear();
        cfg.Ver = 4;
        EXPECT_FALSE(ensureInstalled());
        EXPECT_EQ(get(exeRel), "previous") << "the installed copy is back in place";
        EXPECT_FALSE(has(exeRel + ".old"));
        EXPECT_EQ(sys.calls, std::vector<std::string>{std::string("box Installation impossible : ") + k.reason});
        EXPECT_FALSE(sys.runValue);
    }
    // A real copy error names the file that could not be read.
    sys.failing.clear();
    sys.calls.clear();
    sys.self = path("Downloads/absent.exe");
    EXPECT_FALSE(ensureInstalled());
    ASSERT_EQ(sys.calls.size(), 1u);
    EXPECT_EQ(sys.calls[0].rfind("box Installation impossible : Lecture de", 0), 0u) << sys.calls[0];
    EXPECT_NE(sys.calls[0].find("absent.exe"), std::string::npos);
}

// The qualified installSys:: calls run the base class's own file code rather than fakeSys's
// overrides. A write to the full device must come back as an error naming the target, and the same
// call to a real file must leave all 100 bytes.
TEST_F(InstallTest, AFullDiskIsAFailedWriteNotATruncatedFile) {
    const std::string bytes(100, 'x');
    put("Downloads/Vorlek.exe", bytes);
    struct c {
        const char* what;
        std::function<Error(const std::string& to)> write;
    } cases[] = {
        {"copyFile",
         [&](const std::string& to) { return sys.installSys::copyFile(path("Downloads/Vorlek.exe"), to); }},
        {"writeFile",
         [&](const std::string& to) { return sys.installSys::writeFile(to, Bytes(bytes.begin(), bytes.end())); }},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        // /dev/full takes the buffered bytes and refuses them when they are flushed.
        Error e = k.write("/dev/full");
        ASSERT_TRUE(e);
        EXPECT_NE(e.text.find("/dev/full"), std::string::npos) << e.text;
        std::filesystem::remove(root / "copy.exe");
        EXPECT_FALSE(k.write(path("copy.exe")));
        EXPECT_EQ(get("copy.exe"), bytes);
    }
}

// With or without a running instance, uninstall deletes the Run value and asks any instance to
// quit. It waits one second only when an instance was running, then hands the folder to a cmd line
// that pauses with ping before rmdir. Everything but the program file is already gone by then.
TEST_F(InstallTest, UninstallRemovesEverythingThenLeavesTheFolderToTheInterpreter) {
    for (bool running : {true, false}) {
        SCOPED_TRACE(running);
        put(exeRel, "installed");
        put(exeRel + ".old", "old");
        put("Local/Vorlek/config.json", "{}");
        put("Local/Vorlek/cache/a.png", "png");
        sys.runValue = true;
        sys.instanceRunning = running;
        sys.calls.clear();
        uninstall();
        std::vector<std::string> want{"deleteRun", "askQuit"};
        if (running) want.push_back("sleep 1000");
        // appDir sits in its own quotes inside the quoted /c argument, which is why folder names
        // that cmd would read differently must be refused.
        want.push_back("cmd cmd /c \"ping -n 3 127.0.0.1 >nul & rmdir /s /q \"" + appDir() + "\"\"");
        EXPECT_EQ(sys.calls, want);
        EXPECT_FALSE(has("Local/Vorlek/cache"));
        EXPECT_FALSE(has("Local/Vorlek/config.json"));
        EXPECT_FALSE(has(exeRel + ".old"));
        EXPECT_TRUE(has(exeRel)) << "the running program file goes with the folder, later";
    }
}

TEST_F(InstallTest, UninstallRefusesAFolderTheInterpreterWouldReadOtherwise) {
    // A double quote would close the quoted folder inside the cmd line, and %USERNAME% would be
    // expanded by cmd, so removalCommandLine must give nothing usable for either name.
    for (const char* name : {"Bea \"x", "100%USERNAME%"}) {
        SCOPED_TRACE(name);
        std::filesystem::path local = root / name;
        std::filesystem::create_directories(local / "Vorlek" / "cache");
        std::ofstream(local / "Vorlek" / "config.json") << "{}";
        setenv("LOCALAPPDATA", local.c_str(), 1);
        EXPECT_FALSE(removalCommandLine(appDir()));
        sys.runValue = true;
        sys.calls.clear();
        uninstall();
        // The refusal comes before any step. The single recorded call is the box, the Run value
        // stays set and no file is touched.
        ASSERT_EQ(sys.calls.size(), 1u) << "no command started, nothing asked of a running instance";
        EXPECT_EQ(sys.calls[0].rfind("box D\xC3\xA9sinstallation impossible", 0), 0u) << sys.calls[0];
        EXPECT_TRUE(sys.runValue);
        EXPECT_TRUE(std::filesystem::exists(local / "Vorlek" / "config.json"));
        EXPECT_TRUE(std::filesystem::exists(local / "Vorlek" / "cache"));
    }
}
