#pragma once
// Timing for the Windows benchmarks: the performance counter and medians of
// interleaved rounds.
#include <windows.h>

#include <algorithm>
#include <vector>

namespace vorlek::bench {

inline double now() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

// Seconds per call of f, over n calls.
template <class F>
double perCall(F f, int n) {
    const double t0 = now();
    for (int i = 0; i < n; i++) f();
    return (now() - t0) / n;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace vorlek::bench
