// The client's own settings and session code, as a program whose settings
// block is either compiled in or stamped by `vorlek-home client`:
//
//   stamp_probe APPDIR [INVITE]
//
// prints the settings it runs with, then dials its home server once with
// them ("hello", with INVITE when given) and prints what happened: "welcome",
// then "update: accepted" or "update: refused" for the build the server
// offers (verified with the update key, and written beside a fake
// installation in APPDIR to wait for its swap),
// or "ended: CODE" when the connection was refused (a pin that does not match
// gives "cert"). Exit code 0 once an outcome is printed, 1 after 60 s.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "client/config.h"
#include "client/flows.h"
#include "client/install.h"
#include "client/net.h"
#include "client/update.h"
#include "client/uiqueue.h"
#include "tests/unit/install/fake_sys.h"

using namespace vorlek;
using namespace std::chrono_literals;

namespace {

std::mutex mu;
std::condition_variable cv;
bool done = false;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void finish(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return;
    say(line);
    done = true;
    cv.notify_all();
}

std::string fileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stamp_probe APPDIR [INVITE]\n");
        return 2;
    }
    setenv("LOCALAPPDATA", argv[1], 1);
    unsetenv("VORLEK_SERVER");  // the block's address, nothing else
    loadConfig();
    if (argc > 2) setPendingInvite(argv[2]);
    say("lan " + serverAddr);
    say("relay " + relayURL);
    say("pin " + certPin);
    say("update-key " + updateKey);
    say("download " + downloadPage);

    // The installed program that a verified build replaces.
    const std::string installed = installedExe();
    std::ofstream(installed, std::ios::binary) << "the program as installed";
    static test::fakeSys sys;
    sys.self = installed;
    setInstallSys(&sys);
    handlers.onWelcome = [](const Msg&) { say("welcome"); };
    handlers.rcBusy = [] { return false; };
    handlers.maybeUpdate = maybeUpdate;
    updateWaiterStarter = [](std::function<void()>) {};  // the swap itself is not what is compared
    handlers.applyUpdate = [installed](const Msg& m, Bytes body) {
        applyUpdate(m, body);
        const bool taken =
            updatePending() && fileText(installed + ".new") == std::string(body.begin(), body.end());
        // Through the UI queue, behind the welcome that the session posted there first.
        ui([taken] { finish(taken ? "update: accepted" : "update: refused"); });
    };
    std::thread([] {
        Clock::duration backoff = 1s;
        Error e = session1(backoff);
        finish("ended: " + (e.code.empty() ? e.text : e.code));
    }).detach();

    auto until = std::chrono::steady_clock::now() + 60s;
    std::unique_lock<std::mutex> lock(mu);
    while (!done && std::chrono::steady_clock::now() < until) {
        lock.unlock();
        drainUI();
        lock.lock();
        cv.wait_for(lock, 20ms);
    }
    // The session's thread is never joined, as in the program itself.
    std::fflush(stdout);
    std::_Exit(done ? 0 : 1);
}
