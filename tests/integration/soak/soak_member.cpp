// One headless family member for the soak test: the client's own session
// (netLoop, onWelcome, onMessage, doSend) with a composer and nothing else.
// It types texts of random sizes at a random pace and presses "Envoyer";
// a text that comes back into the composer is written down and put aside,
// never sent again. Its log, one event a line:
//   sent ID | returned ID | welcome MS | offline MS | end SENT RETURNED OPEN
// Usage: soak_member KEY=VALUE... (dir, server, relay, ca, pin, invite,
// nick, tag, texts, gap_ms, seed, out, settle_s, hold_file). Once all its
// texts are typed it waits for hold_file to exist (the script stops killing
// then), then until nothing is left unconfirmed.
// soak_member make_cert=DIR writes DIR/cert.pem and DIR/key.pem for the relay.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "client/app.h"
#include "client/config.h"
#include "client/keyprotect.h"
#include "client/net.h"
#include "client/shell.h"
#include "client/uiqueue.h"
#include "client/waiting.h"
#include "tests/support/files.h"
#include "tests/support/testcert.h"
#include "tests/unit/core/testprotector.h"
#include "ws/ws.h"

using namespace vorlek;
using namespace std::chrono_literals;

namespace {

std::map<std::string, std::string> opt;

std::string arg(const std::string& k, const std::string& def = "") {
    auto it = opt.find(k);
    return it == opt.end() ? def : it->second;
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::ofstream logFile;
std::mutex logMu;
void logLine(const std::string& line) {
    std::lock_guard lk(logMu);
    logFile << line << '\n';
    logFile.flush();
}

// A text's id is its first word.
std::string idOf(const std::string& text) { return text.substr(0, text.find(' ')); }

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        size_t eq = a.find('=');
        if (eq != std::string::npos) opt[a.substr(0, eq)] = a.substr(eq + 1);
    }
    if (std::string d = arg("make_cert"); !d.empty()) {
        test::CertOptions o;
        o.cn = "soak relay";
        o.san = "IP:127.0.0.1";
        o.ca = true;
        test::TestCert c = test::makeTestCert(o);
        std::ofstream(d + "/cert.pem") << c.certPEM;
        std::ofstream(d + "/key.pem") << c.keyPEM;
        return c.certPEM.empty() ? 1 : 0;
    }
    logFile.open(arg("out"));
    if (!logFile) {
        std::fprintf(stderr, "soak_member: cannot write %s\n", arg("out").c_str());
        return 2;
    }
    setenv("LOCALAPPDATA", arg("dir").c_str(), 1);
    unsetenv("VORLEK_SERVER");
    static test::fakeProtector prot;
    setKeyProtector(&prot);
    loadConfig();
    serverAddr = arg("server");
    relayURL = arg("relay");
    certPin = arg("pin");
    if (std::string ca = arg("ca"); !ca.empty()) {
        std::string pem = test::slurp(ca);
        ws::systemRoots = [pem](void* store) { test::addCertToStore(store, pem); };
    }
    setPendingInvite(arg("invite"));
    const std::string nick = arg("nick");
    const std::string tag = arg("tag");
    const int texts = std::atoi(arg("texts", "100").c_str());
    const int gapMs = std::atoi(arg("gap_ms", "50").c_str());
    const int settleS = std::atoi(arg("settle_s", "120").c_str());
    const std::string holdFile = arg("hold_file");
    std::mt19937 rng(static_cast<unsigned>(std::atoi(arg("seed", "1").c_str())));

    // The UI thread is this one: it drains the work queue in its loop.
    std::mutex wakeMu;
    std::condition_variable wakeCv;
    bool woken = false;
    setUIWaker([&] {
        {
            std::lock_guard lk(wakeMu);
            woken = true;
        }
        wakeCv.notify_one();
    });

    std::string composer;
    int returned = 0;
    shell.composerText = [&] { return composer; };
    shell.clearComposer = [&] { composer.clear(); };
    // A returned text is noted and put aside at once, so each call brings
    // exactly one text.
    shell.setComposer = [&](const std::string& t) {
        if (!t.empty()) {
            logLine("returned " + idOf(t));
            ++returned;
        }
        composer.clear();
    };
    shell.inputDialog = [&](const std::string&, const std::string&, const std::string&, const std::string&,
                            std::function<void(bool, const std::string&)> done) { done(true, nick); };
    installAppHandlers();
    handlers.setOnline = [](bool on, const Error&) {
        online = on;
        if (!on) logLine("offline " + std::to_string(nowMs()));
    };
    handlers.onWelcome = [](const Msg& m) {
        logLine("welcome " + std::to_string(nowMs()));
        onWelcome(m);
    };
    std::thread([] { netLoop(); }).detach();

    auto named = [] {
        std::lock_guard lk(cfgMu);
        return !cfg.Nick.empty();
    };
    std::uniform_int_distribution<int> gap(0, gapMs * 2);
    std::uniform_real_distribution<double> logSize(0.0, std::log(3900.0));
    std::uniform_int_distribution<int> letter('a', 'z');
    int sentCount = 0;
    auto nextAt = std::chrono::steady_clock::now();
    auto giveUp = std::chrono::steady_clock::time_point::max();
    for (;;) {
        {
            std::unique_lock lk(wakeMu);
            wakeCv.wait_for(lk, 5ms, [&] { return woken; });
            woken = false;
        }
        drainUI();
        auto now = std::chrono::steady_clock::now();
        if (sentCount < texts) {
            if (now < nextAt || !online || !named()) continue;
            std::string text = tag + "-" + std::to_string(sentCount) + " ";
            size_t size = static_cast<size_t>(std::exp(logSize(rng)));
            for (size_t i = 0; i < size; ++i) text += (i % 9 == 8) ? ' ' : static_cast<char>(letter(rng));
            composer = text;
            doSend();
            if (!composer.empty()) {  // not queued (the connection just ended): typed again later
                composer.clear();
                continue;
            }
            logLine("sent " + idOf(text));
            ++sentCount;
            nextAt = now + std::chrono::milliseconds(gap(rng));
            continue;
        }
        // All typed: once the script stops killing, wait until every text is
        // confirmed or back.
        if (!holdFile.empty() && !std::filesystem::exists(holdFile)) continue;
        if (giveUp == std::chrono::steady_clock::time_point::max()) giveUp = now + std::chrono::seconds(settleS);
        if ((online && waitingCount() == 0) || now > giveUp) break;
    }
    logLine("end " + std::to_string(sentCount) + " " + std::to_string(returned) + " " +
            std::to_string(waitingCount()));
    logFile.close();
    std::fflush(nullptr);
    std::_Exit(0);  // the network thread never ends
}
