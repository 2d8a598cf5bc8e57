/*
 * Connects two Stream ends through a pair of shared Channels, each a byte queue guarded by its own
 * mutex: one end's out channel is the other end's in channel. Writes append bytes and notify;
 * reads wait on the channel's condition variable until bytes arrive, a close flag is set or the
 * read deadline passes. Closing an end marks its incoming channel reader-closed and its outgoing
 * channel writer-closed. The peer's reads then drain the bytes already queued before seeing eof,
 * and the peer's writes fail.
 */
#include "stream/pipe.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace vorlek {
namespace {

// One direction of the pipe.
struct Channel {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<uint8_t> data;
    bool writerClosed = false;  // no more data will come
    bool readerClosed = false;  // nobody will read
};

class PipeEnd : public Stream {
public:
    PipeEnd(std::shared_ptr<Channel> in, std::shared_ptr<Channel> out)
        : in_(std::move(in)), out_(std::move(out)) {}
    ~PipeEnd() override { close(); }

    Error read(uint8_t* buf, size_t cap, size_t& got) override {
        got = 0;
        std::unique_lock lk(in_->mu);
        for (;;) {
            // readerClosed is checked before data, so after a local close a read fails with closed
            // even when bytes are still queued.
            if (in_->readerClosed) return closedErr();
            if (!in_->data.empty()) break;
            if (in_->writerClosed) return eofErr();
            // A timed-out wait counts only if nothing arrived and no close happened meanwhile;
            // otherwise the loop re-checks. setReadDeadline notifies the condition variable, so a
            // waiter picks up a new deadline on its next round.
            if (readDeadline_ == Deadline{}) {
                in_->cv.wait(lk);
            } else if (in_->cv.wait_until(lk, readDeadline_) == std::cv_status::timeout && in_->data.empty() &&
                       !in_->readerClosed && !in_->writerClosed) {
                return timeoutErr();
            }
        }
        size_t n = std::min(cap, in_->data.size());
        std::copy_n(in_->data.begin(), n, buf);
        in_->data.erase(in_->data.begin(), in_->data.begin() + static_cast<std::ptrdiff_t>(n));
        got = n;
        return {};
    }

    Error write(const uint8_t* p, size_t len) override {
        std::lock_guard lk(out_->mu);
        if (out_->writerClosed) return closedErr();
        if (out_->readerClosed) return Error(ErrKind::io, "le pair a fermé le flux");
        out_->data.insert(out_->data.end(), p, p + len);
        out_->cv.notify_all();
        return {};
    }

    void close() override {
        for (auto* c : {in_.get(), out_.get()}) {
            std::lock_guard lk(c->mu);
            // The in channel is the one this end reads, so it becomes reader-closed; the out
            // channel is written here, so it becomes writer-closed.
            if (c == in_.get()) c->readerClosed = true;
            else c->writerClosed = true;
            c->cv.notify_all();
        }
    }

    void setReadDeadline(Deadline d) override {
        std::lock_guard lk(in_->mu);
        readDeadline_ = d;
        in_->cv.notify_all();
    }
    void setWriteDeadline(Deadline) override {}  // writes never block
    std::string remoteAddr() const override { return "pipe"; }

private:
    std::shared_ptr<Channel> in_, out_;
    Deadline readDeadline_{};
};

}  // namespace

std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> makePipe() {
    auto a = std::make_shared<Channel>();
    auto b = std::make_shared<Channel>();
    return {std::make_unique<PipeEnd>(a, b), std::make_unique<PipeEnd>(b, a)};
}

}  // namespace vorlek
