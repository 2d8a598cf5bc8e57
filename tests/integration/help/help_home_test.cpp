// A whole remote-help session between two real clients through vorlek-home.
// This process is the helper: its session, app logic and viewer run for
// real, and the test thread plays its UI thread. The asker is a child
// process (this executable, filtered to HelpChild.Host) whose hosted session
// streams a synthetic screen and injects into a recorder; it takes commands
// on stdin and reports on file descriptor 3, one line each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "client/app.h"
#include "client/config.h"
#include "client/help.h"
#include "client/host.h"
#include "client/injector.h"
#include "client/net.h"
#include "client/uiqueue.h"
#include "client/viewer.h"
#include "client/viewinput.h"
#include "proto/catalog.h"
#include "tests/support/home_server.h"
#include "tests/support/ui_pump.h"
#include "tests/unit/host/fakes.h"

extern char** environ;

namespace vorlek::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto patience = 60s;  // a loaded 2-core machine
constexpr int screenW = 640, screenH = 360;
const std::string helperID = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const std::string askerID = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";

fs::path tempDir(const char* what) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(what) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

void useAppDir(const fs::path& dir) {
    setenv("LOCALAPPDATA", dir.c_str(), 1);
    fs::create_directories(dir / "Vorlek");
}

// One connection of the real session on its own thread.
struct sessionRun {
    std::thread t;
    std::atomic<bool> done{false};
    void start() {
        t = std::thread([this] {
            Clock::duration backoff = 1s;
            session1(backoff);
            done = true;
        });
    }
    ~sessionRun() {
        if (t.joinable()) t.join();
    }
};

// ---- the asker's process ----

struct reporter {
    std::mutex mu;
    FILE* out = nullptr;
    void line(const std::string& s) {
        std::lock_guard lk(mu);
        if (!out) return;
        std::fprintf(out, "%s\n", s.c_str());
        std::fflush(out);
    }
};

struct reportingInjector : injector {
    reporter& r;
    explicit reportingInjector(reporter& rr) : r(rr) {}
    void sendMouse(uint32_t f, int32_t x, int32_t y, int32_t d) override {
        r.line("inj mouse " + std::to_string(f) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(d));
    }
    void sendScan(uint16_t s, bool e, bool u) override {
        r.line("inj key " + std::to_string(s) + " " + std::to_string(int(e)) + " " + std::to_string(int(u)));
    }
};

TEST(HelpChild, Host) {
    const char* addr = std::getenv("VORLEK_HELP_CHILD");
    if (!addr) GTEST_SKIP() << "the asker's side, started by HelpThroughHome";
    reporter rep;
    rep.out = fdopen(3, "w");
    ASSERT_NE(rep.out, nullptr);
    useAppDir(std::getenv("VORLEK_HELP_DIR"));
    {
        std::lock_guard lk(cfgMu);
        cfg = config{};
        cfg.ID = askerID;
        cfg.Nick = "Mamie";
    }
    serverAddr = addr;
    relayURL.clear();
    certPin = std::getenv("VORLEK_HELP_PIN");
    setPendingInvite(std::getenv("VORLEK_HELP_INVITE"));
    resetAppState();
    shell = {};
    installAppHandlers();
    installHelpHandlers();
    // The request dialog is answered at once; the consent card waits for the
    // parent's "accept".
    shell.inputDialog = [](const std::string&, const std::string&, const std::string&, const std::string&,
                           std::function<void(bool, const std::string&)> done) {
        done(true, "  Mon écran fait des siennes ");
    };
    std::function<void(cardAnswer)> consentAnswer;
    dialogID cards = 0;
    shell.threeWayCard = [&](const std::string& title, const std::string&, const std::string&, const std::string&,
                             const std::string&, bool urgent, std::function<void(cardAnswer)> done) {
        if (title.rfind("Autoriser ", 0) == 0 && urgent) consentAnswer = std::move(done);
        return ++cards;
    };

    // The banner: no window here, a handle all the same (no banner, no session).
    hostShell.openBanner = [](const std::string&) { return uintptr_t(1); };

    synthScreen scr(screenW, screenH);
    paintDesktop(scr.pix.data(), screenW, screenH, 0);
    installScreen(&scr);
    reportingInjector inj(rep);
    setInjector(&inj);

    std::string lastAsk;
    auto hosting = [] { return std::string(hostActive() ? "1" : "0"); };
    auto appMessage = handlers.onMessage;
    handlers.onMessage = [&](const Msg& m) {
        appMessage(m);
        if (m.T == kinds::rcAsk) {
            lastAsk = m.Sess;
            rep.line(std::string("ask busy=") + (rcBusy() ? "1" : "0"));
        } else if (m.T == kinds::rcStart) {
            rep.line("start hosting=" + hosting());
        } else if (m.T == kinds::rcEnd) {
            rep.line("end hosting=" + hosting());
        }
    };
    auto appWelcome = handlers.onWelcome;
    handlers.onWelcome = [&](const Msg& m) {
        appWelcome(m);
        rep.line("ready");
    };
    auto appLost = handlers.rcConnectionLost;
    handlers.rcConnectionLost = [&] {
        appLost();
        rep.line("lost hosting=" + hosting());
    };

    std::atomic<bool> quit{false};
    auto handle = [&](const std::string& cmd) {
        Msg m;
        if (cmd == "help") {
            askHelp();
        } else if (cmd == "accept") {
            // The consent card's "Accepter".
            if (consentAnswer) std::exchange(consentAnswer, {})(cardAnswer::yes);
            rep.line(std::string("accepted busy=") + (rcBusy() ? "1" : "0"));
        } else if (cmd == "accept-unrecorded") {
            // A yes without the local acceptance (as after a reconnection).
            m.T = kinds::helpAnswer;
            m.Sess = lastAsk;
            m.Code = codes::yes;
            sendMsg(m);
        } else if (cmd.rfind("gen ", 0) == 0) {
            std::lock_guard lk(scr.mu);
            paintDesktop(scr.pix.data(), screenW, screenH, std::atoi(cmd.c_str() + 4));
        } else if (cmd == "userstop") {
            hostUserStop();
            rep.line("userstop hosting=" + hosting());
        } else if (cmd == "status") {
            rep.line("status hosting=" + hosting() + " grabs=" + std::to_string(scr.grabCount()));
        } else if (cmd == "quit") {
            quit = true;
        }
    };
    std::thread([&] {
        std::string line;
        char buf[256];
        while (fgets(buf, sizeof buf, stdin)) {
            line = buf;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            ui([&handle, line] { handle(line); });
        }
        ui([&quit] { quit = true; });
    }).detach();

    sessionRun s;
    s.start();
    while (!quit) {
        drainUI();
        std::this_thread::sleep_for(2ms);
    }
    rep.line("bye");
    // Session and capture threads may still be in flight: leave at once.
    std::_Exit(0);
}

// ---- the helper's process ----

using test::pumpUntil;

// The asker's process: commands in, report lines out.
class askerProc {
public:
    ~askerProc() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (in >= 0) close(in);
        if (reader.joinable()) reader.join();
    }
    void start(const std::string& addr, const std::string& pin, const std::string& invite, const fs::path& dir,
               const fs::path& log) {
        int cmd[2], rep[2];
        ASSERT_EQ(pipe(cmd), 0);
        ASSERT_EQ(pipe(rep), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, cmd[0], 0);
        posix_spawn_file_actions_adddup2(&fa, rep[1], 3);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&fa, cmd[1]);
        posix_spawn_file_actions_addclose(&fa, rep[0]);
        std::vector<std::string> env = {"VORLEK_HELP_CHILD=" + addr, "VORLEK_HELP_PIN=" + pin,
                                        "VORLEK_HELP_INVITE=" + invite, "VORLEK_HELP_DIR=" + dir.string()};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "VORLEK_", 7) != 0 && std::strncmp(*e, "LOCALAPPDATA=", 13) != 0)
                envp.push_back(*e);
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string(), filter = "--gtest_filter=HelpChild.Host";
        char* argv[] = {self.data(), filter.data(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(cmd[0]);
        close(rep[1]);
        in = cmd[1];
        reader = std::thread([this, fd = rep[0]] {
            FILE* f = fdopen(fd, "r");
            char buf[512];
            while (fgets(buf, sizeof buf, f)) {
                std::string l = buf;
                if (!l.empty() && l.back() == '\n') l.pop_back();
                std::lock_guard lk(mu);
                lines.push_back(l);
            }
            fclose(f);
        });
    }
    // Sends a command; answers the report mark from which its effects count.
    size_t send(const std::string& c) {
        size_t mark = count();
        std::string l = c + "\n";
        EXPECT_EQ(write(in, l.data(), l.size()), ssize_t(l.size()));
        return mark;
    }
    size_t count() {
        std::lock_guard lk(mu);
        return lines.size();
    }
    // Waits (pumping this side's UI) for the line at or after mark.
    bool saw(const std::string& line, size_t mark) {
        return pumpUntil([&] {
            std::lock_guard lk(mu);
            for (size_t i = mark; i < lines.size(); ++i)
                if (lines[i] == line) return true;
            return false;
        });
    }
    std::vector<std::string> since(size_t mark) {
        std::lock_guard lk(mu);
        return std::vector<std::string>(lines.begin() + long(std::min(mark, lines.size())), lines.end());
    }
    void quit() {
        send("quit");
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    int in = -1;
    std::thread reader;
    std::mutex mu;
    std::vector<std::string> lines;
};

Msg kindMsg(std::string_view t) {
    Msg m;
    m.T = t;
    return m;
}

// Mean error per colour byte of the viewer's frame buffer against a
// picture, inside the changing window (where a stale generation is far off)
// and over the whole frame.
bool viewerShows(const std::vector<uint8_t>& want) {
    std::shared_ptr<viewerS> v;
    {
        std::lock_guard lk(viewMu);
        v = view;
    }
    if (!v) return false;
    std::lock_guard lk(v->mu);
    if (v->w != screenW || v->h != screenH || v->fb.size() != want.size()) return false;
    box b = changeBox(screenW, screenH);
    double inBox = 0, all = 0;
    long nBox = 0, nAll = 0;
    for (int y = 0; y < screenH; ++y)
        for (int x = 0; x < screenW; ++x)
            for (int c = 0; c < 3; ++c) {
                size_t i = (size_t(y) * screenW + x) * 4 + c;
                int d = std::abs(int(v->fb[i]) - int(want[i]));
                all += d, ++nAll;
                if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) inBox += d, ++nBox;
            }
    return inBox / double(nBox) < 12 && all / double(nAll) < 8;
}

TEST(HelpThroughHome, TwoClientsThroughAWholeSession) {
    test::HomeServer home;
    ASSERT_EQ(home.pin.size(), 64u) << home.initOut;
    ASSERT_FALSE(home.invite.empty()) << home.initOut;
    ASSERT_TRUE(home.start()) << home.log();

    fs::path mine = tempDir("vorlek-helper"), theirs = tempDir("vorlek-asker");
    useAppDir(mine);
    unsetenv("VORLEK_SERVER");
    serverAddr = home.addr;
    relayURL.clear();
    certPin = home.pin;
    {
        std::lock_guard lk(cfgMu);
        cfg = config{};
        cfg.ID = helperID;
        cfg.Nick = "Aidant";
    }
    setPendingInvite(home.invite);
    resetAppState();
    shell = {};
    installAppHandlers();
    installHelpHandlers();
    struct alert {
        std::string body;
        std::function<void(bool)> done;
    };
    std::vector<alert> alerts;  // help alerts ("Demande d'aide") on this side
    shell.choiceCard = [&](const std::string& title, const std::string& body, const std::string&,
                           const std::string&, bool, std::function<void(bool)> done) {
        if (title == "Demande d'aide") alerts.push_back({body, std::move(done)});
        return dialogID(alerts.size());
    };
    std::vector<Msg> got;  // every message that reached the app, in order
    auto appMessage = handlers.onMessage;
    handlers.onMessage = [&](const Msg& m) {
        got.push_back(m);
        appMessage(m);
    };

    sessionRun me;
    me.start();
    // On any early exit the server goes first, so that the session ends and
    // its thread can be joined.
    struct stopFirst {
        test::HomeServer& h;
        ~stopFirst() { h.stop(); }
    } stopHome{home};
    ASSERT_TRUE(pumpUntil([] { return online; }));

    // An invitation for the asker's PC.
    ASSERT_TRUE(sendMsg(kindMsg(kinds::invite)));
    std::string code;
    ASSERT_TRUE(pumpUntil([&] {
        for (const Msg& m : got)
            if (m.T == kinds::inviteOk) code = m.Code;
        return !code.empty();
    }));
    askerProc asker;
    ASSERT_NO_FATAL_FAILURE(asker.start(home.addr, home.pin, code, theirs, theirs / "child.log"));
    ASSERT_TRUE(asker.saw("ready", 0));

    // The asker asks from its dialog; the helper's alert card appears and
    // "Je l'aide" offers; the asker's consent card opens.
    auto request = [&] {
        const size_t before = alerts.size();
        asker.send("help");
        ASSERT_TRUE(pumpUntil([&] { return alerts.size() > before; }));
        EXPECT_EQ(alerts.back().body, "Mamie a besoin d'aide.\n« Mon écran fait des siennes »");
        size_t mark = asker.count();
        alerts.back().done(true);
        EXPECT_TRUE(asker.saw("ask busy=1", mark));  // the open consent card counts as help in progress
    };
    auto viewing = [] { return viewerActive(); };
    auto endFromViewer = [&] {
        std::shared_ptr<viewerS> v;
        {
            std::lock_guard lk(viewMu);
            v = view;
        }
        ASSERT_TRUE(v);
        viewerEnd(*v);  // "Terminer"
    };
    auto input = [](std::function<void(Msg&)> f) {
        Msg m;
        f(m);
        std::lock_guard lk(viewMu);
        ASSERT_TRUE(view);
        view->input(m);
    };

    // 1. A yes without the local acceptance: the server starts the session,
    // the asker's PC hosts nothing and sends no frame.
    request();
    size_t mark = asker.send("accept-unrecorded");
    ASSERT_TRUE(asker.saw("start hosting=0", mark));
    ASSERT_TRUE(pumpUntil(viewing));
    mark = asker.send("status");
    ASSERT_TRUE(asker.saw("status hosting=0 grabs=0", mark));
    pumpUntil([] { return false; }, 1s);  // time for a frame that must not come
    {
        std::lock_guard lk(viewMu);
        ASSERT_TRUE(view);
        std::lock_guard fl(view->mu);
        EXPECT_FALSE(view->got);
    }
    mark = asker.count();
    endFromViewer();
    ASSERT_TRUE(asker.saw("end hosting=0", mark));

    // 2. Accepted: the screen streams and follows every change, input
    // arrives, and the asker's stop ends both sides.
    request();
    mark = asker.send("accept");
    ASSERT_TRUE(asker.saw("accepted busy=0", mark));
    ASSERT_TRUE(asker.saw("start hosting=1", mark));
    ASSERT_TRUE(pumpUntil(viewing));
    std::vector<uint8_t> want(size_t(screenW) * screenH * 4);
    for (int gen : {0, 1, 2, 3}) {
        asker.send("gen " + std::to_string(gen));
        paintDesktop(want.data(), screenW, screenH, gen);
        ASSERT_TRUE(pumpUntil([&] { return viewerShows(want); })) << "generation " << gen;
    }
    mark = asker.count();
    input([](Msg& m) { m.Kind = "key", m.Scan = 0x2A; });
    input([](Msg& m) { m.Kind = "move", m.X = 1000, m.Y = 2000; });
    input([](Msg& m) { m.Kind = "down", m.X = 10, m.Y = 70000; });
    input([](Msg& m) { m.Kind = "combo", m.Combo = "win"; });
    ASSERT_TRUE(asker.saw("inj key 42 0 0", mark));
    ASSERT_TRUE(asker.saw("inj mouse 49153 1000 2000 0", mark));
    ASSERT_TRUE(asker.saw("inj mouse 49155 10 65535 0", mark));
    ASSERT_TRUE(asker.saw("inj key 91 1 1", mark));
    mark = asker.send("userstop");
    ASSERT_TRUE(asker.saw("userstop hosting=0", mark));
    EXPECT_TRUE(asker.saw("inj key 42 0 1", mark));     // held Shift released
    EXPECT_TRUE(asker.saw("inj mouse 4 0 0 0", mark));  // then the left button
    ASSERT_TRUE(pumpUntil([&] { return !viewing(); }));

    // 3. The helper's "Terminer" stops the hosting side.
    request();
    mark = asker.send("accept");
    ASSERT_TRUE(asker.saw("start hosting=1", mark));
    ASSERT_TRUE(pumpUntil(viewing));
    ASSERT_TRUE(pumpUntil([&] { return viewerShows(want); }));
    mark = asker.count();
    endFromViewer();
    ASSERT_TRUE(asker.saw("end hosting=0", mark));

    // 4. A key held when the asker's connection drops is released.
    request();
    mark = asker.send("accept");
    ASSERT_TRUE(asker.saw("start hosting=1", mark));
    ASSERT_TRUE(pumpUntil(viewing));
    mark = asker.count();
    input([](Msg& m) { m.Kind = "key", m.Scan = 0x1D, m.Ext = true; });
    ASSERT_TRUE(asker.saw("inj key 29 1 0", mark));
    mark = asker.count();
    home.stop();
    ASSERT_TRUE(asker.saw("lost hosting=0", mark));
    EXPECT_TRUE(asker.saw("inj key 29 1 1", mark));
    ASSERT_TRUE(pumpUntil([&] { return !viewing() && me.done.load(); }));
    for (const std::string& l : asker.since(mark))
        EXPECT_TRUE(l.rfind("inj ", 0) != 0 || l == "inj key 29 1 1") << l;  // nothing else injected

    asker.quit();
    drainUI();
    handlers = netHandlers{};
    std::error_code ec;
    fs::remove_all(mine, ec);
    fs::remove_all(theirs, ec);
}

}  // namespace
}  // namespace vorlek::testing
