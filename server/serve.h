#pragma once
// The data folder and the commands of vorlek-home.
#include <string>

#include "stream/error.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace vorlek::home {

inline constexpr int defaultPort = 8094;

// Files inside the data folder.
struct DataDir {
    std::string dir;
    std::string db() const { return dir + "/vorlek.db"; }
    std::string tlsKey() const { return dir + "/tls.key"; }
    std::string tlsCert() const { return dir + "/tls.crt"; }
    std::string updateKey() const { return dir + "/update.key"; }  // private: to move off the server
    std::string updatePub() const { return dir + "/update.pub"; }
    std::string images() const { return dir + "/images"; }
    std::string builds() const { return dir + "/builds"; }
};

struct InitResult {
    std::string pin, updateKey, invite;
};

Error initDir(const std::string& dir, InitResult& out);
// The data folder's database and TLS identity exist (what every command but
// init needs; the update key's private half is not among them).
Error requireInit(const DataDir& d);
// A new invitation code; an administrator's when the family has none yet.
// With forNick, a restoring code instead: it gives that member's device a
// new key and nothing else.
Error newInvite(const std::string& dir, const std::string& forNick, std::string& code, bool& admin);
// The server's TLS context (TLS 1.3 only, no tickets) with the folder's
// certificate; null and err when it cannot be made.
SSL_CTX* tlsContext(const DataDir& d, Error& err);
// Serves until SIGINT or SIGTERM. listen is "ADDR:PORT" ("" for every
// address on the default port); the bound address is logged.
Error serve(const std::string& dir, const std::string& listen);

}  // namespace vorlek::home
