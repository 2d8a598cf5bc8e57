#pragma once
// Name resolution for dialTCP, bounded by the connect time-out. Internal to
// stream/: the platform files provide the first two, tcp.cpp the third.
#include <string>
#include <vector>

#include "stream/cancel.h"
#include "stream/clock.h"
#include "stream/error.h"

namespace vorlek {

// True when host is an IPv4 or IPv6 address literal (no look-up needed).
bool isNumericHost(const std::string& host);

// The system's resolver (getaddrinfo): the numeric addresses of host, in
// the order the system gives them.
Error systemResolve(const std::string& host, std::vector<std::string>& addrs);

// The addresses to try for host. A name is looked up on a thread of its own
// (by setNameResolver's resolver, else the system's) and waited for until end
// or cancel, whichever comes first; a late answer is dropped.
Error resolveWithin(const std::string& host, Deadline end, Cancel* cancel, std::vector<std::string>& addrs);

}  // namespace vorlek
