// TCP streams on POSIX sockets. Sockets are non-blocking; a blocked read or
// write waits in poll() on the socket and on a self-pipe that close() and
// deadline changes write to, so another thread can always wake it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "stream/resolve.h"
#include "stream/tcp.h"

namespace vorlek {
namespace {

// Wraps an errno value as an io error whose text is the step name followed by strerror's message.
Error sysErr(const char* what, int err) {
    return Error(ErrKind::io, std::string(what) + " : " + std::strerror(err));
}

// Closing flag plus a self-pipe. The pipe stays readable for good once
// closed; before that a byte in it only means "re-check your deadline".
class Waker {
public:
    // Both pipe ends are non-blocking, so kick never stalls on a full pipe and the drain loop
    // stops once the pipe is empty. If pipe() fails, fds_ are -1 and waits poll only the socket,
    // so they notice a close or a deadline change only at their next round.
    Waker() {
        if (::pipe(fds_) == 0) {
            for (int fd : fds_) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        } else {
            fds_[0] = fds_[1] = -1;
        }
    }
    ~Waker() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    bool closed() const { return closed_.load(); }
    // The flag is set before the byte is written, so a waiter woken by the byte sees closed() at
    // the top of its loop. The byte is never drained afterwards, so every later wait returns at
    // once.
    void close() {
        closed_.store(true);
        kick(true);
    }
    // Without always, a byte is written only when someone is waiting, so deadline changes on an
    // idle stream do not fill the pipe. A failed write on a full pipe is ignored, because a byte
    // is already pending and will wake the poll.
    void kick(bool always = false) {
        if (fds_[1] >= 0 && (always || waiters_.load() > 0)) {
            uint8_t b = 1;
            [[maybe_unused]] auto r = ::write(fds_[1], &b, 1);
        }
    }

    // Waits until fd is ready for ev, the stream is closed or the deadline
    // (read from dl each round) passes.
    Error wait(int fd, short ev, const SharedDeadline& dl) {
        // waiters_ counts threads inside waitLoop so that kick can skip the pipe when nobody
        // waits; a reader and a writer may both be counted.
        waiters_.fetch_add(1);
        Error e = waitLoop(fd, ev, dl);
        waiters_.fetch_sub(1);
        return e;
    }

private:
    Error waitLoop(int fd, short ev, const SharedDeadline& dl) {
        for (;;) {
            if (closed()) return closedErr();
            // A kick can be taken by the other waiter; a one-second cap
            // bounds how late a shortened deadline is noticed then.
            int ms = dl.waitMs(1000);
            if (ms < 0) return timeoutErr();
            pollfd p[2] = {{fd, ev, 0}, {fds_[0], POLLIN, 0}};
            // Polls the socket and the self-pipe together. ms is the time left to the deadline,
            // capped at 1000: with 2.3 s left the wait is 1000 ms, and with 0.4 s left it is 400
            // ms.
            int r = ::poll(p, fds_[0] >= 0 ? 2 : 1, ms);
            if (r < 0) {
                // A signal interrupts poll without meaning anything here; the loop goes round and
                // recomputes the wait.
                if (errno == EINTR) continue;
                return sysErr("poll", errno);
            }
            // Drains every pending kick byte so the next poll blocks again. The drain is skipped
            // once closed, so the pipe stays readable and each later wait returns at once.
            if (fds_[0] >= 0 && (p[1].revents & POLLIN) && !closed()) {
                uint8_t buf[64];
                while (::read(fds_[0], buf, sizeof buf) > 0) {
                }
            }
            // p[0].revents also carries POLLERR or POLLHUP; returning lets the caller's recv or
            // send report that state. When poll times out (r == 0) the loop goes round, and waitMs
            // then reports a passed deadline.
            if (p[0].revents) return {};  // ready, or an error the next call reports
        }
    }

    int fds_[2];
    std::atomic<bool> closed_{false};
    std::atomic<int> waiters_{0};
};

// Turns SO_KEEPALIVE on and, where the platform defines the options, uses every as both the idle
// time and the probe interval. The value is in whole seconds with a floor of 1: 500 ms gives 1, 90
// s gives 90.
void setKeepAlive(int fd, Clock::duration every) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int secs =
        static_cast<int>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(every).count()));
#ifdef TCP_KEEPIDLE
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
#endif
#ifdef TCP_KEEPINTVL
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
#endif
}

// Returns the peer as a numeric host:port, with IPv6 bracketed by joinHostPort, or an empty string
// when the socket has no peer or the formatting fails.
std::string peerName(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    return joinHostPort(host, serv);
}

// Holds a non-blocking fd. read and write try the syscall first and wait in the Waker only on
// EAGAIN, re-checking the close flag and the deadline on each round.
class TcpStream : public Stream {
public:
    explicit TcpStream(int fd) : fd_(fd), remote_(peerName(fd)) {}
    ~TcpStream() override {
        close();
        ::close(fd_);  // only here, so no other thread can be using a reused fd
    }

    Error read(uint8_t* buf, size_t cap, size_t& got) override {
        got = 0;
        for (;;) {
            if (w_.closed()) return closedErr();
            // The deadline is checked before recv, so once it has passed a read fails even when
            // bytes are already buffered.
            if (rdl_.passed()) return timeoutErr();
            ssize_t n = ::recv(fd_, buf, cap, 0);
            if (n > 0) {
                got = static_cast<size_t>(n);
                return {};
            }
            // After a local close, shutdown makes recv return 0 or fail; the flag turns either
            // outcome into closed instead of eof or an io error.
            if (n == 0) return w_.closed() ? closedErr() : eofErr();
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return w_.closed() ? closedErr() : sysErr("lecture", errno);
            if (Error e = w_.wait(fd_, POLLIN, rdl_)) return e;
        }
    }

    Error write(const uint8_t* data, size_t len) override {
        size_t done = 0;
        while (done < len) {
            if (w_.closed()) return closedErr();
            if (wdl_.passed()) return timeoutErr();
            // MSG_NOSIGNAL keeps a send to a reset peer from raising SIGPIPE; the send fails
            // instead, and that failure becomes an io error.
            ssize_t n = ::send(fd_, data + done, len - done, MSG_NOSIGNAL);
            // A partial send advances done and retries at once; only EAGAIN waits for POLLOUT.
            if (n >= 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return w_.closed() ? closedErr() : sysErr("écriture", errno);
            if (Error e = w_.wait(fd_, POLLOUT, wdl_)) return e;
        }
        return {};
    }

    // The first call sets the Waker flag, kicks any waiter and shuts the socket down both ways so
    // that blocked syscalls end. The fd itself is closed only in the destructor.
    void close() override {
        if (w_.closed()) return;
        w_.close();
        ::shutdown(fd_, SHUT_RDWR);
    }

    // Storing the deadline and then kicking wakes a blocked reader so it recomputes its wait. If
    // the writer takes the kick instead, the one-second cap bounds the delay.
    void setReadDeadline(Deadline d) override {
        rdl_.set(d);
        w_.kick();
    }
    void setWriteDeadline(Deadline d) override {
        wdl_.set(d);
        w_.kick();
    }
    std::string remoteAddr() const override { return remote_; }

private:
    int fd_;
    std::string remote_;
    Waker w_;
    SharedDeadline rdl_, wdl_;
};

// Non-blocking and close-on-exec are set as part of creating the socket.
int newSocket(int family) { return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP); }

class TcpListenerPosix : public TcpListener {
public:
    TcpListenerPosix(int fd, uint16_t port) : fd_(fd), port_(port) {}
    ~TcpListenerPosix() override {
        close();
        ::close(fd_);
    }
    // Waits without a deadline, because none stays empty, and retries on EINTR and ECONNABORTED.
    // Each accepted socket is created non-blocking and gets TCP_NODELAY before it becomes a
    // TcpStream.
    std::pair<std::unique_ptr<Stream>, Error> accept() override {
        SharedDeadline none;
        for (;;) {
            if (w_.closed()) return {nullptr, closedErr()};
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c >= 0) {
                int on = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                return {std::make_unique<TcpStream>(c), Error{}};
            }
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return {nullptr, sysErr("accept", errno)};
            if (Error e = w_.wait(fd_, POLLIN, none)) return {nullptr, e};
        }
    }
    uint16_t port() const override { return port_; }
    void close() override {
        if (w_.closed()) return;
        w_.close();
        ::shutdown(fd_, SHUT_RDWR);
    }

private:
    int fd_;
    uint16_t port_;
    Waker w_;
};

}  // namespace

// inet_pton writes into an in6_addr, which is large enough for both families; the parsed address
// is discarded and only success matters.
bool isNumericHost(const std::string& host) {
    in6_addr buf;
    return ::inet_pton(AF_INET, host.c_str(), &buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

// Fails only when getaddrinfo fails. Entries that getnameinfo cannot format are skipped, so
// success may leave addrs empty, and resolveWithin reports that case.
Error systemResolve(const std::string& host, std::vector<std::string>& addrs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0)
        return Error(ErrKind::io, "nom introuvable : " + host + " (" + gai_strerror(rc) + ")");
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        char buf[NI_MAXHOST];
        if (::getnameinfo(ai->ai_addr, ai->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0)
            addrs.emplace_back(buf);
    }
    ::freeaddrinfo(res);
    return {};
}

// AI_NUMERICHOST and AI_NUMERICSERV keep the parse free of any look-up. The connect is
// non-blocking; on EINPROGRESS it waits for writability on a local Waker that the cancel hook
// closes.
std::pair<std::unique_ptr<Stream>, Error> connectNumeric(const std::string& ip, const std::string& port,
                                                         Deadline end, Clock::duration keepAlive, Cancel* cancel) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* ai = nullptr;
    if (::getaddrinfo(ip.c_str(), port.c_str(), &hints, &ai) != 0)
        return {nullptr, Error(ErrKind::io, "adresse invalide : " + ip)};
    int fd = newSocket(ai->ai_family);
    if (fd < 0) {
        ::freeaddrinfo(ai);
        return {nullptr, sysErr("socket", errno)};
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    ::freeaddrinfo(ai);
    if (rc != 0 && errno == EINPROGRESS) {
        // The hook lives only for this wait; a cancel closes w, which ends the wait with closed.
        Waker w;
        Cancel::Hook hook(cancel, [&w] { w.close(); });
        SharedDeadline dl(end);
        if (Error e = w.wait(fd, POLLOUT, dl)) {
            ::close(fd);
            return {nullptr, e};
        }
        // Writability only shows that the attempt finished; SO_ERROR tells success from refusal.
        // errno is set from it so the error path below formats the reason.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
        rc = soerr == 0 ? 0 : -1;
        errno = soerr;
    }
    if (rc != 0) {
        Error e = sysErr("connexion", errno);
        ::close(fd);
        return {nullptr, e};
    }
    // Nagle is turned off on every new connection; keep-alive is set only when keepAlive is
    // positive.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (keepAlive > Clock::duration::zero()) setKeepAlive(fd, keepAlive);
    return {std::make_unique<TcpStream>(fd), Error{}};
}

// Binds to the first address getaddrinfo returns. SO_REUSEADDR lets a restarted server bind a port
// still in TIME_WAIT.
std::pair<std::unique_ptr<TcpListener>, Error> listenTCP(const std::string& addr) {
    std::string host, port;
    if (!splitHostPort(addr, host, port)) return {nullptr, Error(ErrKind::io, "adresse invalide : " + addr)};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
        return {nullptr, Error(ErrKind::io, std::string("nom introuvable : ") + gai_strerror(rc))};
    int fd = newSocket(res->ai_family);
    if (fd < 0) {
        ::freeaddrinfo(res);
        return {nullptr, sysErr("socket", errno)};
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
        Error e = sysErr("écoute", errno);
        ::freeaddrinfo(res);
        ::close(fd);
        return {nullptr, e};
    }
    ::freeaddrinfo(res);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    uint16_t p = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return {std::make_unique<TcpListenerPosix>(fd, p), Error{}};
}

}  // namespace vorlek
