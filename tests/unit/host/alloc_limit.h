#pragma once
// The test binary's operator new refuses any single allocation larger than
// allocLimit bytes (0: no limit), so that allocation failures can be made
// to happen where a test wants them.
#include <atomic>
#include <cstddef>

namespace vorlek::testing {

extern std::atomic<size_t> allocLimit;

struct allocLimitScope {
    explicit allocLimitScope(size_t n) { allocLimit = n; }
    ~allocLimitScope() { allocLimit = 0; }
};

}  // namespace vorlek::testing
