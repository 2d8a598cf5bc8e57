// config.json: exact text, lenient reading, ID renewal, protected key.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <climits>
#include <sys/syscall.h>
#include <unistd.h>

#include "client/app.h"
#include "client/config.h"
#include "proto/update_build.h"
#include "client/mainwin.h"
#include "client/shell.h"
#include "client/keyprotect.h"
#include "testprotector.h"

using namespace vorlek;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// This binary's own fsync, which the configuration code calls instead of
// the C library's: while on, it notes the flushed file, its content and what
// config.json held at that moment, then flushes for real.
struct flushLog {
    bool on = false;
    fs::path config;
    std::vector<std::string> files, contents, configThen;
} flushes;

bool isHex32(const std::string& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("vorlek-cfg-" + std::to_string(::getpid()));
        fs::remove_all(root);
        setenv("LOCALAPPDATA", root.c_str(), 1);
        setKeyProtector(&prot);
        cfg = config{};
    }
    void TearDown() override {
        setKeyProtector(nullptr);
        fs::remove_all(root);
    }
    fs::path file() const { return root / "Vorlek" / "config.json"; }

    fs::path root;
    test::fakeProtector prot;
};

// A protector that fails while told to.
class flakyProtector : public test::fakeProtector {
public:
    bool failing = false;
    bool protect(const Bytes& plain, Bytes& blob) override {
        return !failing && fakeProtector::protect(plain, blob);
    }
};

std::string storedKey(const std::string& text) {
    config c;
    decodeConfig(text, c);
    return c.Key;
}

}  // namespace

// A disk whose flush is slow: while on, each flush waits until the test
// releases it (2 s at most), counting the flushes begun and ended.
struct slowDisk {
    std::atomic<bool> on{false};
    std::atomic<int> begun{0}, ended{0};
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;

    void hold() {
        std::unique_lock lk(mu);
        cv.wait_for(lk, std::chrono::seconds(2), [this] { return released; });
    }
    void release() {
        {
            std::lock_guard lk(mu);
            released = true;
        }
        cv.notify_all();
    }
    void reset() {
        on = false;
        begun = ended = 0;
        std::lock_guard lk(mu);
        released = false;
    }
    bool waitBegun() {
        for (int i = 0; i < 500 && begun == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return begun > 0;
    }
} disk;

extern "C" int fsync(int fd) {
    if (disk.on) {
        ++disk.begun;
        disk.hold();
        ++disk.ended;
    }
    if (flushes.on) {
        char path[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
        const std::string p = n > 0 ? std::string(path, size_t(n)) : std::string();
        flushes.files.push_back(p);
        flushes.contents.push_back(readFile(p));
        flushes.configThen.push_back(readFile(flushes.config));
    }
    return int(syscall(SYS_fsync, fd));
}

TEST_F(ConfigTest, ExactFileText) {
    config c;
    c.ID = "0123456789abcdef0123456789abcdef";
    c.Nick = "Mamie <3 & \"co\"\n";
    c.Last = 9007199254740993;
    c.Ver = 4;
    c.Key = "k3y-secret";
    c.Via = "relais";
    c.Upd = 6;
    c.UpdSig = "ab12";
    EXPECT_EQ(encodeConfig(c), readFile(VORLEK_SOURCE_DIR "/tests/unit/core/fixtures/config_full.json"));

    // "key", "via", "upd" and "upd_sig" are left out when empty; the other numbers never are.
    EXPECT_EQ(encodeConfig(config{}), "{\n \"id\": \"\",\n \"nick\": \"\",\n \"last\": 0,\n \"ver\": 0\n}");

    // Without a working protection the key stays out of the file.
    setKeyProtector(nullptr);
    EXPECT_EQ(encodeConfig(c).find("k3y"), std::string::npos);
    EXPECT_EQ(encodeConfig(c).find("\"key\""), std::string::npos);
}

TEST_F(ConfigTest, LenientReading) {
    struct Case {
        const char* name;
        const char* text;
        config want;
    } cases[] = {
        {"all keys",
         R"({"id":"abc","nick":"Léa","last":7,"ver":3,"key":"plain","via":"lan","upd":6,"upd_sig":"ab12"})",
         {"abc", "Léa", 7, 3, "plain", "lan", 6, "ab12"}},
        {"wrong types skipped",
         R"({"id":5,"nick":"Zoé","last":"7","ver":2.5,"key":null,"via":["x"]})",
         {"", "Zoé", 0, 0, "", ""}},
        {"case-insensitive and unknown keys",
         R"({"NICK":"Bob","Last":12,"other":{"a":1}})",
         {"", "Bob", 12, 0, "", ""}},
        {"not JSON", R"({"nick":"Bob",)", {}},
        {"not an object", R"(["nick","Bob"])", {}},
        {"empty file", "", {}},
        {"out of range", R"({"last":18446744073709551615,"nick":"Al"})", {"", "Al", 0, 0, "", ""}},
    };
    for (const auto& c : cases) {
        config got;
        decodeConfig(c.text, got);
        EXPECT_EQ(got.ID, c.want.ID) << c.name;
        EXPECT_EQ(got.Nick, c.want.Nick) << c.name;
        EXPECT_EQ(got.Last, c.want.Last) << c.name;
        EXPECT_EQ(got.Ver, c.want.Ver) << c.name;
        EXPECT_EQ(got.Key, c.want.Key) << c.name;
        EXPECT_EQ(got.Via, c.want.Via) << c.name;
        EXPECT_EQ(got.Upd, c.want.Upd) << c.name;
        EXPECT_EQ(got.UpdSig, c.want.UpdSig) << c.name;
    }
}

TEST_F(ConfigTest, IdKeptOrRenewed) {
    struct Case {
        const char* file;  // nullptr: no file
        bool kept;
    } cases[] = {
        {nullptr, false},
        {R"({"id":"0123456789abcdef","nick":"Al"})", true},  // exactly 16 bytes stays
        {R"({"id":"0123456789abcde","nick":"Al"})", false},  // 15 is replaced
        {"\x01garbage{", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        cfg = config{};
        if (c.file) writeFile(file(), c.file);
        loadConfig();
        EXPECT_TRUE(fs::is_directory(root / "Vorlek" / "cache"));
        if (c.kept) {
            EXPECT_EQ(cfg.ID, "0123456789abcdef");
            EXPECT_EQ(cfg.Nick, "Al");
            EXPECT_EQ(readFile(file()), c.file) << "an unchanged config is not rewritten";
        } else {
            EXPECT_TRUE(isHex32(cfg.ID)) << cfg.ID;
            EXPECT_NE(readFile(file()).find(cfg.ID), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(root / "Vorlek" / "config.json.tmp"));
    }
}

TEST_F(ConfigTest, ProtectedKeyOnDisk) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    // An old plain key is used and rewritten protected at once.
    writeFile(file(), R"({"id":")" + id + R"(","key":"plainK3y"})");
    loadConfig();
    EXPECT_EQ(cfg.Key, "plainK3y");
    std::string text = readFile(file());
    EXPECT_EQ(text.find("plainK3y"), std::string::npos);
    EXPECT_NE(text.find(std::string("\"key\": \"") + protectedKeyMark), std::string::npos);

    // And read back through the protector.
    cfg = config{};
    loadConfig();
    EXPECT_EQ(cfg.Key, "plainK3y");

    // A marked value that does not unprotect counts as no key.
    writeFile(file(), R"({"id":")" + id + R"(","key":"prot1:WFla"})");
    cfg = config{};
    loadConfig();
    EXPECT_EQ(cfg.Key, "");
    writeFile(file(), R"({"id":")" + id + R"(","key":"prot1:%%%"})");
    cfg = config{};
    loadConfig();
    EXPECT_EQ(cfg.Key, "");
}

TEST_F(ConfigTest, AppDirFallsBackToUserConfigDir) {
    EXPECT_EQ(appDir(), (root / "Vorlek").string());
    EXPECT_EQ(cacheDir(), (root / "Vorlek" / "cache").string());
    setenv("LOCALAPPDATA", "", 1);
    setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
    EXPECT_EQ(appDir(), (root / "xdg" / "Vorlek").string());
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", root.c_str(), 1);
    EXPECT_EQ(appDir(), (root / ".config" / "Vorlek").string());
}

TEST_F(ConfigTest, FailedWriteKeepsOldFile) {
    cfg.ID = "0123456789abcdef0123456789abcdef";
    fs::create_directories(root / "Vorlek");
    saveConfig();
    std::string before = readFile(file());
    // A directory in the way of the temporary file makes the write fail.
    fs::create_directories(root / "Vorlek" / "config.json.tmp");
    cfg.Nick = "Changed";
    saveConfig();
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(cfg.Nick, "Changed");
}

TEST_F(ConfigTest, NewFileIsFlushedBeforeItReplacesTheOld) {
    cfg.ID = "0123456789abcdef0123456789abcdef";
    fs::create_directories(root / "Vorlek");
    saveConfig();
    const std::string old = readFile(file());
    cfg.Nick = "Durable";
    flushes = {};
    flushes.config = file();
    flushes.on = true;
    saveConfig();
    flushes.on = false;
    ASSERT_EQ(flushes.files.size(), 1u);
    EXPECT_EQ(flushes.files[0], fs::weakly_canonical(root / "Vorlek" / "config.json.tmp").string());
    EXPECT_EQ(flushes.contents[0], encodeConfig(cfg));  // the whole text, flushed
    EXPECT_EQ(flushes.configThen[0], old);              // before the move
    EXPECT_EQ(readFile(file()), encodeConfig(cfg));
}

// The paint reads the nickname under cfgMu: it never waits for a flush of
// config.json on another thread.
TEST_F(ConfigTest, PaintDoesNotWaitForAFlush) {
    cfg.ID = "0123456789abcdef0123456789abcdef";
    cfg.Nick = "Mamie";
    fs::create_directories(root / "Vorlek");
    disk.on = true;
    std::thread saver([] { saveConfig(); });
    ASSERT_TRUE(disk.waitBegun());
    EXPECT_EQ(currentView().nick, "Mamie");
    EXPECT_EQ(disk.ended, 0) << "the paint waited for the disk";
    disk.release();
    saver.join();
    disk.reset();
    EXPECT_EQ(readFile(file()), encodeConfig(cfg));
}

// Activating the window saves the last seen message without flushing on the
// UI thread; the save still reaches the disk, also when asked twice.
TEST_F(ConfigTest, ActivationSavesWithoutWaitingForTheDisk) {
    cfg.ID = "0123456789abcdef0123456789abcdef";
    fs::create_directories(root / "Vorlek");
    shell.isFocused = [] { return true; };
    lastSeq = 7;
    disk.on = true;
    clearUnread();  // WM_ACTIVATE
    EXPECT_EQ(disk.ended, 0) << "the UI thread waited for the disk";
    lastSeq = 8;
    clearUnread();
    disk.release();
    waitConfigSaved();
    disk.reset();
    shell = {};
    lastSeq = noSeq;
    config back;
    decodeConfig(readFile(file()), back);
    EXPECT_EQ(back.Last, 8);
}

// A failed protection during an ordinary save writes the last protected text
// of the same key again (never the key in clear, never nothing); a key that
// was never protected stays out of the file.
TEST_F(ConfigTest, FailedProtectionKeepsTheLastProtectedText) {
    flakyProtector flaky;
    setKeyProtector(&flaky);
    cfg.ID = "0123456789abcdef0123456789abcdef";
    cfg.Key = "k3y-secret";
    fs::create_directories(root / "Vorlek");
    saveConfig();
    const std::string stored = storedKey(readFile(file()));
    ASSERT_EQ(stored.rfind(protectedKeyMark, 0), 0u);

    flaky.failing = true;
    cfg.Last = 5;
    saveConfig();
    std::string text = readFile(file());
    EXPECT_NE(text.find("\"last\": 5"), std::string::npos);
    EXPECT_EQ(storedKey(text), stored);

    // After a restart the text read from the file serves the same way.
    flaky.failing = false;
    setKeyProtector(&flaky);
    cfg = config{};
    loadConfig();
    ASSERT_EQ(cfg.Key, "k3y-secret");
    flaky.failing = true;
    cfg.Last = 6;
    saveConfig();
    text = readFile(file());
    EXPECT_NE(text.find("\"last\": 6"), std::string::npos);
    EXPECT_EQ(storedKey(text), stored);

    cfg.Key = "n3w-key";
    saveConfig();
    text = readFile(file());
    EXPECT_EQ(text.find("n3w-key"), std::string::npos);
    EXPECT_EQ(storedKey(text), "");
    EXPECT_EQ(text.find("k3y-secret"), std::string::npos);
}

TEST(Version, AtoiTakesDigitsOnly) {
    struct Case {
        const char* in;
        int64_t want;
    } cases[] = {{"4", 4}, {"", 0}, {"v1.2", 12}, {"4-beta7", 47}, {"abc", 0}};
    for (const auto& c : cases) EXPECT_EQ(vorlek::atoi(c.in), c.want) << c.in;
    EXPECT_EQ(vorlek::atoi(version), 4);
}

TEST(Version, TheProgramFileCarriesTheVersionItReports) {
    std::string self = readFile("/proc/self/exe");
    ASSERT_FALSE(self.empty());
    auto own = vorlek::buildVersionText(reinterpret_cast<const uint8_t*>(self.data()), self.size());
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, version);
    EXPECT_EQ(version, "4");
}
