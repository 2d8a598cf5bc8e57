/*
 * Builds the text of `status DIR`: the certificate pin, each member's device with when and from
 * where it was last seen, unused invitation codes, picture totals and the newest published build.
 * statusReport reads everything from the folder's database against one given now, and
 * statusCommand prints the result. The helpers format times in local time to the minute, distances
 * from now, sizes in MiB and UTF-8 padded columns.
 */
#include "server/status.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "server/command.h"
#include "server/crypto.h"
#include "server/serve.h"
#include "server/store.h"

namespace vorlek::home {
namespace {

std::string when(int64_t t) {
    // Zero or a negative time shows as "never".
    if (t <= 0) return "never";
    time_t tt = static_cast<time_t>(t);
    tm local{};
    localtime_r(&tt, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return buf;
}

// "3 h ago", "in 6 days": how far t is from now, roughly.
std::string fromNow(int64_t t, int64_t now) {
    // Under 120 s shows seconds, under 2 h minutes, under 48 h rounded hours, else rounded days.
    // For example 5400 s gives "90 min", 9000 s gives (9000+1800)/3600 = "3 h", 200000 s gives
    // (200000+43200)/86400 = "2 days".
    const int64_t d = t > now ? t - now : now - t;
    std::string span = d < 120      ? std::to_string(d) + " s"
                       : d < 7200   ? std::to_string(d / 60) + " min"
                       : d < 172800 ? std::to_string((d + 1800) / 3600) + " h"
                                    : std::to_string((d + 43200) / 86400) + " days";
    return t > now ? "in " + span : span + " ago";
}

std::string mib(int64_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return buf;
}

std::string padded(std::string s, size_t width) {
    // Names are UTF-8: pad by characters, not bytes.
    size_t chars = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "Léo" is 4 bytes but
    // 3 characters. Longer strings are left as they are, not cut.
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    if (chars < width) s.append(width - chars, ' ');
    return s;
}

}  // namespace

// Names the path an address came by. An IPv4-mapped IPv6 address is treated as its IPv4 address;
// fc00::/7 and link-local are the home network, and loopback is a tunnel on this machine.
std::string networkPath(const std::string& given) {
    std::string addr = given;
    if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
    if (addr.empty()) return "never connected";
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET6, addr.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memcpy(&v4, &v6.s6_addr[12], 4);
        } else {
            if (IN6_IS_ADDR_LOOPBACK(&v6)) return "relay (tunnel on this machine)";
            if ((v6.s6_addr[0] & 0xFE) == 0xFC || IN6_IS_ADDR_LINKLOCAL(&v6)) return "home network";
            return "relay";
        }
    } else if (inet_pton(AF_INET, addr.c_str(), &v4) != 1) {
        return "unknown";
    }
    const uint32_t h = ntohl(v4.s_addr);
    if ((h >> 24) == 127) return "relay (tunnel on this machine)";
    // 10/8, 172.16/12 (0xAC1), 192.168/16 and 169.254/16 count as the home network.
    if ((h >> 24) == 10 || (h >> 20) == 0xAC1 || (h >> 16) == 0xC0A8 || (h >> 16) == 0xA9FE) return "home network";
    return "relay";
}

Error statusReport(const std::string& dir, int64_t now, std::string& out) {
    DataDir d{dir};
    struct stat st;
    // Only the database must exist here.
    if (::stat(d.db().c_str(), &st) != 0)
        return Error(ErrKind::invalid, dir + " is not a vorlek-home data folder");
    Store db;
    if (Error e = db.open(d.db())) return e;
    std::string pin;
    certPin(d.tlsCert(), pin);
    out = "Family server " + dir + "\n  certificate pin: " + pin + "\n";

    auto devices = db.devices();
    out += "\nMembers and their devices (" + std::to_string(devices.size()) + "):\n";
    for (const UserRec& u : devices) {
        std::string line = "  " + padded(u.nick.empty() ? "(no name yet)" : u.nick, 20) + " " +
                           padded(u.host.empty() ? "?" : u.host, 16) + " device " + u.id.substr(0, 8);
        line += u.admin ? "  administrator" : "";
        if (u.revoked) line += "  WITHDRAWN";
        line +=
            "\n      last seen " + when(u.lastSeen) + (u.lastSeen ? " (" + fromNow(u.lastSeen, now) + ")" : "");
        if (!u.lastFrom.empty()) line += " from " + u.lastFrom + ": " + networkPath(u.lastFrom);
        out += line + "\n";
    }

    auto invites = db.openInvites(now);
    out += "\nInvitation codes not used yet (" + std::to_string(invites.size()) + "):\n";
    for (const OpenInvite& i : invites) {
        const std::string kind = !i.forNick.empty() ? "restores " + i.forNick + "'s PC"
                                 : i.admin          ? "makes an administrator"
                                                    : "makes a new member";
        out += "  made " + when(i.created) + ", " + kind + ", expires " + when(i.expires) + " (" +
               fromNow(i.expires, now) + ")\n";
    }

    ImageTotals t = db.imageTotals();
    out += "\nPictures kept: " + std::to_string(t.count) + ", " + mib(t.bytes);
    out += t.count ? ", the oldest from " + when(t.oldest) + "\n" : "\n";

    if (auto b = db.latestBuild()) {
        struct stat bs {};
        // The build file is looked up relative to dir; a missing one is shown as MISSING.
        const bool there = ::stat((dir + "/" + b->file).c_str(), &bs) == 0;
        out += "Newest published build: version " + std::to_string(b->version) + ", " +
               (there ? mib(bs.st_size) + ", published " + when(bs.st_mtime) : "its file is MISSING") +
               ", signature " + b->sig.substr(0, 16) + "…\n";
    } else {
        out += "Newest published build: none\n";
    }
    return {};
}

int statusCommand(int argc, char** argv) {
    if (argc != 3) return commandUsage("status DIR");
    std::string report;
    // The current time is read once and passed in, so every distance in the report uses the same
    // now.
    if (Error e = statusReport(argv[2], static_cast<int64_t>(std::time(nullptr)), report)) return commandFailed(e);
    std::fputs(report.c_str(), stdout);
    return 0;
}

}  // namespace vorlek::home
