// Vorlek.exe's start-up under Wine: the single-instance mutex, 32771 to the
// running instance, "--uninstall" beside it (ending it and removing the Run
// value, the configuration and the folder), "--after-update" taking over,
// "--tray" with and without a known nickname, 32772 ending it with code 0,
// and config.json kept under an application-data path with accents.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/win32/winproc.h"

namespace fs = std::filesystem;
namespace test = vorlek::test;
using namespace std::chrono_literals;

namespace {

// Vorlek.exe started with args.
struct program : test::proc {
    // Runs Vorlek.exe through Wine's Z: mapping; the destructor inherited from proc ends it by
    // force if a test returns early.
    explicit program(const std::wstring& args) : proc(test::winPath(VORLEK_EXE), args) {}
};

using test::eventually;

// The main window is found by its class name alone, so this sees any running instance, old or new.
HWND mainWindow() { return FindWindowW(L"VorlekMain", nullptr); }

constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The size is in bytes and counts the terminating null: the 24-character value set below is stored
// as 50 bytes.
void setRunValue(const std::wstring& data) {
    RegSetKeyValueW(HKEY_CURRENT_USER, runKey, L"Vorlek", REG_SZ, data.c_str(),
                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

// With null buffers and RRF_RT_ANY, the call only reports whether the value exists, whatever its
// type.
bool hasRunValue() {
    return RegGetValueW(HKEY_CURRENT_USER, runKey, L"Vorlek", RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

class Startup : public ::testing::Test {
protected:
    // Each test gets a fresh application-data folder and a config with an ID and a nickname. The
    // variables set here are inherited by every program started later, since proc passes no
    // environment of its own.
    void SetUp() override {
        root = fs::temp_directory_path() / L"vorlek-startup";
        fs::remove_all(root);
        fs::create_directories(root / L"Vorlek");
        _wputenv_s(L"LOCALAPPDATA", root.wstring().c_str());
        // Nothing listens there: the network thread just keeps retrying.
        _wputenv_s(L"VORLEK_SERVER", L"127.0.0.1:1");
        // A nickname is present, so "--tray" starts hidden; TrayWithoutNicknameShowsTheWindow
        // overwrites this file with an empty nickname.
        std::ofstream(root / L"Vorlek" / L"config.json", std::ios::binary)
            << R"({"id":"0123456789abcdef0123456789abcdef","nick":"Bea"})";
    }
    void TearDown() override {
        // WM_APP + 4 is 32772, the message that ends an instance; a test that failed midway may
        // still have one running.
        if (HWND h = mainWindow()) PostMessageW(h, WM_APP + 4, 0, 0);
        // Waits up to 10 s for the window to go, so the next test's start doesn't find this
        // instance.
        eventually([] { return mainWindow() == nullptr; }, 10000ms);
        fs::remove_all(root);
    }
    fs::path root;
};

}  // namespace

// The first instance holds the single-instance mutex. The second, started beside it, must show the
// first with 32771 (WM_APP + 3) and quit with code 0. An "--uninstall" run must then end the first
// and remove its traces.
TEST_F(Startup, SecondStartShowsTheFirstAndQuits) {
    program first(L"--no-install --tray");
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(eventually([] { return mainWindow() != nullptr; }));
    HWND h = mainWindow();
    EXPECT_FALSE(IsWindowVisible(h)) << "--tray with a nickname starts hidden";

    // No "--tray" here: this run must exit on its own, with code 0, rather than open a second
    // window.
    program second(L"--no-install");
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.waitExit(30000), 0);
    EXPECT_TRUE(eventually([h] { return IsWindowVisible(h) != FALSE; })) << "32771 shows the running one";

    // The configuration was read, not replaced: the ID stayed.
    std::string text = test::slurp(root / L"Vorlek" / L"config.json");
    // The ID was written in SetUp; a config regenerated at start would carry a different one.
    EXPECT_NE(text.find("0123456789abcdef0123456789abcdef"), std::string::npos);

    // Uninstalling beside it ends it and takes everything away.
    setRunValue(L"\"C:\\x\\Vorlek.exe\" --tray");
    // A cache folder is made so the check below shows that subfolders go too, not only
    // config.json.
    fs::create_directories(root / L"Vorlek" / L"cache");
    program uninstall(L"--uninstall --tray");
    ASSERT_TRUE(uninstall.ok);
    EXPECT_EQ(uninstall.waitExit(30000), 0);
    // The first instance gets 30 s to end after the uninstaller's 32772.
    EXPECT_EQ(first.waitExit(30000), 0) << "32772 ended the running instance";
    EXPECT_FALSE(hasRunValue());
    EXPECT_FALSE(fs::exists(root / L"Vorlek" / L"config.json"));
    EXPECT_FALSE(fs::exists(root / L"Vorlek" / L"cache"));
    // The interpreter removes the folder once the uninstaller has ended.
    EXPECT_TRUE(eventually([this] { return !fs::exists(root / L"Vorlek"); }, 20000ms));
}

// "--after-update" must not give up while the earlier instance is running. It keeps retrying, then
// takes over with its own window once the old one has quit.
TEST_F(Startup, AfterUpdateWaitsForThePreviousInstance) {
    program old(L"--no-install");
    ASSERT_TRUE(old.ok);
    ASSERT_TRUE(eventually([] { return mainWindow() != nullptr; }));
    HWND oldWin = mainWindow();
    // Found as soon as it exists; shown a moment later.
    EXPECT_TRUE(eventually([oldWin] { return IsWindowVisible(oldWin) != FALSE; })) << "no --tray: shown";

    program next(L"--no-install --after-update");
    ASSERT_TRUE(next.ok);
    // After one second, the new process must still be alive and waiting, not exited as a plain
    // second start would be.
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(next.running()) << "still retrying while the old one runs";
    PostMessageW(oldWin, WM_APP + 4, 0, 0);
    EXPECT_EQ(old.waitExit(30000), 0);
    // The new one takes over within its 6 s and makes its own window.
    EXPECT_TRUE(eventually([oldWin] {
        HWND h = mainWindow();
        return h != nullptr && h != oldWin;
    }));
    EXPECT_TRUE(next.running());
    PostMessageW(mainWindow(), WM_APP + 4, 0, 0);
    EXPECT_EQ(next.waitExit(30000), 0);
}

// With an empty nickname, "--tray" still leaves the window visible.
TEST_F(Startup, TrayWithoutNicknameShowsTheWindow) {
    std::ofstream(root / L"Vorlek" / L"config.json", std::ios::binary)
        << R"({"id":"0123456789abcdef0123456789abcdef","nick":""})";
    program app(L"--no-install --tray");
    ASSERT_TRUE(app.ok);
    ASSERT_TRUE(eventually([] { return mainWindow() != nullptr; }));
    HWND h = mainWindow();
    EXPECT_TRUE(eventually([h] { return IsWindowVisible(h) != FALSE; })) << "no nickname yet: the window shows";
    PostMessageW(h, WM_APP + 4, 0, 0);
    EXPECT_EQ(app.waitExit(30000), 0);
}

TEST_F(Startup, NonAsciiAppDataKeepsItsConfigAcrossRestarts) {
    // A folder name with accented letters checks that a path beyond ASCII works both when
    // config.json is written and when it is read.
    fs::path local = root / L"Users" / L"H\u00e9l\u00e8ne";
    fs::create_directories(local);
    // Overrides the LOCALAPPDATA set in SetUp; the first start finds no config here and must
    // create one.
    _wputenv_s(L"LOCALAPPDATA", local.wstring().c_str());
    fs::path cfgFile = local / L"Vorlek" / L"config.json";

    std::string first;
    {
        program app(L"--no-install");
        ASSERT_TRUE(app.ok);
        // Waits for the generated ID to appear before closing, so the file read after exit is the
        // one the first start wrote.
        ASSERT_TRUE(eventually([&] { return test::slurp(cfgFile).find("\"id\"") != std::string::npos; }))
            << "the first start writes config.json under the accented folder";
        ASSERT_TRUE(eventually([] { return mainWindow() != nullptr; }));
        PostMessageW(mainWindow(), WM_APP + 4, 0, 0);
        EXPECT_EQ(app.waitExit(30000), 0);
        first = test::slurp(cfgFile);
    }
    {
        program app(L"--no-install");
        ASSERT_TRUE(app.ok);
        ASSERT_TRUE(eventually([] { return mainWindow() != nullptr; }));
        PostMessageW(mainWindow(), WM_APP + 4, 0, 0);
        EXPECT_EQ(app.waitExit(30000), 0);
    }
    std::string second = test::slurp(cfgFile);
    // Takes the 42 characters from the "id" key on, key and value together; the size check fails
    // if the file ends sooner.
    std::string id = first.substr(first.find("\"id\""), 42);
    EXPECT_EQ(id.size(), 42u) << first;
    // The second start must keep that exact text, showing it read the ID rather than making a new
    // one.
    EXPECT_NE(second.find(id), std::string::npos) << "the second start read the same identity:\n"
                                                  << first << "\n"
                                                  << second;
    // No temporary file may be left beside config.json after the two runs.
    EXPECT_FALSE(fs::exists(local / L"Vorlek" / L"config.json.tmp"));
}
