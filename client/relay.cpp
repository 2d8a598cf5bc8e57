#include "client/relay.h"

#include "stream/tls.h"
#include "ws/ws.h"

namespace vorlek {
namespace {

const char* const textHome =
    "La maison est injoignable : le serveur de la maison ou sa connexion internet est coupé.";
const char* const textIntercepted =
    "La connexion est interceptée (antivirus ou proxy) et le certificat n'est pas reconnu.";
const char* const textBlocked =
    "Impossible de joindre le relais internet. Pare-feu ou antivirus qui bloque Vorlek, ou pas d'internet.";
const char* const textHomeUnknown =
    "Connexion au relais établie, mais le serveur de la maison n'a pas été reconnu.";

Error because(Error e, const Error& cause) {
    e.cause = std::make_shared<const Error>(cause);
    return e;
}

// Turns a failure to open the WebSocket into what the user is told.
Error classify(const Error& err) {
    if (auto se = ws::statusError(err)) {
        if (se->Code == 503 || se->Code == 504) return because(netErr("home", textHome), err);
        return because(netErr("net", "Le relais a répondu : " + err.text), err);
    }
    bool untrusted = err.is(ErrKind::certUntrusted);
    for (const Error* e = &err; e && !untrusted; e = e->cause.get())
        untrusted = e->text.find("certificate") != std::string::npos;
    if (untrusted) return because(netErr("cert", textIntercepted), err);
    return because(netErr("block", textBlocked), err);
}

}  // namespace

std::pair<std::unique_ptr<Stream>, Error> dialRelay(const std::string& baseURL) {
    std::string url = baseURL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/c";
    auto [conn, err] = ws::Dial(url, nullptr, scaled(std::chrono::seconds(10)));
    if (err) return {nullptr, classify(err)};

    // The inner session is end to end with the home server: pinned, no
    // server name, so the relay only ever carries ciphertext.
    ws::Conn* wsConn = conn.get();
    Deadline by = deadlineIn(std::chrono::seconds(15));
    wsConn->setDeadline(by);
    TlsOptions o = tlsConfig();
    o.serverName.clear();
    o.handshakeDeadline = by;
    // One record per WebSocket message: the relay passes on messages of one
    // record at most, as they arrive.
    o.writePiece = oneRecord;
    // On failure tlsClient closes the Conn, which sends its close frame.
    auto [inner, terr] = tlsClient(std::move(conn), o);
    if (terr) return {nullptr, because(netErr("cert", textHomeUnknown), terr)};
    wsConn->setDeadline(Deadline{});
    return {std::move(inner), Error{}};
}

void lanProbe(Stream* relayStream, std::shared_ptr<stopSignal> stop) {
    const Clock::duration period = scaled(std::chrono::seconds(120));
    Deadline next = Clock::now() + period;
    for (;;) {
        if (stop->waitFor(next - Clock::now())) return;
        // A ticker: the next tick keeps its pace whatever the dial took,
        // and ticks missed meanwhile are dropped.
        next += period;
        if (next <= Clock::now()) next = Clock::now() + period;
        auto [probe, err] = dialLAN(serverAddr, stop->dialCancel());
        if (err) continue;
        probe->close();
        probe.reset();
        if (handlers.rcBusy && handlers.rcBusy()) continue;
        if (stop->closed()) return;
        relayStream->close();
        return;
    }
}

}  // namespace vorlek
