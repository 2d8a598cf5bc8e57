// The session on Windows: Winsock TCP, TLS, DPAPI and config.json in
// %LOCALAPPDATA%\Vorlek (a folder name that is not ASCII, as user names often are).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/config.h"
#include "client/net.h"
#include "client/uiqueue.h"
#include "proto/frame.h"
#include "startup.h"
#include "stream/tcp.h"
#include "tests/support/files.h"
#include "tests/support/testcert.h"

using namespace vorlek;
namespace fs = std::filesystem;

using test::slurp;

TEST(WinSession, WelcomeStoresTheKeyWithDpapi) {
    // The folder name has a non-ASCII letter, so paths must go through wide-character calls;
    // anything left from an earlier run is removed first.
    fs::path root = fs::temp_directory_path() / L"vorlek-t\u00e9st";
    fs::remove_all(root);
    fs::create_directories(root);
    _wputenv_s(L"LOCALAPPDATA", root.wstring().c_str());
    installDpapi();
    // With LOCALAPPDATA pointed at the test folder, loading creates config.json with a fresh
    // 32-character ID, plus the cache folder.
    loadConfig();
    ASSERT_EQ(cfg.ID.size(), 32u);
    fs::path file = root / L"Vorlek" / L"config.json";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(root / L"Vorlek" / L"cache"));

    auto cert = test::makeTestCert();
    certPin = cert.pin;
    serverAddr.clear();
    relayURL.clear();
    auto [l, le] = listenTCP("127.0.0.1:0");
    ASSERT_FALSE(le) << le.text;
    Msg hello;
    // Plays the server for one connection: it reads the hello, sends a welcome with the key and
    // then a fatal "replaced", and keeps reading until the client closes; any failure returns
    // early and leaves hello empty, which the ID check then catches.
    std::thread srv([&l = l, &cert, &hello] {
        auto [tcp, e] = l->accept();
        if (e) return;
        auto [s, te] = tlsServer(std::move(tcp), cert.serverOptions());
        if (te) return;
        Bytes b;
        if (Read(*s, hello, b)) return;
        Msg w;
        w.T = "welcome";
        w.Key = "K-wine";
        (void)Write(*s, w);
        Msg f;
        f.T = "fatal";
        f.Code = "replaced";
        f.Text = "ailleurs";
        (void)Write(*s, f);
        Msg m;
        while (!Read(*s, m, b)) {
        }
    });
    std::string addr = "127.0.0.1:" + std::to_string(l->port());
    _putenv_s("VORLEK_SERVER", addr.c_str());
    Clock::duration backoff = std::chrono::seconds(8);
    // The session ends on the fatal message, so its error carries the code "replaced"; the join
    // comes before reading hello, which the server thread writes.
    Error e = session1(backoff);
    srv.join();
    EXPECT_EQ(e.code, "replaced") << e.text;
    EXPECT_EQ(hello.ID, cfg.ID);
    EXPECT_FALSE(hello.Host.empty());
    EXPECT_EQ(cfg.Key, "K-wine");

    std::string text = slurp(file);
    // The key must not appear in plain text, only in its "prot1:" form.
    EXPECT_EQ(text.find("K-wine"), std::string::npos);
    EXPECT_NE(text.find("\"key\": \"prot1:"), std::string::npos);
    EXPECT_NE(text.find("\"via\": \"lan\""), std::string::npos);

    // Saving again replaces the existing file, and DPAPI gives the key back.
    {
        std::lock_guard lk(cfgMu);
        cfg.Nick = "Zo\u00e9";
    }
    saveConfig();
    EXPECT_NE(slurp(file).find("Zo\u00e9"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / L"Vorlek" / L"config.json.tmp"));
    // Clearing cfg makes the reload prove that the key and the nickname come back from the file.
    cfg = config{};
    loadConfig();
    EXPECT_EQ(cfg.Key, "K-wine");
    EXPECT_EQ(cfg.Nick, "Zo\u00e9");
    drainUI();
    fs::remove_all(root);
}
