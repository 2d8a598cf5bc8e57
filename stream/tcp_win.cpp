// TCP streams on Winsock. Sockets are non-blocking; a blocked read or write
// waits in WSAPoll in short slices so that close() (which also shuts the
// socket down) and deadline changes from other threads are seen promptly.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "stream/resolve.h"
#include "stream/tcp.h"

namespace vorlek {
namespace {

// WSAStartup must run before other Winsock calls; call_once makes the first public entry point run
// it once per process.
void startWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    });
}

// Formats a Winsock error with the system message, trimmed of trailing CR, LF and spaces. When no
// message exists, the text falls back to "erreur" and the number.
Error sysErr(const char* what, int err) {
    char buf[256] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(err), 0,
                   buf, sizeof buf, nullptr);
    std::string t(buf);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    return Error(ErrKind::io, std::string(what) + " : " + (t.empty() ? "erreur " + std::to_string(err) : t));
}

// Every wait is cut into slices of at most 50 ms because nothing wakes WSAPoll early; a close flag
// or a deadline change is seen within one slice.
constexpr int sliceMs = 50;

// The close flag is checked at the start of each slice. r > 0 includes error and hang-up states,
// which are left for the next recv or send to report; r == 0 loops, and waitMs then reports a
// passed deadline.
Error waitSock(SOCKET s, short ev, const SharedDeadline& dl, const std::atomic<bool>& closed) {
    for (;;) {
        if (closed.load()) return closedErr();
        int ms = dl.waitMs(sliceMs);
        if (ms < 0) return timeoutErr();
        WSAPOLLFD p{s, ev, 0};
        int r = WSAPoll(&p, 1, ms);
        if (r == SOCKET_ERROR) return sysErr("poll", WSAGetLastError());
        if (r > 0) return {};
    }
}

// Returns the peer as a numeric host:port, bracketed for IPv6, or an empty string on failure.
std::string peerName(SOCKET s) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    return joinHostPort(host, serv);
}

// FIONBIO with a value of 1 makes the socket non-blocking; a failure is ignored.
void setNonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

// Same shape as the POSIX stream, but an atomic flag replaces the self-pipe, and waiters find the
// flag by polling in slices.
class TcpStream : public Stream {
public:
    explicit TcpStream(SOCKET s) : s_(s), remote_(peerName(s)) {}
    ~TcpStream() override {
        close();
        closesocket(s_);
    }

    Error read(uint8_t* buf, size_t cap, size_t& got) override {
        got = 0;
        for (;;) {
            if (closed_.load()) return closedErr();
            if (rdl_.passed()) return timeoutErr();
            // recv takes an int length, so a large cap is clamped to 2^30 bytes; a read returns
            // whatever has arrived, so the clamp never loses data.
            int n = recv(s_, reinterpret_cast<char*>(buf), static_cast<int>(std::min<size_t>(cap, 1 << 30)), 0);
            if (n > 0) {
                got = static_cast<size_t>(n);
                return {};
            }
            // After a local close, shutdown makes recv end; the flag turns that into closed rather
            // than eof.
            if (n == 0) return closed_.load() ? closedErr() : eofErr();
            int err = WSAGetLastError();
            // Any error other than WSAEWOULDBLOCK ends the read, and after a local close it is
            // reported as closed.
            if (err != WSAEWOULDBLOCK) return closed_.load() ? closedErr() : sysErr("lecture", err);
            if (Error e = waitSock(s_, POLLRDNORM, rdl_, closed_)) return e;
        }
    }

    Error write(const uint8_t* data, size_t len) override {
        size_t done = 0;
        while (done < len) {
            if (closed_.load()) return closedErr();
            if (wdl_.passed()) return timeoutErr();
            // Each send is clamped to 2^30 bytes to fit its int length; the loop sends the rest.
            int n = send(s_, reinterpret_cast<const char*>(data + done),
                         static_cast<int>(std::min<size_t>(len - done, 1 << 30)), 0);
            if (n >= 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            int err = WSAGetLastError();
            if (err != WSAEWOULDBLOCK) return closed_.load() ? closedErr() : sysErr("écriture", err);
            if (Error e = waitSock(s_, POLLWRNORM, wdl_, closed_)) return e;
        }
        return {};
    }

    // exchange lets only the first caller shut the socket down; waiters see the flag within one
    // slice.
    void close() override {
        if (closed_.exchange(true)) return;
        shutdown(s_, SD_BOTH);
    }
    // No wake-up is sent: the next slice of waitSock reads the new deadline.
    void setReadDeadline(Deadline d) override { rdl_.set(d); }
    void setWriteDeadline(Deadline d) override { wdl_.set(d); }
    std::string remoteAddr() const override { return remote_; }

private:
    SOCKET s_;
    std::string remote_;
    std::atomic<bool> closed_{false};
    SharedDeadline rdl_, wdl_;
};

class TcpListenerWin : public TcpListener {
public:
    TcpListenerWin(SOCKET s, uint16_t port) : s_(s), port_(port) {}
    ~TcpListenerWin() override {
        close();
        closesocket(s_);
    }
    // Accepts with no deadline; each new socket is made non-blocking and gets TCP_NODELAY before
    // it becomes a TcpStream.
    std::pair<std::unique_ptr<Stream>, Error> accept() override {
        SharedDeadline none;
        for (;;) {
            if (closed_.load()) return {nullptr, closedErr()};
            SOCKET c = ::accept(s_, nullptr, nullptr);
            if (c != INVALID_SOCKET) {
                setNonBlocking(c);
                BOOL on = TRUE;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
                return {std::make_unique<TcpStream>(c), Error{}};
            }
            int err = WSAGetLastError();
            // WSAECONNRESET means a pending connection was dropped before it was accepted; the
            // loop moves on to the next one.
            if (err != WSAEWOULDBLOCK && err != WSAECONNRESET) return {nullptr, sysErr("accept", err)};
            if (Error e = waitSock(s_, POLLRDNORM, none, closed_)) return {nullptr, e};
        }
    }
    uint16_t port() const override { return port_; }
    // Only sets the flag; a blocked accept notices it at its next 50 ms slice.
    void close() override { closed_.store(true); }

private:
    SOCKET s_;
    uint16_t port_;
    std::atomic<bool> closed_{false};
};

}  // namespace

// Winsock is started first because inet_pton is a Winsock call.
bool isNumericHost(const std::string& host) {
    startWinsock();
    in6_addr buf;
    return inet_pton(AF_INET, host.c_str(), &buf) == 1 || inet_pton(AF_INET6, host.c_str(), &buf) == 1;
}

Error systemResolve(const std::string& host, std::vector<std::string>& addrs) {
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // Unformattable entries are skipped below, so success may still leave addrs empty.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0)
        return Error(ErrKind::io, "nom introuvable : " + host);
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        char buf[NI_MAXHOST];
        if (getnameinfo(ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen), buf, sizeof buf, nullptr, 0,
                        NI_NUMERICHOST) == 0)
            addrs.emplace_back(buf);
    }
    freeaddrinfo(res);
    return {};
}

std::pair<std::unique_ptr<Stream>, Error> connectNumeric(const std::string& ip, const std::string& port,
                                                         Deadline end, Clock::duration keepAlive, Cancel* cancel) {
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* ai = nullptr;
    if (getaddrinfo(ip.c_str(), port.c_str(), &hints, &ai) != 0)
        return {nullptr, Error(ErrKind::io, "adresse invalide : " + ip)};
    SOCKET s = socket(ai->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        freeaddrinfo(ai);
        return {nullptr, sysErr("socket", WSAGetLastError())};
    }
    // Non-blocking mode is set before connect, so connect returns WSAEWOULDBLOCK at once and the
    // wait below is bounded by end and by cancel.
    setNonBlocking(s);
    int rc = connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
    freeaddrinfo(ai);
    int err = rc == 0 ? 0 : WSAGetLastError();
    if (rc != 0 && err == WSAEWOULDBLOCK) {
        SharedDeadline dl(end);
        // A cancel only sets this flag, which waitSock checks on each slice, so a cancel ends the
        // wait with closed within about 50 ms.
        std::atomic<bool> abandoned{false};
        Cancel::Hook hook(cancel, [&abandoned] { abandoned.store(true); });
        if (Error e = waitSock(s, POLLWRNORM, dl, abandoned)) {
            closesocket(s);
            return {nullptr, e};
        }
        // SO_ERROR holds the outcome of the finished attempt: 0 on success, otherwise the code
        // formatted below.
        int soerr = 0;
        int len = sizeof soerr;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
        err = soerr;
    }
    if (err != 0) {
        closesocket(s);
        return {nullptr, sysErr("connexion", err)};
    }
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // SIO_KEEPALIVE_VALS takes milliseconds, and one value serves as both idle time and probe
    // interval: 30 s gives 30000 for each.
    if (keepAlive > Clock::duration::zero()) {
        tcp_keepalive ka{};
        ka.onoff = 1;
        ka.keepalivetime =
            static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(keepAlive).count());
        ka.keepaliveinterval = ka.keepalivetime;
        DWORD out = 0;
        WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &out, nullptr, nullptr);
    }
    return {std::make_unique<TcpStream>(s), Error{}};
}

std::pair<std::unique_ptr<TcpListener>, Error> listenTCP(const std::string& addr) {
    startWinsock();
    std::string host, port;
    if (!splitHostPort(addr, host, port)) return {nullptr, Error(ErrKind::io, "adresse invalide : " + addr)};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0)
        return {nullptr, Error(ErrKind::io, "nom introuvable : " + host)};
    // Binds to the first resolved address. If socket, bind or listen fails, the last Winsock error
    // is reported and the socket, if one was created, is closed.
    SOCKET s = socket(res->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET || bind(s, res->ai_addr, static_cast<int>(res->ai_addrlen)) != 0 ||
        listen(s, 64) != 0) {
        Error e = sysErr("écoute", WSAGetLastError());
        freeaddrinfo(res);
        if (s != INVALID_SOCKET) closesocket(s);
        return {nullptr, e};
    }
    freeaddrinfo(res);
    // The listening socket is made non-blocking after listen, so accept returns WSAEWOULDBLOCK and
    // waits in slices.
    setNonBlocking(s);
    sockaddr_storage ss{};
    int len = sizeof ss;
    // getsockname gives the bound port, so ":0" reports the port the system picked.
    getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
    uint16_t p = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return {std::make_unique<TcpListenerWin>(s, p), Error{}};
}

}  // namespace vorlek
