// The program under Wine against a real vorlek-home (the native build's):
// it connects, the server welcomes it, and config.json in
// %LOCALAPPDATA%\Vorlek gets the key in its DPAPI-protected form.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "client/config.h"
#include "client/keyprotect.h"
#include "startup.h"
#include "stream/tcp.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/win32/winproc.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using vorlek::test::eventually;
using vorlek::test::field;
using vorlek::test::slurp;
using vorlek::test::winPath;

// Starts a Unix shell command (Wine runs Unix programs) without waiting:
// Wine gives no handle for a Unix process, so callers watch its files.
bool unixShell(const std::string& script) {
    std::wstring cmd = L"Z:\\bin\\sh -c \"";
    for (char c : script) cmd += static_cast<wchar_t>(c);
    cmd += L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    return true;
}

}  // namespace

TEST(WineHome, ConnectsAndStoresAProtectedKey) {
    std::string bin = VORLEK_HOME_NATIVE;
    if (GetFileAttributesW(winPath(bin).c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no native vorlek-home at " << bin << " (build the native tree first)";
    std::string work = "/tmp/vorlek-winhome-" + std::to_string(GetCurrentProcessId());
    fs::path wwork = winPath(work);
    fs::remove_all(wwork);
    fs::create_directories(wwork);

    // init's output appears whole through the rename.
    ASSERT_TRUE(unixShell("'" + bin + "' init " + work + "/data > " + work + "/init.tmp && mv " + work +
                          "/init.tmp " + work + "/init.txt"));
    std::string out;
    EXPECT_TRUE(eventually([&] { return !(out = slurp(wwork / L"init.txt")).empty(); }));
    std::string pin = field(out, "pin"), invite = field(out, "invite");
    ASSERT_EQ(pin.size(), 64u) << out;

    uint16_t port;
    {
        auto [l, e] = vorlek::listenTCP("127.0.0.1:0");
        ASSERT_FALSE(e) << e.text;
        port = l->port();
    }
    std::string addr = "127.0.0.1:" + std::to_string(port);
    // The server ends by itself after a while should the test not get to stop it.
    bool serving = unixShell("timeout 180 '" + bin + "' serve " + work + "/data --listen " + addr + " 2> " + work +
                             "/serve.log & echo $! > " + work + "/serve.pid; wait");
    ASSERT_TRUE(serving);
    ASSERT_TRUE(eventually([&] { return !vorlek::dialTCP(addr, 1s).second; }));

    fs::path appData = wwork / L"appdata";
    fs::create_directories(appData);
    _wputenv_s(L"LOCALAPPDATA", appData.wstring().c_str());
    _putenv_s("VORLEK_SERVER", addr.c_str());
    _putenv_s("VORLEK_TEST_PIN", pin.c_str());
    _putenv_s("VORLEK_TEST_INVITE", invite.c_str());
    vorlek::test::proc app(winPath(VORLEK_PINNED_EXE), L"--no-install");
    ASSERT_TRUE(app.ok);

    // The program replaces config.json while it runs; a read that meets a
    // replace sees no file, so the test keeps one text that has both fields.
    fs::path cfgFile = appData / L"Vorlek" / L"config.json";
    std::string cfgText;
    bool keyed = eventually([&] {
        cfgText = slurp(cfgFile);
        return cfgText.find("\"key\": \"prot1:") != std::string::npos &&
               cfgText.find("\"via\": \"lan\"") != std::string::npos;
    });
    std::string log = slurp(wwork / L"serve.log");
    ASSERT_TRUE(keyed) << cfgText << "\n" << log;
    EXPECT_NE(log.find("welcome device"), std::string::npos) << log;

    // The stored value is DPAPI's, for this user: it opens to the server's key.
    vorlek::installDpapi();
    vorlek::decodeConfig(cfgText, vorlek::cfg);
    std::string key = vorlek::unprotectKey(vorlek::cfg.Key);
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(cfgText.find(key), std::string::npos);

    if (HWND h = FindWindowW(L"VorlekMain", nullptr)) PostMessageW(h, WM_APP + 4, 0, 0);
    EXPECT_EQ(app.waitExit(30000), 0);

    unixShell("kill $(cat " + work + "/serve.pid); rm -rf " + work);
}
