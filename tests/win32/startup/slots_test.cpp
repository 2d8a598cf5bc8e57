// The program's start-up under Wine (the test build, which runs the same
// seam installer and start-up as Vorlek.exe): once the main window exists,
// every hook slot is installed. A slot that is called and never installed is
// a feature that silently does nothing, and no other test would notice.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/win32/winproc.h"

namespace fs = std::filesystem;
namespace test = vorlek::test;
using namespace std::chrono_literals;

namespace {

// ---- Expected missing: slots of issues still being built. Empty each group
// ---- when its issue lands; the test fails while a listed slot is installed.
const std::vector<std::string> expectedMissing = {};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(StartupSlots, EveryHookIsInstalledOnceTheMainWindowExists) {
    fs::path root = fs::temp_directory_path() / L"vorlek-slots";
    fs::remove_all(root);
    fs::create_directories(root);
    _wputenv_s(L"LOCALAPPDATA", root.wstring().c_str());
    _wputenv_s(L"VORLEK_SERVER", L"127.0.0.1:1");  // nothing listens: the session keeps retrying
    fs::path census = root / L"slots.txt";
    _wputenv_s(L"VORLEK_TEST_SLOTS", census.wstring().c_str());

    test::proc app(test::winPath(VORLEK_PINNED_EXE), L"--no-install");
    ASSERT_TRUE(app.ok);
    std::string text;
    ASSERT_TRUE(test::eventually([&] { return !(text = test::slurp(census)).empty(); }))
        << "the program wrote no census";
    std::vector<std::string> unset = lines(text);
    ASSERT_FALSE(unset.empty());
    EXPECT_EQ(unset.back(), "end");
    unset.pop_back();
    std::vector<std::string> want = expectedMissing;
    std::sort(unset.begin(), unset.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(unset, want) << "the unset slots (left) must be exactly the expected-missing ones (right)";

    if (HWND h = FindWindowW(L"VorlekMain", nullptr)) PostMessageW(h, WM_APP + 4, 0, 0);
    EXPECT_EQ(app.waitExit(30000), 0);
    _wputenv_s(L"VORLEK_TEST_SLOTS", L"");
    fs::remove_all(root);
}
