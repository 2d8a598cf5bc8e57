/*
 * Cancel keeps actions under increasing ids behind one mutex; cancel() sets its flag once and runs
 * them all. closeOnCancel wraps a stream whose close() such an action calls.
 */
#include "stream/cancel.h"

namespace vorlek {

void Cancel::cancel() {
    std::lock_guard lk(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    for (auto& [id, action] : actions_) action();
}

bool Cancel::cancelled() const {
    std::lock_guard lk(mu_);
    return cancelled_;
}

uint64_t Cancel::add(std::function<void()> action) {
    std::lock_guard lk(mu_);
    // An action added after cancel() runs at once yet is still registered, so the Hook's remove
    // works as usual.
    if (cancelled_) action();
    uint64_t id = next_++;
    actions_.emplace(id, std::move(action));
    return id;
}

void Cancel::remove(uint64_t id) {
    std::lock_guard lk(mu_);
    actions_.erase(id);
}

namespace {

class CancelClosed : public Stream {
public:
    // The lambda reaches s_, already set because members initialize in declaration order.
    CancelClosed(Cancel* c, std::unique_ptr<Stream> s) : s_(std::move(s)), hook_(c, [this] { s_->close(); }) {}
    Error read(uint8_t* buf, size_t cap, size_t& got) override { return s_->read(buf, cap, got); }
    Error write(const uint8_t* data, size_t len) override { return s_->write(data, len); }
    void close() override { s_->close(); }
    void setReadDeadline(Deadline d) override { s_->setReadDeadline(d); }
    void setWriteDeadline(Deadline d) override { s_->setWriteDeadline(d); }
    std::string remoteAddr() const override { return s_->remoteAddr(); }

private:
    std::unique_ptr<Stream> s_;
    Cancel::Hook hook_;  // declared last: unregistered before s_ is destroyed
};

}  // namespace

std::unique_ptr<Stream> closeOnCancel(Cancel* c, std::unique_ptr<Stream> s) {
    if (!c) return s;
    return std::make_unique<CancelClosed>(c, std::move(s));
}

}  // namespace vorlek
