#pragma once
// Worker threads that live as long as the process. Under Wine, short threads
// started and ended per task corrupted the heap now and then; these start
// only when no worker is free, never more than a set number, and are never
// joined.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vorlek {

class workerPool {
public:
    // At most maxThreads workers run at once; jobs beyond them wait in order.
    explicit workerPool(size_t maxThreads) : max_(maxThreads) {}
    // Made with new and never destroyed: its workers wait on it to the end.
    ~workerPool() = delete;
    workerPool(const workerPool&) = delete;
    workerPool& operator=(const workerPool&) = delete;

    // Any thread, never waits for a job. False when no worker is free and
    // none can be started. Nothing a job throws leaves its worker: the job owns
    // its failures, and what still escapes is dropped.
    bool post(std::function<void()> job);

private:
    void work();

    const size_t max_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    size_t threads_ = 0, idle_ = 0;
};

// Runs task through starter when one is set (tests keep or run tasks in
// place), else posts it to pool; false when it could not be started.
using taskStarter = std::function<void(std::function<void()> task)>;
inline bool startTaskOn(const taskStarter& starter, workerPool& pool, std::function<void()> task) {
    if (!starter) return pool.post(std::move(task));
    starter(std::move(task));
    return true;
}

}  // namespace vorlek
