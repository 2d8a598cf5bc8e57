#include "client/update.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "client/app.h"
#include "client/config.h"
#include "client/help.h"
#include "client/install.h"
#include "client/net.h"
#include "client/shell.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"
#include "settings.h"

namespace vorlek {

std::string updateKey = build::updateKey;
std::chrono::milliseconds updateIdleWait = std::chrono::minutes(2);

std::function<void(std::function<void()> loop)> updateWaiterStarter = [](std::function<void()> loop) {
    std::thread(std::move(loop)).detach();
};

namespace {

// idle → asked ("get_update" sent) → waiting (".new" written) → ending (the
// new program started); any failure goes back to idle.
enum class stage { idle, asked, waiting, ending };
std::atomic<stage> phase{stage::idle};
std::atomic<int64_t> asked{0};  // the number asked for

// The build written as ".new" until it is swapped in; set on the network
// thread, taken on the UI thread.
struct waitingBuild {
    int64_t offered = 0;
    std::string sig;
};
std::mutex waitMu;
std::optional<waitingBuild> waiting;
std::atomic<bool> checkQueued{false};

Clock::time_point lastUse = Clock::now();  // the idle wait starts with the process

bool busy() { return handlers.rcBusy && handlers.rcBusy(); }

int64_t fetched() {
    std::lock_guard lk(cfgMu);
    return cfg.Upd;
}

void recordFetched(int64_t number) { setConfig(&config::Upd, number); }

// Every second while a build waits, the UI thread looks whether it may go
// in. One thread for the life of the process: threads started and ended per
// task have corrupted the heap under Wine.
void startWaiter() {
    static std::once_flag once;
    std::call_once(once, [] {
        updateWaiterStarter([] {
            for (;;) {
                try {
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    if (phase.load() != stage::waiting || checkQueued.exchange(true)) continue;
                    ui([] {
                        checkQueued = false;
                        installWaitingUpdate();
                    });
                } catch (...) {
                    checkQueued = false;
                }
            }
        });
    });
}

// Renames the waiting ".new" into place and starts it; false, with the
// previous program back in place, when any step fails.
bool swapIn(installSys& sys, const waitingBuild& b, bool shown) {
    const std::string exe = installedExe(), fresh = exe + ".new", old = exe + ".old";
    std::string sigBefore;
    {
        std::lock_guard lk(cfgMu);
        sigBefore = cfg.UpdSig;
    }
    const int64_t fetchedBefore = fetched();
    // Before anything moves, so that a start after a power cut knows which build to expect.
    recordUpdateSig(b.sig);
    auto undo = [&] {
        sys.remove(fresh);
        recordUpdateSig(sigBefore);
        recordFetched(fetchedBefore);
    };
    sys.remove(old);
    if (sys.rename(exe, old)) {
        undo();
        return false;
    }
    if (sys.rename(fresh, exe)) {
        sys.rename(old, exe);
        undo();
        return false;
    }
    // Before the new program reads the configuration: it never asks for this number again.
    recordFetched(b.offered);
    if (sys.startProgram(exe, {"--after-update", shown ? "--show" : "--tray"})) {
        sys.remove(exe);
        sys.rename(old, exe);
        undo();
        return false;
    }
    return true;
}

}  // namespace

void maybeUpdate(int64_t latest, const std::string& sig) {
    if (versionNumber(version) >= latest || latest <= fetched() || sig.empty() || updateKey.empty() ||
        phase.load() != stage::idle || busy())
        return;
    phase = stage::asked;
    asked = latest;
    Msg m;
    m.T = std::string(kinds::getUpdate);
    sendMsg(m);
}

bool updatePending() { return phase.load() != stage::idle; }

void resetUpdateState() {
    phase = stage::idle;
    asked = 0;
    std::lock_guard lk(waitMu);
    waiting.reset();
}

void applyUpdate(const Msg& m, Bytes body) {
    installSys* sys = installPlatform();
    // A build nobody asked for is never installed, however well signed.
    if (!sys || phase.load() != stage::asked) return;
    // Every way out but a written build clears the request, so that the next "welcome" may offer it again.
    struct stopGuard {
        bool done = false;
        ~stopGuard() {
            if (!done) phase = stage::idle;
        }
    } stop;
    if (!ed25519VerifyHex(updateKey, m.Sig, body.data(), body.size())) return;
    if (busy()) return;
    // Installing a build that is not newer would restart into a program that asks for it again, forever.
    auto own = buildVersion(body.data(), body.size());
    if (!own || *own <= versionNumber(version)) {
        recordFetched(asked.load());
        return;
    }
    if (sys->writeFile(installedExe() + ".new", body)) return;
    {
        std::lock_guard lk(waitMu);
        waiting = waitingBuild{asked.load(), m.Sig};
    }
    stop.done = true;
    phase = stage::waiting;
    startWaiter();
}

bool quietForUpdate(const quietFacts& f, Clock::duration idle) {
    return !f.text && !f.dialogOrMenu && !f.help && f.sinceUse >= idle && f.sinceHelp >= idle;
}

quietFacts currentQuietFacts(Clock::time_point at) {
    quietFacts f;
    f.text = composerHoldsText();
    f.dialogOrMenu = shellCall(shell.dialogOrMenuOpen);
    f.help = busy();
    f.sinceUse = at - lastUse;
    f.sinceHelp = at - lastHelpTalk;
    return f;
}

void noteWindowUse() { lastUse = Clock::now(); }

void installWaitingUpdate() {
    installSys* sys = installPlatform();
    if (!sys || phase.load() != stage::waiting) return;
    if (!quietForUpdate(currentQuietFacts(Clock::now()), updateIdleWait)) return;
    waitingBuild b;
    {
        std::lock_guard lk(waitMu);
        if (!waiting) return;
        b = *waiting;
        waiting.reset();
    }
    if (!swapIn(*sys, b, shellCall(shell.isVisible))) {
        phase = stage::idle;
        return;
    }
    phase = stage::ending;
    sys->quitApp();
}

void repairSwap() {
    installSys* sys = installPlatform();
    if (!sys) return;
    const std::string exe = installedExe(), fresh = exe + ".new", old = exe + ".old", self = sys->selfPath();
    std::string sig;
    {
        std::lock_guard lk(cfgMu);
        sig = cfg.UpdSig;
    }
    auto signedBuild = [&](const std::string& path) {
        Bytes data;
        return !sig.empty() && !sys->readFile(path, data) &&
               ed25519VerifyHex(updateKey, sig, data.data(), data.size());
    };
    if (!sys->exists(exe)) {
        // Cut between the two renames: the flushed ".new" is whole when its signature holds.
        if (sys->exists(fresh) && signedBuild(fresh)) sys->rename(fresh, exe);
        else if (sys->exists(old)) sys->rename(old, exe);
    } else if (!self.empty() && !samePath(self, exe) && sys->exists(old) && !sig.empty() && !signedBuild(exe)) {
        // The program that runs is itself whole; any other "Vorlek.exe" must be the build expected.
        sys->rename(old, exe);
    }
    // Written but never swapped in: the next "welcome" offers it again.
    if (sys->exists(fresh)) sys->remove(fresh);
}

}  // namespace vorlek
