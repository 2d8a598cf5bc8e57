/*
 * Turns a URL into a connected WebSocket: it parses the address, opens TCP, wraps it in a TLS
 * client for secure schemes, then hands the transport to handshake. Without caller options, the
 * peer is checked by systemVerify when it is set, otherwise against the roots that systemRoots
 * adds.
 */
#include "stream/tcp.h"
#include "stream/tls.h"
#include "ws/ws.h"

namespace vorlek::ws {

std::function<void(void* x509Store)> systemRoots;
std::function<Error(const std::vector<Bytes>& chain, const std::string& host)> systemVerify;

std::pair<std::unique_ptr<Conn>, Error> Dial(std::string_view url, const Headers* extra, Clock::duration timeout,
                                             const TlsOptions* tls) {
    auto [u, err] = parseURL(url);
    if (err) return {nullptr, err};
    // Taken before the TCP connect, so connect and TLS handshake share one deadline unless the
    // caller set its own.
    Deadline openBy = Clock::now() + timeout;
    auto [tcp, terr] = dialTCP(u.addr, timeout, scaled(std::chrono::seconds(20)));
    if (terr) return {nullptr, terr};
    std::unique_ptr<Stream> transport = std::move(tcp);
    if (u.tls) {
        TlsOptions o;
        if (tls) {
            o = *tls;
        } else {
            o.minVersion = TlsVersion::tls12;
            o.maxVersion = TlsVersion::tls13;
            o.alpn = {"http/1.1"};
            if (systemVerify) {
                // The closure captures copies of the verifier and of the host, so it does not
                // depend on u or on the global after Dial returns.
                o.verifyPeer = [verify = systemVerify, host = u.host](const std::vector<Bytes>& chain) {
                    return verify(chain, host);
                };
            } else {
                o.addRoots = systemRoots;
            }
        }
        if (o.serverName.empty()) o.serverName = u.host;
        if (o.handshakeDeadline == Deadline{}) o.handshakeDeadline = openBy;
        auto [t, e] = tlsClient(std::move(transport), o);
        if (e) return {nullptr, e};
        transport = std::move(t);
    }
    return handshake(std::move(transport), u, extra, timeout);
}

}  // namespace vorlek::ws
