#pragma once
// A loopback listener for tests and benchmarks that play a peer: every
// connection it accepts is handed to onAccept (on the accepting thread) and
// kept open until the listener is destroyed; threads started with spawn()
// are joined then, after every kept connection was closed.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/tcp.h"

namespace vorlek::test {

class HeldConnections {
public:
    using OnAccept = std::function<void(HeldConnections&, Stream&)>;
    explicit HeldConnections(OnAccept onAccept) : onAccept_(std::move(onAccept)) {
        auto [l, e] = listenTCP("127.0.0.1:0");
        if (e) return;
        l_ = std::move(l);
        addr = "127.0.0.1:" + std::to_string(l_->port());
        accepter_ = std::thread([this] {
            for (;;) {
                auto [s, e] = l_->accept();
                if (e) return;
                onAccept_(*this, keep(std::move(s)));
            }
        });
    }
    ~HeldConnections() {
        if (l_) l_->close();
        if (accepter_.joinable()) accepter_.join();
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (auto& s : held_) s->close();
        }
        for (auto& t : threads_) t.join();
    }
    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;

    // Keeps s open until the end; any thread.
    Stream& keep(std::unique_ptr<Stream> s) {
        std::lock_guard<std::mutex> lock(mu_);
        held_.push_back(std::move(s));
        return *held_.back();
    }
    // Runs f on a thread joined at the end; any thread.
    void spawn(std::function<void()> f) {
        std::lock_guard<std::mutex> lock(mu_);
        threads_.emplace_back(std::move(f));
    }
    size_t held() {
        std::lock_guard<std::mutex> lock(mu_);
        return held_.size();
    }

    std::string addr;  // empty when the listener could not be made

private:
    OnAccept onAccept_;
    std::unique_ptr<TcpListener> l_;
    std::thread accepter_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Stream>> held_;
    std::vector<std::thread> threads_;
};

}  // namespace vorlek::test
