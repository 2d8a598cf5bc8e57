/*
 * Builds a family's client program. familyProgram reads the data folder's certificate pin and
 * update key and merges the addresses given as options with those remembered in DIR/client.json.
 * When no home network address is known, it looks one up on this machine. After checking the
 * addresses, it has stamp::fill write the settings into the bytes of the generic program, and only
 * once that succeeds are the addresses saved for the next call. clientCommand parses the options,
 * refuses a terminal as standard output and acts as the folder's owner; it then writes the program
 * to standard output and the summary to standard error.
 */
#include "server/family_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ifaddrs.h>
#include <iterator>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "server/command.h"
#include "server/crypto.h"
#include "server/owner.h"
#include "server/serve.h"
#include "server/updates.h"
#include "stamp/settings_block.h"

namespace vorlek::home {
namespace {

Error fail(const std::string& text) { return Error(ErrKind::invalid, text); }

bool privateV4(in_addr a) {
    const uint32_t h = ntohl(a.s_addr);
    return (h >> 24) == 10 || (h >> 20) == ((172u << 4) | 1) || (h >> 16) == ((192u << 8) | 168);
}

std::string v4Text(in_addr a) {
    char buf[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// The address this machine goes out from (a UDP "connect" sends nothing, it
// only picks the route), when it is a home network's; else the first
// private IPv4 address of an interface that is up.
std::string guessLanHost() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
        sockaddr_in out{};
        out.sin_family = AF_INET;
        out.sin_port = htons(53);
        // Connecting a UDP socket to a fixed outside address on port 53 only picks the route.
        // getsockname then gives the source address the kernel would use, and no packet is sent.
        inet_pton(AF_INET, "192.0.2.1", &out.sin_addr);
        sockaddr_in me{};
        socklen_t len = sizeof me;
        // A failed lookup, or a source address outside the private ranges, falls through to the
        // interface scan instead of being returned.
        bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&out), sizeof out) == 0 &&
                  ::getsockname(s, reinterpret_cast<sockaddr*>(&me), &len) == 0 && privateV4(me.sin_addr);
        ::close(s);
        if (ok) return v4Text(me.sin_addr);
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    // Stops at the first interface in list order that is up, not loopback and has a private IPv4
    // address. An empty result means no interface qualifies.
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        if (privateV4(a)) found = v4Text(a);
    }
    ::freeifaddrs(list);
    return found;
}

bool validPort(const std::string& p) {
    // At most five digits keeps atoi inside int, and the range check then refuses 0 and 65536. A
    // leading zero such as "08094" passes and is kept as typed.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    const int n = std::atoi(p.c_str());
    return n >= 1 && n <= 65535;
}

bool readAll(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // Reading to the end sets eofbit and failbit, so only badbit marks a real read error.
    return !f.bad();
}

// The addresses of the previous call: {"lan", "relay", "download"}.
struct Remembered {
    std::string lan, relay, download;
};

Remembered remembered(const std::string& path) {
    Remembered r;
    std::string text;
    if (!readAll(path, text)) return r;
    // Parsed without exceptions: a missing file, bad JSON or a value that is not an object leaves
    // all three addresses empty.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return r;
    r.lan = j.value("lan", "");
    r.relay = j.value("relay", "");
    r.download = j.value("download", "");
    return r;
}

Error remember(const std::string& path, const Remembered& r) {
    nlohmann::json j = {{"lan", r.lan}, {"relay", r.relay}, {"download", r.download}};
    // Written to a .tmp file beside the target and renamed over it, so client.json is replaced
    // whole. The inner scope closes the stream before the rename.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o << j.dump(2) << "\n";
        if (!o.flush()) return Error(ErrKind::io, "cannot write " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) return Error(ErrKind::io, "cannot write " + path);
    return {};
}

}  // namespace

Error lanAddress(const std::string& given, std::string& out) {
    std::string host, port = std::to_string(defaultPort);
    // A bracketed host keeps its brackets: "[fe80::1]:9000" gives host "[fe80::1]" and port
    // "9000". Anything after ']' other than ':PORT' is refused, and "[::1]:" leaves an empty port
    // that validPort refuses.
    if (!given.empty() && given.front() == '[') {
        const size_t close = given.find(']');
        if (close == std::string::npos) return fail("--lan: no closing ']' in " + given);
        host = given.substr(0, close + 1);
        if (close + 1 < given.size()) {
            if (given[close + 1] != ':') return fail("--lan wants HOST or HOST:PORT, not " + given);
            port = given.substr(close + 2);
        }
    } else if (std::count(given.begin(), given.end(), ':') > 1) {
        // More than one colon without brackets is taken as a whole IPv6 address with no port, so
        // "fe80::1" becomes "[fe80::1]" with defaultPort.
        host = "[" + given + "]";  // a bare IPv6 address
    } else if (auto colon = given.find(':'); colon != std::string::npos) {
        // A single colon splits the host from the port, as in "nas.local:8100". With no colon,
        // defaultPort is used.
        host = given.substr(0, colon);
        port = given.substr(colon + 1);
    } else {
        host = given;
    }
    // An empty string, ":8100" or "[]" leaves no host and is refused.
    if (host.empty() || host == "[]") return fail("--lan wants HOST or HOST:PORT, not \"" + given + "\"");
    if (host.find_first_of(" \t/\\\"") != std::string::npos) return fail("--lan: not a host name: " + host);
    if (!validPort(port)) return fail("--lan: not a port: " + port);
    out = host + ":" + port;
    return {};
}

Error checkRelay(const std::string& url) {
    if (url.empty()) return {};
    if (url.rfind("wss://", 0) != 0 || url.size() == 6 || url.find_first_of(" \t\"\\") != std::string::npos)
        return fail("--relay wants a wss:// address, not " + url);
    return {};
}

Error checkDownload(const std::string& url) {
    if (url.empty()) return {};
    if ((url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) ||
        url.find_first_of(" \t\"\\") != std::string::npos)
        return fail("--download wants an http:// or https:// address, not " + url);
    return {};
}

std::string packagedGeneric() {
    char self[PATH_MAX];
    // readlink adds no terminator, so n is used as the length. If it fails, the usual installed
    // path is returned.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "/usr/share/vorlek-home/Vorlek.exe";
    std::string bin(self, static_cast<size_t>(n));
    // Two path components are cut: /usr/bin/vorlek-home becomes /usr/bin, then /usr, which gives
    // /usr/share/vorlek-home/Vorlek.exe.
    bin = bin.substr(0, bin.rfind('/'));
    return bin.substr(0, bin.rfind('/')) + "/share/vorlek-home/Vorlek.exe";
}

Error familyProgram(const std::string& dir, const ClientOptions& o, FamilyProgram& out) {
    DataDir d{dir};
    stamp::Settings s;
    // A missing or unreadable certificate is taken as the sign that dir is not a data folder, and
    // the error says so.
    if (Error e = certPin(d.tlsCert(), s.certPin))
        return fail(dir + " is not a vorlek-home data folder (no certificate): " + e.text);
    if (Error e = updatePublicKey(dir, s.updateKey)) return e;

    const std::string keep = dir + "/client.json";
    Remembered r = remembered(keep);
    std::string note;
    // --lan replaces the remembered address. Without it, a remembered address is kept. Only when
    // none is remembered is this machine's address guessed, and the summary then notes that.
    if (o.lan) {
        if (Error e = lanAddress(*o.lan, r.lan)) return e;
    } else if (r.lan.empty()) {
        const std::string host = guessLanHost();
        if (host.empty()) return fail("this machine has no home network address; give one with --lan HOST");
        if (Error e = lanAddress(host, r.lan)) return e;
        note = " (found on this machine; --lan HOST chooses another)";
    }
    // An option that was given replaces the remembered value, even when it is "". The checks come
    // after the merge, so a bad remembered address is refused as well.
    if (o.relay) r.relay = *o.relay;
    if (o.download) r.download = *o.download;
    if (Error e = checkRelay(r.relay)) return e;
    if (Error e = checkDownload(r.download)) return e;
    s.serverAddr = r.lan;
    s.relayURL = r.relay;
    s.downloadURL = r.download;

    const std::string from = o.from.empty() ? packagedGeneric() : o.from;
    if (!readAll(from, out.bytes)) return fail("cannot read the generic program " + from);
    // stamp::fill edits out.bytes in place and reports failure as a non-empty message.
    if (std::string e = stamp::fill(out.bytes, s); !e.empty()) return fail(from + ": " + e);
    // Saved only after the program is built, so a failed build leaves client.json as it was.
    if (Error e = remember(keep, r)) return e;

    out.summary = "Vorlek.exe for this family (" + std::to_string(out.bytes.size()) + " bytes, from " + from +
                  "):\n  home network: " + s.serverAddr + note +
                  "\n  relay:        " + (s.relayURL.empty() ? "none (at home only)" : s.relayURL) +
                  "\n  download:     " + (s.downloadURL.empty() ? "none" : s.downloadURL) +
                  "\n  pin:          " + s.certPin + "\n  update key:   " + s.updateKey + "\n";
    return {};
}

int clientCommand(int argc, char** argv) {
    static const char* clientUsage =
        "client DIR [--lan HOST[:PORT]] [--relay URL] [--download URL] [--from FILE] > Vorlek.exe";
    const std::string dir = argv[2];
    ClientOptions o;
    // Options come in pairs starting at argv[3]. An option without a value, or an unknown name,
    // prints the usage.
    for (int i = 3; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) return commandUsage(clientUsage);
        const std::string v = argv[i + 1];
        if (opt == "--lan") o.lan = v;
        else if (opt == "--relay") o.relay = v;
        else if (opt == "--download") o.download = v;
        else if (opt == "--from") o.from = v;
        else return commandUsage(clientUsage);
    }
    // Refused before any work is done, so program bytes never reach a terminal; the exit code is
    // 2.
    if (::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "vorlek-home: the program goes to standard output: add \"> Vorlek.exe\"\n");
        return 2;
    }
    FamilyProgram p;
    Error e = actAsOwnerOf(dir);
    // familyProgram runs only when actAsOwnerOf succeeds, and either error is reported through
    // commandFailed.
    if (!e) e = familyProgram(dir, o, p);
    if (e) return commandFailed(e);
    // The summary goes to standard error only after all program bytes have been written to
    // standard output.
    if (!writeAllTo(STDOUT_FILENO, p.bytes)) return commandFailed(Error(ErrKind::io, "cannot write the program"));
    std::fputs(p.summary.c_str(), stderr);
    return 0;
}

}  // namespace vorlek::home
