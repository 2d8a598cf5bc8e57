#pragma once
// The platform halves of dialTCP, internal to stream/: tcp_posix.cpp and
// tcp_win.cpp provide isNumericHost, systemResolve and connectNumeric;
// tcp.cpp runs the dial and the bounded look-up.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stream/cancel.h"
#include "stream/clock.h"
#include "stream/error.h"
#include "stream/stream.h"

namespace vorlek {

// True when host is an IPv4 or IPv6 address literal (no look-up needed).
bool isNumericHost(const std::string& host);

// The system's resolver (getaddrinfo): the numeric addresses of host, in
// the order the system gives them.
Error systemResolve(const std::string& host, std::vector<std::string>& addrs);

// The addresses to try for host. A name is looked up on a worker thread
// (by setNameResolver's resolver, else the system's) and waited for until end
// or cancel, whichever comes first; a late answer is dropped.
Error resolveWithin(const std::string& host, Deadline end, Cancel* cancel, std::vector<std::string>& addrs);

// Connects to one address literal and port, waiting until end at most
// (ErrKind::timeout) and ending at once on cancel (ErrKind::closed).
std::pair<std::unique_ptr<Stream>, Error> connectNumeric(const std::string& ip, const std::string& port,
                                                         Deadline end, Clock::duration keepAlive, Cancel* cancel);

}  // namespace vorlek
