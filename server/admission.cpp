/*
 * Turns a peer address into the source key that connections are counted by, and decides whether a
 * newcomer from a source is admitted. admitFrom counts the not-yet-welcomed connections in served,
 * in total and per source. It refuses only when the total cap is reached and none is anonymous;
 * otherwise it admits and names at most one anonymous connection to end.
 */
#include "server/admission.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <map>

namespace vorlek::home {

std::string sourceOf(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, host, sizeof host);
        return host;
    }
    // Any family other than AF_INET is read as IPv6.
    in6_addr a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        inet_ntop(AF_INET, &a.s6_addr[12], host, sizeof host);
        return host;
    }
    // Clearing the low 64 bits makes every address of one /64 give the same string.
    std::memset(&a.s6_addr[8], 0, 8);
    inet_ntop(AF_INET6, &a, host, sizeof host);
    return std::string(host) + "/64";
}

Admission admitFrom(const std::vector<Served>& served, const std::string& source, const ConnCaps& caps) {
    Admission a;
    std::map<std::string, size_t> anonBy;
    size_t anon = 0;
    for (auto& s : served)
        if (!s.welcomed) {
            ++anonBy[s.source];
            ++anon;
        }
    // The oldest anonymous connection of src.
    auto oldestOf = [&](const std::string& src) {
        for (auto& s : served)
            if (!s.welcomed && s.source == src) return s.num;
        return uint64_t(0);
    };
    // The source holding the most anonymous connections; on a tie the one
    // whose oldest is oldest.
    auto heaviest = [&]() {
        std::string best;
        size_t most = 0;
        for (auto& s : served)
            if (!s.welcomed && anonBy[s.source] > most) {
                most = anonBy[s.source];
                best = s.source;
            }
        return best;
    };
    // With no anonymous connection there is nothing to evict, so the newcomer is refused.
    if (served.size() >= caps.total && anon == 0) {
        a.why = "too many connections";
        return a;
    }
    a.admit = true;
    // A source at its own cap loses its own oldest anonymous connection. For example, with
    // perSource 16 and 16 already open, its first one is ended rather than another source's.
    if (anonBy.count(source) && anonBy[source] >= caps.perSource) {
        a.evict.push_back(oldestOf(source));
        a.why = "too many connections without hello from one source";
    } else if (anon >= caps.anonymous || served.size() >= caps.total) {
        a.evict.push_back(oldestOf(heaviest()));
        a.why = served.size() >= caps.total ? "too many connections" : "too many connections without hello";
    }
    return a;
}

}  // namespace vorlek::home
