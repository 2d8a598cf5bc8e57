#pragma once
// One error value for every layer: a kind the code can branch on, a short
// code (the netErr codes "cert", "home", ... or a server's code) and a text
// for the user. An empty kind means success.
#include <memory>
#include <string>
#include <utility>

namespace vorlek {

enum class ErrKind {
    none,
    eof,            // the peer closed the stream cleanly before any byte of a unit
    unexpectedEof,  // the stream ended inside a unit (frame, record)
    timeout,        // a deadline passed
    closed,         // the stream was closed locally
    io,             // any other transport failure
    invalid,        // malformed data ("trame invalide", bad JSON, ...)
    certUntrusted,  // a certificate chain not trusted by the platform roots
    httpStatus,     // an HTTP answer other than the expected one (status set)
    net,            // a netErr: code and text meant for the user
};

struct Error {
    ErrKind kind = ErrKind::none;
    std::string code;  // netErr code, or empty
    std::string text;  // what the user or the log sees
    int status = 0;    // HTTP status for httpStatus
    // The error this one wraps, when a layer adds meaning to a lower error.
    std::shared_ptr<const Error> cause;

    Error() = default;
    Error(ErrKind k, std::string t) : kind(k), text(std::move(t)) {}

    explicit operator bool() const { return kind != ErrKind::none; }
    bool is(ErrKind k) const {
        for (const Error* e = this; e; e = e->cause.get())
            if (e->kind == k) return true;
        return false;
    }
    Error wrap(ErrKind k, std::string t) const {
        Error e(k, std::move(t));
        e.cause = std::make_shared<const Error>(*this);
        return e;
    }
};

// What every stream says when closed here, past its deadline, or ended by the peer.
inline Error closedErr() { return Error(ErrKind::closed, "flux fermé"); }
inline Error timeoutErr() { return Error(ErrKind::timeout, "délai dépassé"); }
inline Error eofErr() { return Error(ErrKind::eof, "fin de flux"); }

inline Error netErr(std::string code, std::string text) {
    Error e(ErrKind::net, std::move(text));
    e.code = std::move(code);
    return e;
}

}  // namespace vorlek
