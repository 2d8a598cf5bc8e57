/*
 * SessionEnv gives each session test a fresh application directory by pointing LOCALAPPDATA at a
 * temporary root, installs the fake key protector, and saves the server address, relay URL and pin
 * globals so that TearDown can put them back. ScriptServer listens on an ephemeral loopback port
 * and handles each accepted TLS connection on its own thread, one at a time, by passing the stream
 * to the test's script. readUntil and drainPeer are helpers that such scripts use on that stream.
 */
#pragma once
// Shared set-up of the session tests: a temporary application directory, the
// test key protector, clean session state, and a TLS server on loopback that
// runs a script per connection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "../../unit/core/testprotector.h"
#include "client/config.h"
#include "client/net.h"
#include "client/uiqueue.h"
#include "proto/frame.h"
#include "stream/tcp.h"
#include "stream/tls.h"
#include "tests/support/files.h"
#include "tests/support/testcert.h"

namespace vorlek::test {

class SessionEnv : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory is named after the process id, so concurrent test processes get separate
        // roots, and remove_all first clears anything an earlier run with the same pid left
        // behind.
        root = std::filesystem::temp_directory_path() / ("vorlek-sess-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "Vorlek");
        setenv("LOCALAPPDATA", root.c_str(), 1);
        setKeyProtector(&prot);
        cfg = config{};
        cfg.ID = "0123456789abcdef0123456789abcdef";
        // These globals are saved before they are cleared and are restored in TearDown, so one
        // test's server settings do not leak into the next.
        savedAddr = serverAddr;
        savedRelay = relayURL;
        savedPin = certPin;
        serverAddr.clear();
        relayURL.clear();
        setPendingInvite("");
        inviteAsked = false;
        drainUI();
        handlers = {};
        setConnected(false);
        clearOut();
    }
    void TearDown() override {
        setTimeScale(1.0);
        drainUI();
        handlers = {};
        unsetenv("VORLEK_SERVER");
        serverAddr = savedAddr;
        relayURL = savedRelay;
        certPin = savedPin;
        setKeyProtector(nullptr);
        std::filesystem::remove_all(root);
    }
    std::string configText() const { return slurp(root / "Vorlek" / "config.json"); }

    std::filesystem::path root;
    fakeProtector prot;
    std::string savedAddr, savedRelay, savedPin;
};

// A TLS server on 127.0.0.1 that runs script on each connection, one at a time.
class ScriptServer {
public:
    using Script = std::function<void(Stream&)>;
    ScriptServer(const TestCert& cert, Script script, TlsServerOptions opt = {}) : script_(std::move(script)) {
        auto [l, le] = listenTCP("127.0.0.1:0");
        EXPECT_FALSE(le) << le.text;
        listener_ = std::move(l);
        opt = cert.serverOptions(opt);
        // The accept loop ends only when accept fails, which happens once the destructor closes
        // the listener.
        thread_ = std::thread([this, opt] {
            for (;;) {
                auto [tcp, e] = listener_->accept();
                if (e) return;
                TlsServerOptions o = opt;
                // Each connection gets its own 20 s handshake deadline, counted from its accept.
                o.handshakeDeadline = Clock::now() + std::chrono::seconds(20);
                auto [tls, te] = tlsServer(std::move(tcp), o);
                // If a handshake fails, the script is skipped and the loop moves on to the next
                // connection.
                if (te) continue;
                {
                    std::lock_guard lk(mu_);
                    // cur_ is published under mu_ so that the destructor can close a stream whose
                    // script is blocked reading; otherwise join would wait forever.
                    cur_ = tls.get();
                }
                script_(*tls);
                {
                    std::lock_guard lk(mu_);
                    cur_ = nullptr;
                }
                tls->close();
            }
        });
    }
    ~ScriptServer() {
        // The listener is closed first so that accept fails and the loop stops, then any live
        // stream is closed to release a blocked script.
        listener_->close();
        {
            std::lock_guard lk(mu_);
            if (cur_) cur_->close();
        }
        thread_.join();
    }
    std::string addr() const { return "127.0.0.1:" + std::to_string(listener_->port()); }

private:
    Script script_;
    std::unique_ptr<TcpListener> listener_;
    std::mutex mu_;
    Stream* cur_ = nullptr;
    std::thread thread_;
};

inline Msg kindMsg(const char* t) {
    Msg m;
    m.T = t;
    return m;
}

// Reads frames until one of kind t (pings are skipped); false on error.
inline bool readUntil(Stream& s, const std::string& t, Msg& out) {
    for (;;) {
        Bytes b;
        // Any frame of another kind is discarded, not only pings; a read error ends the search.
        if (Read(s, out, b)) return false;
        if (out.T == t) return true;
    }
}

// Waits for the peer to go away.
inline void drainPeer(Stream& s) {
    Msg m;
    Bytes b;
    // Reads and discards frames until Read reports an error, such as the peer closing.
    while (!Read(s, m, b)) {
    }
}

}  // namespace vorlek::test
