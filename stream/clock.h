#pragma once
// Durations of the protocol (70 s read deadline, 20 s pings, back-off...) are
// production values. Tests that must observe them shrink every duration by a
// common factor; production never changes it.
#include <atomic>
#include <chrono>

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

}  // namespace vorlek
