/*
 * Runs jobs on a fixed set of worker threads fed from one queue guarded by one mutex and condition
 * variable. run puts a Job that lives on the caller's stack into the queue and blocks until a
 * worker marks it done, so the job and cancelled pointers stay valid while they are used. The
 * destructor sets stop_ and joins the workers, which leave only once the queue is empty.
 */
#include "server/checks.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorlek::home {

struct CheckPool::Job {
    const std::function<Error()>* job;
    const std::function<bool()>* cancelled;
    Error result;
    bool done = false;
};

CheckPool::CheckPool(size_t threads) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

CheckPool::~CheckPool() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

Error CheckPool::run(const std::function<Error()>& job, const std::function<bool()>& cancelled,
                     const Error& dropped) {
    // result starts as dropped and stays so when the job is skipped.
    Job j{&job, &cancelled, dropped};
    std::unique_lock<std::mutex> lock(mu_);
    q_.push_back(&j);
    cv_.notify_all();
    // One condition variable serves both waiting callers and idle workers, hence notify_all.
    cv_.wait(lock, [&] { return j.done; });
    return j.result;
}

void CheckPool::work() {
    // Checking waits behind the threads that carry the family's messages.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return stop_ || !q_.empty(); });
        // A worker leaves only when stop_ is set and the queue is empty, so jobs queued before
        // stopping still get answers.
        if (q_.empty()) return;
        Job* j = q_.front();
        q_.pop_front();
        lock.unlock();
        Error r = (*j->cancelled)() ? j->result : (*j->job)();
        lock.lock();
        j->result = r;
        j->done = true;
        cv_.notify_all();
    }
}

size_t checkThreads() {
    // For example, 8 cores give 4 threads. A count of 1, or 0 when unknown, gives 1.
    const size_t n = std::thread::hardware_concurrency() / 2;
    return n > 0 ? n : 1;
}

}  // namespace vorlek::home
