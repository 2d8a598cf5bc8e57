/*
 * Queues jobs under mu_ and starts a detached worker only when queued jobs already claim every
 * idle worker and fewer than max_ threads exist; each worker waits on cv_, counts itself idle
 * meanwhile, and runs jobs without the lock.
 */
#include "stream/workers.h"

#include <system_error>
#include <thread>

namespace vorlek {

bool workerPool::post(std::function<void()> job) {
    std::lock_guard lk(mu_);
    // Example: one idle worker and one queued job means the new job would find none free, so a
    // thread starts.
    if (jobs_.size() >= idle_ && threads_ < max_) {
        try {
            std::thread([this] { work(); }).detach();
            ++threads_;
        } catch (const std::system_error&) {
            if (idle_ == 0) return false;
        }
    }
    jobs_.push_back(std::move(job));
    cv_.notify_one();
    return true;
}

void workerPool::work() {
    std::unique_lock lk(mu_);
    for (;;) {
        idle_++;
        cv_.wait(lk, [this] { return !jobs_.empty(); });
        idle_--;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lk.unlock();
        try {
            job();
        } catch (...) {
            // The thread must outlive whatever one job did wrong.
        }
        // Destroys the job's captures before relocking, so a destructor that posts cannot deadlock
        // on mu_.
        job = nullptr;
        lk.lock();
    }
}

}  // namespace vorlek
