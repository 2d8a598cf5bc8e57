#pragma once
// Polling for a condition another thread or process brings about. Portable.
#include <chrono>
#include <thread>

namespace vorlek::test {

// True as soon as ok() holds; after limit, ok()'s last answer.
template <class F>
bool eventually(F ok, std::chrono::steady_clock::duration limit = std::chrono::seconds(60),
                std::chrono::steady_clock::duration step = std::chrono::milliseconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(step);
    }
    return ok();
}

}  // namespace vorlek::test
