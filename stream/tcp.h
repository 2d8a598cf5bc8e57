#pragma once
// TCP byte streams (POSIX in tcp_posix.cpp, Winsock in tcp_win.cpp).
//
// A TCP stream honours the Stream contract: one reader and one writer at a
// time, close() from any thread wakes both, deadlines may be changed while a
// reader or writer is blocked (the change is seen within about a second, at
// once on POSIX in the usual case).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stream/cancel.h"
#include "stream/stream.h"

namespace vorlek {

// Splits "host:port", "[v6]:port" into host and port. False when malformed.
bool splitHostPort(const std::string& addr, std::string& host, std::string& port);

// The other way round: "host:port", "[v6]:port".
std::string joinHostPort(const std::string& host, const std::string& port);

// Opens a TCP connection to addr ("host:port"). The whole attempt, the name
// look-up and every resolved address included, is bounded by
// connectTimeout. keepAlive > 0 turns TCP keep-alive on with that idle time
// and probe interval. cancel, when given, ends the attempt at once with
// ErrKind::closed. Blocking; any thread.
std::pair<std::unique_ptr<Stream>, Error> dialTCP(const std::string& addr, Clock::duration connectTimeout,
                                                  Clock::duration keepAlive = {}, Cancel* cancel = nullptr);

// Fills addrs with the numeric addresses of a host name. The default is the
// system's resolver; tests install a slow or fixed one. An empty function
// restores the default. Address literals never reach it.
using NameResolver = std::function<Error(const std::string& host, std::vector<std::string>& addrs)>;
void setNameResolver(NameResolver r);

// A listening socket, for servers and for tests that play a server.
class TcpListener {
public:
    virtual ~TcpListener() = default;
    // Blocks until a connection arrives or close() is called (then ErrKind::closed).
    virtual std::pair<std::unique_ptr<Stream>, Error> accept() = 0;
    virtual uint16_t port() const = 0;
    virtual void close() = 0;  // any thread; wakes accept()
};

// Listens on addr ("127.0.0.1:0" picks a free port).
std::pair<std::unique_ptr<TcpListener>, Error> listenTCP(const std::string& addr);

}  // namespace vorlek
