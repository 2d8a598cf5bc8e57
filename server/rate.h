#pragma once
// Token buckets by key (a member, a peer address): each key may spend
// `burst` at once and regains `perSecond` every second. Thread-safe.
#include <mutex>
#include <string>
#include <unordered_map>

#include "stream/clock.h"

namespace vorlek::home {

class RateLimiter {
public:
    RateLimiter(double burst, double perSecond) : burst_(burst), perSecond_(perSecond) {}

    // Takes n from key's bucket; false, and nothing taken, when it holds less.
    bool take(const std::string& key, double n = 1) {
        std::lock_guard<std::mutex> lock(mu_);
        Bucket& b = refill(key);
        if (b.tokens < n) return false;
        b.tokens -= n;
        return true;
    }
    // Whether key's bucket holds n now (nothing is taken).
    bool has(const std::string& key, double n) {
        std::lock_guard<std::mutex> lock(mu_);
        return refill(key).tokens >= n;
    }
    // Takes n from key's bucket whatever it holds: a bucket in debt refills
    // to zero before has() and take() see anything again. For costs known
    // only after the action (what a message made the others receive).
    void charge(const std::string& key, double n) {
        std::lock_guard<std::mutex> lock(mu_);
        refill(key).tokens -= n;
    }
    // Gives back what take() took for an action that did not happen.
    void give(const std::string& key, double n = 1) {
        std::lock_guard<std::mutex> lock(mu_);
        Bucket& b = refill(key);
        b.tokens = std::min(burst_, b.tokens + n);
    }

private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    Bucket& refill(const std::string& key) {
        const auto now = Clock::now();
        // Keys whose bucket is full again are forgotten, so that the map
        // stays small whatever the number of keys seen.
        if (buckets_.size() > 4096)
            for (auto it = buckets_.begin(); it != buckets_.end();)
                it = level(it->second, now) >= burst_ ? buckets_.erase(it) : std::next(it);
        auto [it, fresh] = buckets_.try_emplace(key, Bucket{burst_, now});
        if (!fresh) {
            it->second.tokens = level(it->second, now);
            it->second.at = now;
        }
        return it->second;
    }
    double level(const Bucket& b, Clock::time_point now) const {
        double seconds = std::chrono::duration<double>(now - b.at) /
                         std::chrono::duration<double>(scaled(std::chrono::seconds(1)));
        return std::min(burst_, b.tokens + seconds * perSecond_);
    }

    const double burst_, perSecond_;
    std::mutex mu_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace vorlek::home
