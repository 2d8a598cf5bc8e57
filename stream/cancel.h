#pragma once
// Lets one thread abandon a dial that another thread is blocked in: a name
// look-up, a connect, or a handshake on a stream set up for the purpose.
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "stream/stream.h"

namespace vorlek {

class Cancel {
public:
    // Any thread, idempotent: runs every registered action once.
    void cancel();
    bool cancelled() const;

    // Registers an action for cancel() (run at once when it already ran).
    // Actions run under this object's lock: they must be quick and must not
    // register or unregister. Use Cancel::Hook rather than these two.
    uint64_t add(std::function<void()> action);
    void remove(uint64_t id);

    // Keeps an action registered for its own lifetime; once it is destroyed
    // the action has finished and will not run again.
    class Hook {
    public:
        Hook(Cancel* c, std::function<void()> action) : c_(c) {
            if (c_) id_ = c_->add(std::move(action));
        }
        ~Hook() {
            if (c_) c_->remove(id_);
        }
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;

    private:
        Cancel* c_;
        uint64_t id_ = 0;
    };

private:
    mutable std::mutex mu_;
    bool cancelled_ = false;
    uint64_t next_ = 1;
    std::map<uint64_t, std::function<void()>> actions_;
};

// Wraps s so that cancel() closes it for as long as the wrapper lives (c,
// when not null, must outlive it). Everything else passes straight through.
std::unique_ptr<Stream> closeOnCancel(Cancel* c, std::unique_ptr<Stream> s);

}  // namespace vorlek
