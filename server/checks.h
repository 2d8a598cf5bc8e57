#pragma once
// A small pool of threads that check pictures: however many members post at
// once, only this many decodes run (and hold memory) together, at a lower
// priority than the threads that carry messages. The connection that posts
// waits for its picture's answer, so a member's pictures go one at a time.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/error.h"

namespace vorlek::home {

class CheckPool {
public:
    explicit CheckPool(size_t threads);
    ~CheckPool();
    CheckPool(const CheckPool&) = delete;
    CheckPool& operator=(const CheckPool&) = delete;

    // Runs job on a pool thread and returns its result. A job still waiting
    // when cancelled() turns true is not run: the answer is `dropped`.
    Error run(const std::function<Error()>& job, const std::function<bool()>& cancelled, const Error& dropped);

private:
    struct Job;
    void work();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job*> q_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Threads for checking pictures on this machine: half its cores, at least one.
size_t checkThreads();

}  // namespace vorlek::home
