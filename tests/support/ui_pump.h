#pragma once
// For tests whose thread plays the client's UI thread.
#include <chrono>

#include "client/uiqueue.h"
#include "tests/support/eventually.h"

namespace vorlek::test {

// Runs the UI work queue until pred holds; false after limit.
template <class P>
bool pumpUntil(P pred, std::chrono::steady_clock::duration limit = std::chrono::seconds(60),
               std::chrono::steady_clock::duration step = std::chrono::milliseconds(5)) {
    return eventually(
        [&] {
            drainUI();
            return pred();
        },
        limit, step);
}

}  // namespace vorlek::test
