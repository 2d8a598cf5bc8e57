/*
 * Closures from any thread wait in one queue under uiMu until the UI thread drains them. The waker
 * is copied under the lock and called outside it, and drained closures also run unlocked, so they
 * may post again.
 */
#include "client/uiqueue.h"

#include <vector>

namespace vorlek {

std::mutex uiMu;
int dpi = 96;
bool startHidden = false;

namespace {
std::vector<std::function<void()>> uiQueue;
std::function<void()> waker;  // guarded by uiMu
}  // namespace

void ui(std::function<void()> f) {
    std::function<void()> w;
    {
        std::lock_guard lk(uiMu);
        uiQueue.push_back(std::move(f));
        w = waker;
    }
    if (w) w();
}

void drainUI() {
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lk(uiMu);
        batch.swap(uiQueue);
    }
    for (auto& f : batch) f();
}

void setUIWaker(std::function<void()> w) {
    std::lock_guard lk(uiMu);
    waker = std::move(w);
}

}  // namespace vorlek
