#pragma once
// Which connections the server keeps while strangers hold some open without
// ever saying "hello". A newcomer is let in by ending the oldest anonymous
// connection of the source holding the most of them, so idle or trickling
// connections from one address never lock the family out.
#include <cstdint>
#include <string>
#include <vector>

struct sockaddr;

namespace vorlek::home {

// What connections (and invitation guesses) are counted by: an IPv4
// address, or an IPv6 /64, which one household or one outsider usually
// holds whole ("2001:db8::/64").
std::string sourceOf(const sockaddr* sa);

// How many connections are served at once; how many of them may not have
// been welcomed yet, in all and from one source (address, or IPv6 /64).
struct ConnCaps {
    size_t total = 256;
    size_t anonymous = 32;
    size_t perSource = 16;
};

// A connection being served, in the order they were accepted.
struct Served {
    uint64_t num = 0;
    std::string source;
    bool welcomed = false;
};

struct Admission {
    bool admit = false;
    std::vector<uint64_t> evict;  // to end now, to make room
    const char* why = "";         // for the log
};

Admission admitFrom(const std::vector<Served>& served, const std::string& source, const ConnCaps& caps);

}  // namespace vorlek::home
