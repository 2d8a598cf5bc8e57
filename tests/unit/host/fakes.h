#pragma once
// Fakes for remote-help tests and benchmarks: a synthetic screen, a
// recording injector, a manual clock for the capture task, and the frames
// handed to the session.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/capturer.h"
#include "client/host.h"
#include "client/injector.h"
#include "client/net.h"

namespace vorlek::testing {

// A screen held in memory. grab() answers what the test scripted (true
// unless told otherwise) and counts calls; paint() changes pixels.
struct synthScreen {
    int w, h;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint8_t> pix;
    bool readable = true;
    int grabs = 0, frees = 0;
    std::function<void(std::vector<uint8_t>&, int grab)> onGrab;  // changes the screen per grab

    synthScreen(int w_, int h_) : w(w_), h(h_), pix(size_t(w_) * h_ * 4, 0x10) {}

    void fill(int x0, int y0, int x1, int y1, uint8_t b, uint8_t g, uint8_t r) {
        std::lock_guard lk(mu);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &pix[(size_t(y) * w + x) * 4];
                p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
            }
    }
    void setReadable(bool on) {
        std::lock_guard lk(mu);
        readable = on;
    }
    int grabCount() {
        std::lock_guard lk(mu);
        return grabs;
    }
    bool waitFreed(std::chrono::milliseconds t = std::chrono::seconds(20)) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, t, [&] { return frees > 0; });
    }
    std::vector<uint8_t> snapshot() {
        std::lock_guard lk(mu);
        return pix;
    }
};

// The capturer over a synthScreen: grab copies the screen into its own
// buffer, as a screen copy would.
struct synthCapturer : capturer {
    synthScreen& s;
    std::vector<uint8_t> buf;
    explicit synthCapturer(synthScreen& scr) : s(scr), buf(size_t(scr.w) * scr.h * 4) {
        sw = w = scr.w;
        sh = h = scr.h;
        pix = buf.data();
    }
    bool grab(bool) override {
        std::lock_guard lk(s.mu);
        ++s.grabs;
        if (s.onGrab) s.onGrab(s.pix, s.grabs);
        if (!s.readable) return false;
        buf = s.pix;
        pix = buf.data();
        return true;
    }
    void free() override {
        {
            std::lock_guard lk(s.mu);
            if (!pix) return;
            ++s.frees;
            pix = nullptr;
        }
        s.cv.notify_all();
    }
};

inline void installScreen(synthScreen* s) {
    if (!s) {
        setCapturerFactory(nullptr);
        return;
    }
    setCapturerFactory([s](int) -> std::unique_ptr<capturer> { return std::make_unique<synthCapturer>(*s); });
}

struct injected {
    bool key;  // key event, else mouse
    uint32_t flags = 0;
    int32_t x = 0, y = 0, data = 0;
    uint16_t scan = 0;
    bool ext = false, up = false;
    bool operator==(const injected&) const = default;
};
inline injected mouseEv(uint32_t f, int32_t x, int32_t y, int32_t d = 0) { return {false, f, x, y, d}; }
inline injected keyEv(uint16_t s, bool e, bool u) { return {true, 0, 0, 0, 0, s, e, u}; }

struct recInjector : injector {
    std::mutex mu;
    std::vector<injected> evs;
    void sendMouse(uint32_t f, int32_t x, int32_t y, int32_t d) override {
        std::lock_guard lk(mu);
        evs.push_back(mouseEv(f, x, y, d));
    }
    void sendScan(uint16_t s, bool e, bool u) override {
        std::lock_guard lk(mu);
        evs.push_back(keyEv(s, e, u));
    }
    std::vector<injected> take() {
        std::lock_guard lk(mu);
        return std::exchange(evs, {});
    }
};

// An "rc_input" of session "s1", its fields set by f.
inline Msg in(std::string kind, std::function<void(Msg&)> f = {}) {
    Msg m;
    m.T = "rc_input";
    m.Sess = "s1";
    m.Kind = std::move(kind);
    if (f) f(m);
    return m;
}

// A clock that moves only when the test advances it. The capture task
// blocks in waitUntil; settle() runs a step and returns once the task is
// blocked again, so every observation is made with the task at rest.
struct manualTimer : hostTimer {
    std::mutex mu;  // guards sleepers
    std::atomic<Clock::rep> t{std::chrono::duration_cast<Clock::duration>(std::chrono::hours(1)).count()};
    struct sleeper {
        std::mutex* m;
        std::condition_variable* cv;
    };
    std::vector<sleeper> sleepers;
    std::atomic<int> parked{0};
    std::atomic<long> parks{0};

    Clock::time_point now() override { return Clock::time_point(Clock::duration(t.load())); }
    bool waitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Clock::time_point until,
                   const std::function<bool()>& pred) override {
        // Registration takes mu without lk held: the only nesting is mu
        // before a sleeper's mutex (in advance).
        lk.unlock();
        {
            std::lock_guard g(mu);
            sleepers.push_back({lk.mutex(), &cv});
        }
        lk.lock();
        while (!pred() && now() < until) {
            ++parked;
            ++parks;
            cv.wait(lk);
            --parked;
        }
        bool ok = pred();
        lk.unlock();
        {
            std::lock_guard g(mu);
            for (size_t i = 0; i < sleepers.size(); ++i)
                if (sleepers[i].cv == &cv) {
                    sleepers.erase(sleepers.begin() + long(i));
                    break;
                }
        }
        lk.lock();
        return ok;
    }
    void advance(Clock::duration d) {
        std::lock_guard g(mu);
        t += d.count();
        for (auto& s : sleepers) {
            std::lock_guard sl(*s.m);
            s.cv->notify_all();
        }
    }
    // Runs step, then waits (real time, generous) until the task has parked
    // again after it. False when it did not.
    bool settle(const std::function<void()>& step = {}) {
        long n = parks.load();
        if (step) step();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (parks.load() > n && parked.load() > 0) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
};

// Every frame the session was given to send, in order; the queue is left empty.
inline std::vector<outFrame> drainOut() {
    std::vector<outFrame> out;
    outFrame f;
    while (popOut(f)) out.push_back(std::move(f));
    return out;
}

}  // namespace vorlek::testing

namespace vorlek::testing {

// A desktop-like picture: a soft gradient, flat windows with lines of
// "text". Deterministic; gen changes the text of the window that covers
// about 10 % of the screen (changeBox), so consecutive generations differ
// there only.
struct box {
    int x0, y0, x1, y1;
};
inline box changeBox(int w, int h) {
    // 10 % of the area: a third of the width by 30 % of the height.
    return {w / 10, h / 5, w / 10 + w / 3, h / 5 + h * 3 / 10};
}
namespace detail {
inline void put(uint8_t* pix, int w, int x, int y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = pix + (size_t(y) * w + x) * 4;
    p[0] = b, p[1] = g, p[2] = r, p[3] = 0xFF;
}
inline void window(uint8_t* pix, int w, box b, uint32_t seed) {
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) put(pix, w, x, y, 245, 245, 245);
    for (int y = b.y0; y < std::min(b.y1, b.y0 + 24); ++y)
        for (int x = b.x0; x < b.x1; ++x) put(pix, w, x, y, 200, 120, 40);
    uint32_t s = seed * 2654435761u + 1;
    for (int ty = b.y0 + 32; ty + 10 < b.y1; ty += 18)
        for (int tx = b.x0 + 8; tx + 8 < b.x1;) {
            s = s * 1664525u + 1013904223u;
            int len = 4 + int(s >> 28) * 3;
            if ((s >> 20 & 7) != 0)
                for (int y = ty; y < ty + 10; ++y)
                    for (int x = tx; x < std::min(b.x1 - 8, tx + len); ++x)
                        if (((x * 7 + y * 3 + int(s >> 8)) & 3) != 0) put(pix, w, x, y, 30, 30, 30);
            tx += len + 5;
        }
}
}  // namespace detail

// Repaints only the changing window for generation gen.
inline void paintChange(uint8_t* pix, int w, int h, int gen) {
    detail::window(pix, w, changeBox(w, h), 1000 + uint32_t(gen));
}

inline void paintDesktop(uint8_t* pix, int w, int h, int gen) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            detail::put(pix, w, x, y, uint8_t(120 + y * 60 / h), uint8_t(80 + x * 40 / w), 40);
    detail::window(pix, w, {w / 2, h / 8, w - w / 12, h / 2}, 7);
    detail::window(pix, w, {w / 3, h * 3 / 5, w - w / 6, h - h / 10}, 11);
    paintChange(pix, w, h, gen);
}

}  // namespace vorlek::testing
