#include "client/host.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "client/app.h"
#include "client/banner.h"
#include "client/help.h"
#include "client/capturer.h"
#include "client/injector.h"
#include "client/net.h"
#include "client/rcframe.h"
#include "client/rctrace.h"
#include "client/shell.h"
#include "client/viewer.h"
#include "proto/catalog.h"

namespace vorlek {

using namespace std::chrono_literals;

hostEffects hostShell;
std::shared_ptr<hostS> host;
std::mutex hostMu;

namespace {

struct steadyTimer : hostTimer {
    Clock::time_point now() override { return Clock::now(); }
    bool waitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Clock::time_point until,
                   const std::function<bool()>& pred) override {
        return cv.wait_until(lk, until, pred);
    }
};
steadyTimer realClock;
std::atomic<hostTimer*> curTimer{&realClock};

std::mutex taskMu;
std::condition_variable taskCv;
int tasks = 0;

bool threadStart(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
std::mutex starterMu;
taskStarter starter = threadStart;

void taskEnded() {
    // Notified under the lock: once a waiter sees zero, the ending thread
    // touches nothing shared any more.
    std::lock_guard lk(taskMu);
    --tasks;
    taskCv.notify_all();
}

constexpr size_t ackCap = 8;
constexpr int maxPictureW = 2560;

// Mouse flags of the injected events.
constexpr uint32_t mouseMoveAbs = 0xC001;  // MOVE | VIRTUALDESK | ABSOLUTE
constexpr uint32_t mouseWheel = 0x0800;
struct buttonFlags {
    uint32_t down, up;
};
constexpr buttonFlags buttonTable[] = {{0x0002, 0x0004}, {0x0008, 0x0010}, {0x0020, 0x0040}};

const std::vector<uint32_t>* comboKeys(std::string_view c) {
    static const std::vector<uint32_t> win{0x15B}, altTab{0x38, 0x0F}, taskmgr{0x1D, 0x2A, 0x01};
    if (c == combos::win) return &win;
    if (c == combos::altTab) return &altTab;
    if (c == combos::taskmgr) return &taskmgr;
    return nullptr;
}

int32_t clampNorm(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, 65535)); }

void scanOf(uint32_t code, bool up) { sendScan(uint16_t(code & 0xFF), (code & 0x100) != 0, up); }

}  // namespace

void setHostTimer(hostTimer* t) { curTimer.store(t ? t : &realClock); }

void setTaskStarter(taskStarter s) {
    std::lock_guard lk(starterMu);
    starter = s ? std::move(s) : taskStarter(threadStart);
}

hostS::hostS(std::string s, std::string p, hostTimer* t) : sess(std::move(s)), peer(std::move(p)), timer_(t) {}

bool hostS::offerAck(int64_t fid) {
    {
        std::lock_guard lk(qmu_);
        if (ack_.size() >= ackCap) return false;
        ack_.push_back(fid);
    }
    qcv_.notify_all();
    return true;
}

bool hostS::offerFull() {
    std::lock_guard lk(qmu_);
    if (full_) return false;
    full_ = true;
    return true;
}

void hostS::closeStop() {
    {
        std::lock_guard lk(qmu_);
        stop_ = true;
    }
    qcv_.notify_all();
}

bool hostS::stopped() {
    std::lock_guard lk(qmu_);
    return stop_;
}

bool hostS::sleepStop(Clock::duration d) {
    std::unique_lock lk(qmu_);
    return timer_->waitUntil(lk, qcv_, timer_->now() + d, [this] { return stop_; });
}

void hostS::note(const std::string& text) {
    Msg m;
    m.T = kinds::rcNote;
    m.Sess = sess;
    m.Text = text;
    sendMsg(m);
}

void hostS::run() {
    std::unique_ptr<capturer> cap = newCapturer(maxPictureW);
    if (!cap) {
        note(noteNoCapture);
        return;
    }
    struct freer {
        capturer& c;
        ~freer() { c.free(); }
    } freeOnExit{*cap};

    const int w = cap->w, h = cap->h;
    const size_t size = size_t(w) * size_t(h) * 4;
    Bytes prev(size, 0);
    bool full = true, blind = false;
    int64_t fid = 0;
    for (;;) {
        {
            std::lock_guard lk(qmu_);
            if (stop_) return;
            if (full_) {
                full_ = false;
                full = true;
            }
        }
        const Clock::time_point t0 = timer_->now();
        if (!cap->grab(true)) {
            if (!blind) note(noteBlind);
            sleepStop(scaled(500ms));
            blind = true;
            continue;
        }
        if (blind) {
            note("");
            full = true;
        }
        std::vector<pixRect> rects = dirtyRects(cap->pix, prev.data(), w, h, full);
        if (rects.empty()) {
            sleepStop(scaled(40ms));
            blind = false;
            continue;
        }
        Bytes body = encodeRects(cap->pix, w, rects);
        if (body.empty()) {  // the encoder failed: never send an empty frame
            sleepStop(scaled(300ms));
            blind = false;
            full = true;
            continue;
        }
        std::memcpy(prev.data(), cap->pix, size);
        ++fid;
        Msg m;
        m.T = kinds::rcFrame;
        m.Sess = sess;
        m.FrameID = fid;
        m.W = w;
        m.H = h;
        if (rcTrace.sent) rcTrace.sent(fid, timer_->now() - t0);
        if (!sendMsg(m, std::move(body))) {
            sleepStop(scaled(300ms));
            blind = false;
            full = true;
            continue;
        }
        // One frame in flight: wait for its acknowledgement, older ids are
        // taken and ignored.
        bool acked = false;
        {
            std::unique_lock lk(qmu_);
            const Clock::time_point deadline = timer_->now() + scaled(3s);
            while (!acked) {
                if (!timer_->waitUntil(lk, qcv_, deadline, [this] { return stop_ || !ack_.empty(); })) break;
                if (stop_) return;
                acked = ack_.front() >= fid;
                ack_.pop_front();
            }
            if (stop_) return;
        }
        // Three seconds without a word from the helper: a viewer that went
        // silent must not leave keys or buttons held here.
        if (!acked) {
            std::lock_guard lk(hostMu);
            releaseAll();
        }
        const Clock::duration spent = timer_->now() - t0;
        if (spent < scaled(66ms)) sleepStop(scaled(66ms) - spent);
        blind = false;
        full = !acked;
    }
}

void hostS::releaseAll() {
    for (auto& [code, held] : keys)
        if (held) scanOf(code, true);
    keys.clear();
    for (auto& [b, held] : buttons)
        if (held && b >= 0 && b < 3) sendMouse(buttonTable[b].up, 0, 0, 0);
    buttons.clear();
}

bool hostActive() {
    std::lock_guard lk(hostMu);
    return host != nullptr;
}

bool rcBusy() { return hostActive() || viewerActive() || consent != 0; }

void hostStart(const std::string& sess, const std::string& peer) {
    // Nothing accepted means nothing starts, even for an empty "sess".
    if (acceptedSess.empty() || sess != acceptedSess) return;
    acceptedSess.clear();
    std::shared_ptr<hostS> s;
    {
        std::lock_guard lk(hostMu);
        if (host) return;
        s = std::make_shared<hostS>(sess, peer, curTimer.load());
        host = s;
    }
    bannerText = peer + " contrôle ton écran";
    if (hostShell.openBanner) s->banner = hostShell.openBanner(bannerText);
    if (!s->banner) {
        // The consent card promised a red banner for the whole session: no
        // banner, no session.
        hostUserStop();
        shellCall(shell.setNotice, std::string(noticeNoBanner));
        return;
    }
    shellCall(shell.trayRefresh);
    {
        std::lock_guard lk(taskMu);
        ++tasks;
    }
    taskStarter start;
    {
        std::lock_guard lk(starterMu);
        start = starter;
    }
    if (start([s]() mutable {
            s->run();
            s.reset();
            taskEnded();
        }))
        return;
    // No task, no session: end it on both sides rather than leave the banner
    // up for a session that streams nothing.
    taskEnded();
    hostUserStop();
    shellCall(shell.trayRefresh);
    shellCall(shell.setNotice, std::string("Aide à distance : ") + noteNoCapture);
}

void hostBannerGone(uintptr_t banner) {
    std::shared_ptr<hostS> s;
    {
        std::lock_guard lk(hostMu);
        s = host;
    }
    if (!s || !banner || s->banner != banner) return;
    s->banner = 0;  // already being destroyed
    hostUserStop();
    shellCall(shell.trayRefresh);
}

void hostStop() {
    std::shared_ptr<hostS> s;
    {
        std::lock_guard lk(hostMu);
        s = std::move(host);
        host.reset();
        if (s) s->releaseAll();
    }
    if (!s) return;
    s->closeStop();
    if (s->banner && hostShell.closeBanner) hostShell.closeBanner(s->banner);
}

void hostUserStop() {
    std::shared_ptr<hostS> s;
    {
        std::lock_guard lk(hostMu);
        s = host;
    }
    if (!s) return;
    Msg m;
    m.T = kinds::rcEnd;
    m.Sess = s->sess;
    sendMsg(m);
    hostStop();
}

void hostAck(const Msg& m) {
    std::shared_ptr<hostS> s;
    {
        std::lock_guard lk(hostMu);
        s = host;
    }
    if (!s || m.Sess != s->sess) return;
    if (m.Full) s->offerFull();
    s->offerAck(m.FrameID);
}

void hostInput(const Msg& m) {
    std::lock_guard lk(hostMu);
    if (!host || m.Sess != host->sess) return;
    hostS& s = *host;
    const int32_t x = clampNorm(m.X), y = clampNorm(m.Y);
    const std::string& k = m.Kind;
    if (k == inputKinds::move) {
        sendMouse(mouseMoveAbs, x, y, 0);
    } else if (k == inputKinds::down || k == inputKinds::up) {
        if (m.Button < 0 || m.Button > 2) return;
        const bool down = k == inputKinds::down;
        const buttonFlags& f = buttonTable[m.Button];
        s.buttons[int(m.Button)] = down;
        sendMouse((down ? f.down : f.up) | mouseMoveAbs, x, y, 0);
    } else if (k == inputKinds::wheel) {
        sendMouse(mouseWheel, 0, 0, int32_t(std::clamp<int64_t>(m.Delta, INT32_MIN, INT32_MAX)));
    } else if (k == inputKinds::key) {
        if (m.Scan < 1 || m.Scan > 255) return;
        s.keys[uint32_t(m.Scan) | (m.Ext ? 0x100u : 0u)] = !m.Up;
        sendScan(uint16_t(m.Scan), m.Ext, m.Up);
    } else if (k == inputKinds::combo) {
        if (const auto* keys = comboKeys(m.Combo)) sendCombo(*keys);
    } else if (k == inputKinds::release) {
        s.releaseAll();
    }
}

void sendCombo(const std::vector<uint32_t>& codes) {
    for (uint32_t c : codes) scanOf(c, false);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) scanOf(*it, true);
}

void installHelpHandlers() {
    handlers.hostAck = hostAck;
    handlers.hostInput = hostInput;
    handlers.viewerFrame = viewerFrame;
    handlers.rcBusy = rcBusy;
    handlers.viewerNote = viewerNote;
    shell.hostStart = hostStart;
    shell.hostStop = hostStop;
    shell.viewerOpen = viewerOpen;
    shell.viewerClose = viewerClose;
}

bool hostWaitTasks(std::chrono::milliseconds timeout) {
    std::unique_lock lk(taskMu);
    return taskCv.wait_for(lk, timeout, [] { return tasks == 0; });
}

}  // namespace vorlek
