// Vorlek.exe's start-up under Wine: the single-instance mutex, 32771 to the
// running instance, "--uninstall" beside it, "--after-update" taking over,
// "--tray" with a known nickname, and 32772 ending it with code 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::wstring exePath() {
    std::string p = VORLEK_EXE;
    std::wstring w = L"Z:";
    for (char c : p) w += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return w;
}

struct proc {
    PROCESS_INFORMATION pi{};
    bool ok = false;
    explicit proc(const std::wstring& args) {
        std::wstring cmd = L"\"" + exePath() + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    }
    ~proc() {
        if (!ok) return;
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // Exit code, or -1 if still running after the wait.
    long waitExit(DWORD ms) {
        if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return static_cast<long>(code);
    }
    bool running() { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
};

template <class F>
bool eventually(F ok, std::chrono::milliseconds limit = 30000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return ok();
}

HWND mainWindow() { return FindWindowW(L"VorlekMain", nullptr); }

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / L"vorlek-startup";
        fs::remove_all(root);
        fs::create_directories(root / L"Vorlek");
        _wputenv_s(L"LOCALAPPDATA", root.wstring().c_str());
        // Nothing listens there: the network thread just keeps retrying.
        _wputenv_s(L"VORLEK_SERVER", L"127.0.0.1:1");
        std::ofstream(root / L"Vorlek" / L"config.json", std::ios::binary)
            << R"({"id":"0123456789abcdef0123456789abcdef","nick":"Bea"})";
    }
    void TearDown() override {
        if (HWND h = mainWindow()) PostMessageW(h, WM_APP + 4, 0, 0);
        eventually([] { return mainWindow() == nullptr; }, 10000ms);
        fs::remove_all(root);
    }
    fs::path root;
};

}  // namespace

TEST_F(Startup, SecondStartShowsTheFirstAndQuits) {
    proc first(L"--no-install --tray");
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(eventually([] { return mainWindow() != nullptr; }));
    HWND h = mainWindow();
    EXPECT_FALSE(IsWindowVisible(h)) << "--tray with a nickname starts hidden";

    proc second(L"--no-install");
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.waitExit(30000), 0);
    EXPECT_TRUE(eventually([h] { return IsWindowVisible(h) != FALSE; })) << "32771 shows the running one";

    proc uninstall(L"--uninstall --tray");
    ASSERT_TRUE(uninstall.ok);
    EXPECT_EQ(uninstall.waitExit(30000), 0);
    EXPECT_TRUE(first.running());

    PostMessageW(h, WM_APP + 4, 0, 0);  // 32772
    EXPECT_EQ(first.waitExit(30000), 0);
    // The configuration was read, not replaced: the ID stayed.
    std::ifstream in(root / L"Vorlek" / L"config.json", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("0123456789abcdef0123456789abcdef"), std::string::npos);
}

TEST_F(Startup, AfterUpdateWaitsForThePreviousInstance) {
    proc old(L"--no-install");
    ASSERT_TRUE(old.ok);
    ASSERT_TRUE(eventually([] { return mainWindow() != nullptr; }));
    HWND oldWin = mainWindow();
    // Found as soon as it exists; shown a moment later.
    EXPECT_TRUE(eventually([oldWin] { return IsWindowVisible(oldWin) != FALSE; })) << "no --tray: shown";

    proc next(L"--no-install --after-update");
    ASSERT_TRUE(next.ok);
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
