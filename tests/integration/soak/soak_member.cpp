// One headless family member for the soak test: the client's own session
// and outbox (netLoop, onWelcome, onMessage, doSend, sendImageTo, the
// waiting items on the disk) with a composer and nothing else. It types
// texts (some identical), pastes small pictures now and then, in random
// rooms, at a random pace, whether or not the server answers; a text handed
// back is written down and put aside, never sent again. Killed and started
// again with the same folder, it carries on where it was.
//
// Its log (appended to across restarts), one event a line:
//   start MS DEVICE | restored KEY | welcome MS WAY | typed KEY KIND MS TOKEN
//   | left KEY MS HOW | resent N | invisible KEY MS | end TYPED WAITING
// HOW is echo, history or back. TOKEN is the text's first word ("=" for the
// identical texts, "#" for pictures).
// Usage: soak_member KEY=VALUE... (dir, server, relay, ca, pin, invite,
// nick, tag, items, gap_ms, seed, out, settle_s, hold_file, rooms, members,
// groups, picture_every, same_every, time_scale). Typing starts once the
// member sees `groups` groups and goes on until at least `items` are typed
// and hold_file exists (the script stops its chaos then); then the member
// waits until nothing waits. The member with "rooms" (names, comma-separated) creates
// those groups with every member once all have joined.
// soak_member make_cert=DIR writes DIR/cert.pem and DIR/key.pem for the relay.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "client/app.h"
#include "client/config.h"
#include "client/imagesend.h"
#include "client/keyprotect.h"
#include "client/net.h"
#include "client/rooms.h"
#include "client/shell.h"
#include "client/uiqueue.h"
#include "client/waiting.h"
#include "client/waitstore.h"
#include "proto/catalog.h"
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
int num(const std::string& k, int def) { return std::atoi(arg(k, std::to_string(def)).c_str()); }

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::ofstream logFile;
void logLine(const std::string& line) {
    logFile << line << '\n';
    logFile.flush();
}

// How many items earlier runs typed (the log survives a kill).
int typedBefore(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind("typed ", 0) == 0;
    return n;
}

std::string myID() {
    std::lock_guard lk(cfgMu);
    return cfg.ID;
}
bool named() {
    std::lock_guard lk(cfgMu);
    return !cfg.Nick.empty();
}

// The keys the transcript would show as waiting in these rooms.
std::set<std::string> waitingKeys(const std::set<std::string>& roomIDs) {
    std::set<std::string> out;
    for (const std::string& r : roomIDs)
        for (const waitingEntry& e : waitingIn(r)) out.insert(e.c.CKey);
    return out;
}

// Whether the history holds the entry of key.
bool shownRecord(const std::string& key) {
    const std::string me = myID();
    for (auto it = allChats.rbegin(); it != allChats.rend(); ++it)
        if (it->CKey == key && it->FromID == me) return true;
    return false;
}

picture noise(std::mt19937& rng) {
    picture p;
    p.w = 48;
    p.h = 32;
    p.rgba.resize(static_cast<size_t>(p.w * p.h * 4));
    for (size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(rng());
    return p;
}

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
    const std::string out = arg("out");
    const int already = typedBefore(out);
    logFile.open(out, std::ios::app);
    if (!logFile) {
        std::fprintf(stderr, "soak_member: cannot write %s\n", out.c_str());
        return 2;
    }
    setenv("LOCALAPPDATA", arg("dir").c_str(), 1);
    unsetenv("VORLEK_SERVER");
    if (std::string s = arg("time_scale"); !s.empty()) setTimeScale(std::atof(s.c_str()));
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
    const std::string nick = arg("nick");
    {
        std::lock_guard lk(cfgMu);
        if (cfg.Key.empty()) setPendingInvite(arg("invite"));  // a restart keeps its key
    }
    const std::string tag = arg("tag");
    const int items = num("items", 100), gapMs = num("gap_ms", 50), settleS = num("settle_s", 120);
    const int pictureEvery = num("picture_every", 15), sameEvery = num("same_every", 10);
    const size_t members = static_cast<size_t>(num("members", 3));
    const size_t wantGroups = static_cast<size_t>(num("groups", 2));
    const std::string holdFile = arg("hold_file");
    std::vector<std::string> groupNames;
    {
        std::stringstream ss(arg("rooms"));
        for (std::string n; std::getline(ss, n, ',');)
            if (!n.empty()) groupNames.push_back(n);
    }
    std::mt19937 rng(static_cast<unsigned>(num("seed", 1) * 7919 + already));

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
    // Picture tasks on one long-lived worker.
    std::mutex taskMu;
    std::condition_variable taskCv;
    std::deque<std::function<void()>> tasks;
    std::thread([&] {
        for (;;) {
            std::function<void()> t;
            {
                std::unique_lock lk(taskMu);
                taskCv.wait(lk, [&] { return !tasks.empty(); });
                t = std::move(tasks.front());
                tasks.pop_front();
            }
            t();
        }
    }).detach();
    setPictureTaskStarter([&](std::function<void()> t) {
        std::lock_guard lk(taskMu);
        tasks.push_back(std::move(t));
        taskCv.notify_one();
    });

    std::string composer;
    shell.composerText = [&] { return composer; };
    shell.clearComposer = [&] { composer.clear(); };
    // A returned text is put aside at once (its item was logged as left).
    shell.setComposer = [&](const std::string&) { composer.clear(); };
    shell.inputDialog = [&](const std::string&, const std::string&, const std::string&, const std::string&,
                            std::function<void(bool, const std::string&)> done) { done(true, nick); };
    installAppHandlers();
    handlers.setOnline = [](bool on, const Error&) { online = on; };
    handlers.onWelcome = [](const Msg& m) {
        std::string via;
        {
            std::lock_guard lk(cfgMu);
            via = cfg.Via;
        }
        logLine("welcome " + std::to_string(nowMs()) + " " + via);
        onWelcome(m);
    };

    // Every item that leaves the outbox, and whether its entry is shown.
    std::map<std::string, std::string> open;  // typed or restored, not left: key -> room
    std::map<std::string, long long> gone;    // key -> since when it is seen nowhere
    waitingLeft = [&](const waitingItem& it, leftBy how) {
        const char* h = how == leftBy::echo ? "echo" : how == leftBy::history ? "history" : "back";
        logLine("left " + it.key + " " + std::to_string(nowMs()) + " " + h);
        // Settled means shown as the server's entry.
        if (how != leftBy::handedBack && !shownRecord(it.key)) logLine("invisible " + it.key + " -1");
        open.erase(it.key);
        gone.erase(it.key);
    };
    logLine("start " + std::to_string(nowMs()) + " " + myID());
    for (const waitingItem& t : loadItems()) {
        open[t.key] = t.room;
        logLine("restored " + t.key);
    }
    restoreWaiting();
    std::thread([] { netLoop(); }).detach();

    std::uniform_int_distribution<int> gap(0, gapMs * 2);
    std::uniform_real_distribution<double> logSize(0.0, std::log(1200.0));
    std::uniform_int_distribution<int> letter('a', 'z');
    int typed = already;
    bool roomsAsked = false;
    int64_t resentSeen = 0;
    auto nextAt = std::chrono::steady_clock::now();
    auto giveUp = std::chrono::steady_clock::time_point::max();
    for (;;) {
        {
            std::unique_lock lk(wakeMu);
            wakeCv.wait_for(lk, 5ms, [&] { return woken; });
            woken = false;
        }
        drainUI();
        waitingTick();
        const auto now = std::chrono::steady_clock::now();
        const long long ms = nowMs();

        // The rooms: the common room and the groups.
        std::vector<std::string> roomIDs = {""};
        for (const auto& [id, r] : rooms) roomIDs.push_back(id);
        std::sort(roomIDs.begin(), roomIDs.end());
        if (!groupNames.empty() && !roomsAsked && online && named() && rooms.empty()) {
            size_t namedUsers = 0;
            std::vector<std::string> ids;
            for (const User& u : users)
                if (!u.Nick.empty()) {
                    ++namedUsers;
                    if (u.ID != myID()) ids.push_back(u.ID);
                }
            if (namedUsers >= members) {
                for (const std::string& g : groupNames) {
                    Msg m;
                    m.T = kinds::roomCreate;
                    m.Text = g;
                    m.IDs = ids;
                    sendRequest(m);
                }
                roomsAsked = true;
            }
        }

        // Nothing that left the composer may be seen nowhere.
        std::set<std::string> openRooms;
        for (const auto& [k, r] : open) openRooms.insert(r);
        const std::set<std::string> shown = waitingKeys(openRooms);
        for (const auto& [k, r] : open) {
            if (shown.count(k)) {
                if (auto g = gone.find(k); g != gone.end()) {
                    logLine("invisible " + k + " " + std::to_string(ms - g->second));
                    gone.erase(g);
                }
            } else if (!gone.count(k)) {
                gone[k] = ms;
            }
        }
        if (int64_t r = waitingCounts().resent; r != resentSeen) {
            logLine("resent " + std::to_string(r - resentSeen));
            resentSeen = r;
        }

        // Typing goes on through the script's chaos: at least `items`, and
        // until hold_file exists.
        const bool holding = holdFile.empty() || std::filesystem::exists(holdFile);
        if (typed < items || !holding) {
            if (now < nextAt || !named() || roomIDs.size() - 1 < wantGroups) continue;
            const std::string room = roomIDs[static_cast<size_t>(rng()) % roomIDs.size()];
            const bool pic = pictureEvery > 0 && typed % pictureEvery == pictureEvery - 1;
            const bool same = !pic && sameEvery > 0 && typed % sameEvery == sameEvery - 1;
            std::string key, token;
            if (pic) {
                key = sendImageTo(room, noise(rng));
                token = "#";
            } else {
                std::string text;
                if (same) {
                    text = "D'accord, à tout à l'heure";
                    token = "=";
                } else {
                    token = tag + "-" + std::to_string(typed);
                    text = token + " ";
                    size_t size = static_cast<size_t>(std::exp(logSize(rng)));
                    for (size_t i = 0; i < size; ++i) text += (i % 9 == 8) ? ' ' : static_cast<char>(letter(rng));
                }
                if (room != curRoom) switchRoom(room);
                composer = text;
                doSend();
                auto here = waitingIn(room);
                if (!composer.empty() || here.empty()) {
                    std::fprintf(stderr, "soak_member: the text stayed in the composer\n");
                    return 3;
                }
                key = here.back().c.CKey;
            }
            logLine("typed " + key + (pic ? " image " : " text ") + std::to_string(nowMs()) + " " + token);
            open[key] = room;
            ++typed;
            nextAt = now + std::chrono::milliseconds(gap(rng));
            continue;
        }
        // All typed and the chaos over: wait until nothing waits.
        if (giveUp == std::chrono::steady_clock::time_point::max()) giveUp = now + std::chrono::seconds(settleS);
        if ((online && waitingCount() == 0) || now > giveUp) break;
    }
    for (const auto& [k, since] : gone) logLine("invisible " + k + " " + std::to_string(nowMs() - since));
    logLine("end " + std::to_string(typed) + " " + std::to_string(waitingCount()));
    logFile.close();
    std::fflush(nullptr);
    std::_Exit(0);  // the network thread never ends
}
