#pragma once
// Durations of the protocol (70 s read deadline, 20 s pings, back-off...) are
// production values. Tests that must observe them shrink every duration by a
// common factor; production never changes it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vorlek {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;  // Deadline{} means "no deadline"

namespace detail {
inline std::atomic<double> timeScale{1.0};
}

inline void setTimeScale(double s) { detail::timeScale.store(s); }

template <class Rep, class Period>
Clock::duration scaled(std::chrono::duration<Rep, Period> d) {
    double s = detail::timeScale.load(std::memory_order_relaxed);
    auto base = std::chrono::duration_cast<Clock::duration>(d);
    if (s == 1.0) return base;
    return Clock::duration(static_cast<Clock::rep>(static_cast<double>(base.count()) * s));
}

template <class Rep, class Period>
Deadline deadlineIn(std::chrono::duration<Rep, Period> d) {
    return Clock::now() + scaled(d);
}

// A deadline that another thread may move while a read or write waits on it.
class SharedDeadline {
public:
    explicit SharedDeadline(Deadline d = {}) { set(d); }
    void set(Deadline d) { rep_.store(d.time_since_epoch().count()); }
    bool passed() const {
        Deadline d = get();
        return d != Deadline{} && Clock::now() >= d;
    }
    // How long one wait may last: capMs, or less when the deadline is
    // nearer; -1 once it has passed.
    int waitMs(int capMs) const {
        Deadline d = get();
        if (d == Deadline{}) return capMs;
        auto left = d - Clock::now();
        if (left <= Clock::duration::zero()) return -1;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return static_cast<int>(std::min<int64_t>(ms, capMs));
    }

private:
    Deadline get() const { return Deadline(Clock::duration(rep_.load())); }
    std::atomic<Clock::rep> rep_{0};
};

}  // namespace vorlek
