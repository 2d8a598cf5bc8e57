#include "stream/tcp.h"

namespace vorlek {

bool splitHostPort(const std::string& addr, std::string& host, std::string& port) {
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos || colon + 1 >= addr.size()) return false;
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false;  // a bare IPv6 literal needs brackets
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return !host.empty();
}

std::string joinHostPort(const std::string& host, const std::string& port) {
    // An IPv6 literal has colons of its own: bracket it.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

}  // namespace vorlek
