#include "stream/tcp.h"

#include <condition_variable>
#include <functional>
#include <mutex>

#include "stream/resolve.h"
#include "stream/workers.h"

namespace vorlek {
namespace {

std::mutex resolverMu;
NameResolver resolver;

// Look-ups run on worker threads that live as long as the process: a hung
// look-up keeps its worker, and another is started only when none is free.
bool runLookUp(std::function<void()> job) {
    // Never destroyed: workers may still be blocked at exit.
    static auto* workers = new workerPool(SIZE_MAX);
    return workers->post(std::move(job));
}

}  // namespace

void setNameResolver(NameResolver r) {
    std::lock_guard lk(resolverMu);
    resolver = std::move(r);
}

Error resolveWithin(const std::string& host, Deadline end, Cancel* cancel, std::vector<std::string>& addrs) {
    addrs.clear();
    if (isNumericHost(host)) {
        addrs.push_back(host);
        return {};
    }
    NameResolver r;
    {
        std::lock_guard lk(resolverMu);
        r = resolver ? resolver : NameResolver(systemResolve);
    }
    // getaddrinfo has no time-out of its own: it runs on a worker that may
    // outlive this call, sharing only this state.
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false, cancelled = false;
        Error err;
        std::vector<std::string> addrs;
    };
    auto st = std::make_shared<State>();
    bool started = runLookUp([st, r, host] {
        std::vector<std::string> a;
        Error e = r(host, a);
        std::lock_guard lk(st->mu);
        st->addrs = std::move(a);
        st->err = std::move(e);
        st->done = true;
        st->cv.notify_all();
    });
    if (!started) return Error(ErrKind::io, "nom introuvable : " + host);
    Cancel::Hook hook(cancel, [st] {
        std::lock_guard lk(st->mu);
        st->cancelled = true;
        st->cv.notify_all();
    });
    std::unique_lock lk(st->mu);
    auto ready = [&] { return st->done || st->cancelled; };
    if (end == Deadline{}) st->cv.wait(lk, ready);
    else st->cv.wait_until(lk, end, ready);
    if (st->cancelled) return closedErr();
    if (!st->done) return Error(ErrKind::timeout, "délai de connexion dépassé");
    if (st->err) return st->err;
    if (st->addrs.empty()) return Error(ErrKind::io, "aucune adresse pour " + host);
    addrs = std::move(st->addrs);
    return {};
}

bool splitHostPort(const std::string& addr, std::string& host, std::string& port) {
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos || colon + 1 >= addr.size()) return false;
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos) return false;  // a bare IPv6 literal needs brackets
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return !host.empty();
}

std::string joinHostPort(const std::string& host, const std::string& port) {
    // An IPv6 literal has colons of its own: bracket it.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

std::pair<std::unique_ptr<Stream>, Error> dialTCP(const std::string& addr, Clock::duration connectTimeout,
                                                  Clock::duration keepAlive, Cancel* cancel) {
    std::string host, port;
    if (!splitHostPort(addr, host, port)) return {nullptr, Error(ErrKind::io, "adresse invalide : " + addr)};
    Deadline end = Clock::now() + connectTimeout;
    std::vector<std::string> addrs;
    if (Error e = resolveWithin(host, end, cancel, addrs)) return {nullptr, e};
    Error last(ErrKind::io, "aucune adresse pour " + host);
    for (const std::string& a : addrs) {
        auto [s, e] = connectNumeric(a, port, end, keepAlive, cancel);
        if (!e) return {std::move(s), Error{}};
        if (e.kind == ErrKind::closed) return {nullptr, e};
        if (e.kind == ErrKind::timeout) return {nullptr, Error(ErrKind::timeout, "délai de connexion dépassé")};
        last = e;  // refused or unreachable: the next address may answer
    }
    return {nullptr, last};
}

}  // namespace vorlek
