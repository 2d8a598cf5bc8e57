#pragma once
// TLS over any Stream (OpenSSL). The SSL object is driven through memory BIOs
// by this code, so a reader and a writer may use the stream at the same time:
// OpenSSL calls are serialised under a lock that is never held while blocked
// on the lower stream. close() from any thread closes the lower stream, which
// wakes a blocked reader or writer. Sessions are never resumed, so a peer
// check runs on every handshake.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stream/stream.h"

namespace vorlek {

enum class TlsVersion { tls12, tls13 };

struct TlsOptions {
    TlsVersion minVersion = TlsVersion::tls13;
    TlsVersion maxVersion = TlsVersion::tls13;
    // Server name: sent as SNI (unless it is an address literal) and, when
    // verifyPeer is not set, checked against the certificate.
    std::string serverName;
    std::vector<std::string> alpn;  // offered protocols, in order
    // When set, replaces all of OpenSSL's chain and name checks: it sees the
    // peer's certificates as DER, leaf first (empty when none was sent), and
    // a returned error fails the handshake with that error.
    std::function<Error(const std::vector<Bytes>& chain)> verifyPeer;
    // When verifyPeer is not set the chain is verified against trusted roots.
    // addRoots fills the store (its argument is an X509_STORE*); without it
    // the platform's default locations are used.
    std::function<void(void* x509Store)> addRoots;
    // The handshake fails with ErrKind::timeout when not done by then.
    Deadline handshakeDeadline{};
    // Plaintext encrypted per write to the lower stream. Large pieces cost
    // fewer writes; one record's worth (oneRecord) makes every lower write a
    // single record, as a relay that passes each write on as one message
    // wants.
    size_t writePiece = 256 * 1024;
};

// The most plaintext one TLS record holds.
inline constexpr size_t oneRecord = 16384;

struct TlsServerOptions {
    std::string certPEM;  // leaf first, then any chain
    std::string keyPEM;
    TlsVersion minVersion = TlsVersion::tls13;
    TlsVersion maxVersion = TlsVersion::tls13;
    Deadline handshakeDeadline{};
};

class TlsStream : public Stream {
public:
    // The protocol the peer picked by ALPN, or empty.
    virtual std::string alpnSelected() const = 0;
    // The server name (SNI) of the handshake: on a server, what the client
    // sent (empty when none).
    virtual std::string serverName() const = 0;
};

// Runs a client handshake over lower. On failure lower is closed and the
// error says why: a verifyPeer error as returned, an untrusted chain as
// ErrKind::certUntrusted (its text contains "certificate"), a passed
// deadline as ErrKind::timeout.
std::pair<std::unique_ptr<TlsStream>, Error> tlsClient(std::unique_ptr<Stream> lower, const TlsOptions& opt);

// Runs a server handshake over lower (tests and the home server).
std::pair<std::unique_ptr<TlsStream>, Error> tlsServer(std::unique_ptr<Stream> lower, const TlsServerOptions& opt);

// Lower-case hex SHA-256 of data.
std::string sha256Hex(const uint8_t* data, size_t len);

}  // namespace vorlek
