#include "client/host.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "client/app.h"
#include "client/banner.h"
#include "client/capturer.h"
#include "client/config.h"
#include "client/help.h"
#include "client/marker.h"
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

}  // namespace

void setHostTimer(hostTimer* t) { curTimer.store(t ? t : &realClock); }

void setTaskStarter(taskStarter s) {
    std::lock_guard lk(starterMu);
    starter = s ? std::move(s) : taskStarter(threadStart);
}

hostS::hostS(std::string s, std::string p, hostTimer* t, std::string me)
    : sess(std::move(s)), peer(std::move(p)), self(std::move(me)), timer_(t) {}

Clock::time_point hostS::now() { return timer_ ? timer_->now() : Clock::now(); }

std::string noteText(const noteState& s, const std::string& self, Clock::time_point now) {
    if (s.noCapture) return noteNoCapture;
    if (s.blind) return noteBlind;
    if (s.ownWindowsTold && now < s.ownWindowsUntil) return noteOwnWindows(self);
    if (s.paused) return s.watchOnly ? noteWatchOnly(self) : notePaused(self);
    return {};
}

void hostS::notes(const std::function<void(noteState&)>& change) {
    std::lock_guard lk(nmu_);
    if (change) change(ns_);
    std::string text = noteText(ns_, self, now());
    if (text == sentText_ && ns_.paused == sentPaused_) return;
    sentText_ = text;
    sentPaused_ = ns_.paused;
    Msg m;
    m.T = kinds::rcNote;
    m.Sess = sess;
    m.Text = std::move(text);
    if (ns_.paused) m.Code = noteCodes::pause;
    sendMsg(m);
}

void hostS::tellOwnWindows() {
    notes([this](noteState& n) {
        if (n.ownWindowsTold) return;
        n.ownWindowsTold = true;
        n.ownWindowsUntil = now() + scaled(ownWindowsNoteFor);
    });
}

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

void hostS::run() {
    std::unique_ptr<capturer> cap = newCapturer(maxPictureW);
    if (!cap) {
        notes([](noteState& n) { n.noCapture = true; });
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
            // Once per blind spell: the state sends only what changed.
            notes([](noteState& n) { n.blind = true; });
            sleepStop(scaled(500ms));
            blind = true;
            continue;
        }
        if (blind) {
            notes([](noteState& n) { n.blind = false; });
            full = true;
        } else {
            notes({});  // a word that ran its time is taken down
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

bool hostActive() {
    std::lock_guard lk(hostMu);
    return host != nullptr;
}

bool rcBusy() { return hostActive() || viewerActive() || consent != 0; }

void hostStart(const std::string& sess, const std::string& peer) {
    // Nothing accepted means nothing starts, even for an empty "sess".
    if (acceptedSess.empty() || sess != acceptedSess) return;
    acceptedSess.clear();
    const bool watchOnly = acceptedPaused;
    std::string self;
    {
        std::lock_guard lk(cfgMu);
        self = cfg.Nick;
    }
    std::shared_ptr<hostS> s;
    {
        std::lock_guard lk(hostMu);
        if (host) return;
        s = std::make_shared<hostS>(sess, peer, curTimer.load(), self);
        s->paused = watchOnly;
        host = s;
    }
    bannerPaused = watchOnly;
    bannerText = bannerLine(peer, watchOnly);
    if (hostShell.openBanner) s->banner = hostShell.openBanner(bannerText);
    if (!s->banner) {
        // The consent card promised a red banner for the whole session: no
        // banner, no session.
        hostUserStop();
        shellCall(shell.setNotice, std::string(noticeNoBanner));
        return;
    }
    if (hostShell.openMarker) {
        const uintptr_t marker = hostShell.openMarker(peer, nickColorOf(peer));
        bool current;
        {
            std::lock_guard lk(hostMu);
            current = host == s;
            if (current) s->marker = marker;
        }
        // A session already stopped would never close it.
        if (!current && marker && hostShell.closeMarker) hostShell.closeMarker(marker);
    }
    if (watchOnly) s->notes([](noteState& n) { n.paused = n.watchOnly = true; });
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
    uintptr_t marker = 0;
    {
        std::lock_guard lk(hostMu);
        s = std::move(host);
        host.reset();
        if (s) {
            s->releaseAll();
            marker = std::exchange(s->marker, 0);
        }
    }
    if (!s) return;
    s->closeStop();
    if (marker && hostShell.closeMarker) hostShell.closeMarker(marker);
    if (s->banner && hostShell.closeBanner) hostShell.closeBanner(s->banner);
}

void hostSetPaused(bool on) {
    std::shared_ptr<hostS> s;
    {
        std::lock_guard lk(hostMu);
        if (!host || host->paused == on) return;
        s = host;
        s->paused = on;
        // Taking control back frees at once whatever the helper held.
        if (on) s->releaseAll();
        // Under hostMu: no move of the helper's can show the marker after this.
        else if (s->marker && hostShell.pointMarker) hostShell.pointMarker(s->marker, markerEvent::hide, 0, 0);
    }
    s->notes([on](noteState& n) {
        n.paused = on;
        n.watchOnly = false;
    });
    bannerPaused = on;
    bannerText = bannerLine(s->peer, on);
    if (s->banner && hostShell.repaintBanner) hostShell.repaintBanner(s->banner);
}

bool hostPaused() {
    std::lock_guard lk(hostMu);
    return host && host->paused;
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
