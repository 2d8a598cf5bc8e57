/*
 * Creates a data folder, makes invitation codes, and runs the accept loop of the server. serve
 * opens the store, builds the TLS context, binds the listener and routes SIGINT and SIGTERM
 * through a self-pipe, then polls the listener and that pipe. Each accepted socket is checked by
 * Registry::admit, wrapped in a Conn and run on its own detached thread against the one shared
 * Hub. On stop, live connections are told to end and serve waits for their threads, exiting the
 * process if any remain.
 */
#include "server/serve.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <openssl/ssl.h>

#include "proto/frame.h"
#include "server/admission.h"
#include "server/conn.h"
#include "server/crypto.h"
#include "server/hub.h"
#include "server/log.h"
#include "server/names.h"
#include "server/store.h"
#include "server/text.h"
#include "stream/clock.h"

namespace vorlek::home {
namespace {

// Errors here are of the io kind, unlike the invalid kind used by restore.
Error fail(const std::string& text) { return Error(ErrKind::io, text); }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int64_t nowSec() { return static_cast<int64_t>(std::time(nullptr)); }

// Self-pipe: onSignal writes one byte to the write end, which wakes the poll loop on the read end.
int sigPipe[2] = {-1, -1};

void onSignal(int) {
    char b = 1;
    // The result is ignored; if the pipe is full, a wake-up byte is already waiting.
    [[maybe_unused]] auto r = ::write(sigPipe[1], &b, 1);
}

std::string addrText(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// "" listens on every address at defaultPort. rfind keeps IPv6 colons in the host, and the
// brackets are stripped, so "[::1]:9000" gives "::1". An empty host, as in ":9000", passes null
// with AI_PASSIVE, the wildcard address.
Error listenOn(const std::string& where, int& fd, std::string& bound) {
    std::string host, port = std::to_string(defaultPort);
    if (!where.empty()) {
        auto colon = where.rfind(':');
        if (colon == std::string::npos) return fail("--listen wants ADDR:PORT");
        host = where.substr(0, colon);
        port = where.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res))
        return fail("cannot resolve " + where + ": " + gai_strerror(rc));
    // Preset so an empty result list still reports an error; each failed bind replaces it, and the
    // first success clears it and stops.
    Error err = fail("cannot listen on " + where);
    for (addrinfo* a = res; a; a = a->ai_next) {
        int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        int one = 1;
        // SO_REUSEADDR lets a restarted server bind the port while old connections are still in
        // TIME_WAIT.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(s, a->ai_addr, a->ai_addrlen) == 0 && ::listen(s, 64) == 0) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            // Reads back the bound address, so port 0 logs the port actually chosen.
            getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
            bound = addrText(reinterpret_cast<sockaddr*>(&ss));
            fd = s;
            err = {};
            break;
        }
        err = fail("cannot listen on " + where + ": " + std::strerror(errno));
        ::close(s);
    }
    freeaddrinfo(res);
    return err;
}

// The connections being served, in the order they were accepted.
struct Registry {
    // conn is weak so the registry does not keep a Conn alive; the serving thread's shared_ptr
    // does. evicted marks entries already told to end, so they are not counted again.
    struct Entry {
        std::weak_ptr<Conn> conn;
        std::string source;
        bool evicted = false;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::map<uint64_t, Entry> live;

    // Admits a connection from source, ending older anonymous ones to make
    // room; false when it must be refused.
    bool admit(const std::string& source, const ConnCaps& caps, std::string& why) {
        // Built under mu from entries neither evicted nor already destroyed, with their welcomed
        // flag, for admitFrom to decide.
        std::lock_guard<std::mutex> lock(mu);
        std::vector<Served> served;
        for (auto& [n, e] : live) {
            if (e.evicted) continue;
            auto c = e.conn.lock();
            if (c) served.push_back({n, e.source, c->welcomed});
        }
        Admission a = admitFrom(served, source, caps);
        why = a.why;
        // Evicted connections are only ended here; their threads erase them from live when run
        // returns.
        for (uint64_t n : a.evict)
            if (auto it = live.find(n); it != live.end()) {
                it->second.evicted = true;
                if (auto c = it->second.conn.lock()) c->end();
            }
        return a.admit;
    }
};

}  // namespace

// Only the database and TLS key and certificate are required; the update keys are not.
Error requireInit(const DataDir& d) {
    if (!exists(d.db()) || !exists(d.tlsKey()) || !exists(d.tlsCert()))
        return fail(d.dir + " is not a vorlek-home data folder (run: vorlek-home init " + d.dir + ")");
    return {};
}

Error initDir(const std::string& dir, InitResult& out) {
    DataDir d{dir};
    // Every check comes before any file is made, so a refusal leaves the folder untouched.
    if (exists(d.db()) || exists(d.tlsKey()) || exists(d.updateKey()) || exists(d.updatePub()))
        return fail(dir + " already holds a vorlek-home data folder; nothing was changed");
    if (!exists(dir) && ::mkdir(dir.c_str(), 0700) != 0) return fail("cannot create " + dir);
    for (const std::string& sub : {d.images(), d.builds()})
        if (!exists(sub) && ::mkdir(sub.c_str(), 0700) != 0) return fail("cannot create " + sub);
    if (Error e = makeTlsIdentity(d.tlsKey(), d.tlsCert())) return e;
    if (Error e = makeUpdateKey(d.updateKey())) return e;
    if (Error e = certPin(d.tlsCert(), out.pin)) return e;
    if (Error e = updatePublicHex(d.updateKey(), out.updateKey)) return e;
    if (Error e = writeTextFile(d.updatePub(), out.updateKey + "\n", 0644, true)) return e;
    Store db;
    if (Error e = db.open(d.db())) return e;
    out.invite = newInviteCode();
    int64_t now = nowSec();
    // The first code makes an administrator and lasts 7 days (604800 s); only its SHA-256 is
    // stored, and the plain code goes back in out.invite.
    return db.addInvite(sha256Hex(out.invite), now, now + 7 * 86400, true);
}

Error newInvite(const std::string& dir, const std::string& forNick, std::string& code, bool& admin) {
    DataDir d{dir};
    if (Error e = requireInit(d)) return e;
    Store db;
    if (Error e = db.open(d.db())) return e;
    std::string forUser;
    admin = false;
    if (!forNick.empty()) {
        // The nick goes through trimSpace and foldCase before lookup.
        auto u = db.userByNick(foldCase(trimSpace(forNick)));
        if (!u) return fail("no member is called " + forNick);
        forUser = u->id;
    } else {
        // A code for no particular member makes an administrator only while the family has none.
        admin = !db.hasAdmin();
    }
    code = newInviteCode();
    int64_t now = nowSec();
    return db.addInvite(sha256Hex(code), now, now + 7 * 86400, admin, forUser);
}

SSL_CTX* tlsContext(const DataDir& d, Error& err) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        err = fail("cannot create the TLS context");
        return nullptr;
    }
    // Minimum and maximum are both TLS 1.3; tickets and the session cache are off, so sessions are
    // never resumed.
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx, 0);
    if (SSL_CTX_use_certificate_chain_file(ctx, d.tlsCert().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, d.tlsKey().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        // Freed on failure, so the caller owns the context only when it gets a non-null one.
        SSL_CTX_free(ctx);
        err = fail("cannot load " + d.tlsCert() + " and " + d.tlsKey());
        return nullptr;
    }
    return ctx;
}

Error serve(const std::string& dir, const std::string& listen) {
    DataDir d{dir};
    if (Error e = requireInit(d)) return e;
    Store db;
    if (Error e = db.open(d.db())) return e;
    db.closeStaleHelp();  // help sessions do not survive a restart

    Error ctxErr;
    SSL_CTX* ctx = tlsContext(d, ctxErr);
    if (!ctx) return ctxErr;

    int lfd = -1;
    std::string bound;
    if (Error e = listenOn(listen, lfd, bound)) {
        SSL_CTX_free(ctx);
        return e;
    }
    if (::pipe2(sigPipe, O_CLOEXEC) != 0) return fail("pipe");
    // Ignoring SIGPIPE makes a write to a closed peer fail with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // sa_flags stays 0, so there is no SA_RESTART: poll returns EINTR on a signal, and the loop
    // retries.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    ConnLimits lim;
    ConnCaps caps;
    // Tests make the queue, the connection caps and the picture quota small.
    auto envSize = [](const char* name, size_t& v) {
        if (const char* q = std::getenv(name); q && *q) v = static_cast<size_t>(std::strtoull(q, nullptr, 10));
    };
    envSize("VORLEK_HOME_QUEUE_BYTES", lim.queueBytes);
    envSize("VORLEK_HOME_READ_AHEAD", lim.readAhead);
    envSize("VORLEK_HOME_MAX_CONNS", caps.total);
    envSize("VORLEK_HOME_MAX_ANON", caps.anonymous);
    envSize("VORLEK_HOME_MAX_ANON_PER_ADDR", caps.perSource);
    // Tests shorten every connection limit N times.
    if (const char* t = std::getenv("VORLEK_HOME_TIME_SCALE"); t && std::atoi(t) > 1)
        setTimeScale(1.0 / std::atoi(t));
    std::string pin;
    // Used only in the log line; if reading the pin fails, it stays empty.
    certPin(d.tlsCert(), pin);
    logLine("listening on " + bound + ", certificate pin " + pin);

    int64_t imageQuota = defaultImageQuota;
    // Any non-empty value replaces the default, while the group cap takes only a positive one.
    if (const char* q = std::getenv("VORLEK_HOME_IMAGE_QUOTA"); q && *q) imageQuota = std::atoll(q);
    int64_t groupCap = maxGroups;
    if (const char* g = std::getenv("VORLEK_HOME_MAX_GROUPS"); g && std::atoll(g) > 0) groupCap = std::atoll(g);
    Hub hub(db, dir, imageQuota, groupCap);
    Registry reg;
    // Connections are numbered from 1 by the ++next below.
    uint64_t next = 0;

    for (;;) {
        pollfd fds[2] = {{lfd, POLLIN, 0}, {sigPipe[0], POLLIN, 0}};
        // Waits with no timeout; any error other than EINTR leaves the loop and shuts down.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A signal byte wins over a connection waiting to be accepted.
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        std::string from = addrText(reinterpret_cast<sockaddr*>(&ss));
        std::string why;
        // source is what the admission caps count per address; from is the full address for the
        // log.
        const std::string source = sourceOf(reinterpret_cast<sockaddr*>(&ss));
        if (!reg.admit(source, caps, why)) {
            ::close(fd);  // at once: no TLS, no thread, no buffer
            logLine("refused " + from + ": " + why);
            continue;
        }
        // A non-empty why with admission means older connections were ended to make room.
        if (!why.empty()) logLine("ended the oldest connection without hello: " + why);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        auto conn = std::make_shared<Conn>(fd, ctx, from, source, ++next, lim);
        logLine("conn " + std::to_string(conn->num) + " from " + conn->peer);
        {
            std::lock_guard<std::mutex> lock(reg.mu);
            // The thread captures reg and hub by reference; serve returns only after live is
            // empty, or ends the process.
            reg.live[conn->num] = {conn, source};
        }
        std::thread([conn, &hub, &reg] {
            conn->run(hub);
            // Erase and notify under mu so waitEmpty sees the registry shrink.
            std::lock_guard<std::mutex> lock(reg.mu);
            reg.live.erase(conn->num);
            reg.cv.notify_all();
        }).detach();
    }

    logLine("stopping");
    ::close(lfd);
    // Calls f under reg.mu on every connection that still exists.
    auto each = [&](auto f) {
        std::lock_guard<std::mutex> lock(reg.mu);
        for (auto& [n, e] : reg.live)
            if (auto c = e.conn.lock()) f(*c);
    };
    auto waitEmpty = [&](int seconds) {
        std::unique_lock<std::mutex> lock(reg.mu);
        return reg.cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return reg.live.empty(); });
    };
    // First a "stop" message to each, then up to 5 s; then end() and 5 s more, so at most 10 s.
    each([](Conn& c) { c.fatal("stop", "Le serveur de la maison s'arrête."); });
    if (!waitEmpty(5)) {
        each([](Conn& c) { c.end(); });
        if (!waitEmpty(5)) {
            logLine("connections still open; exiting anyway");
            std::_Exit(1);  // their threads still use the hub and the store
        }
    }
    // The context is freed only after every connection thread has finished.
    SSL_CTX_free(ctx);
    return {};
}

}  // namespace vorlek::home
