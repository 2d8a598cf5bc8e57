#pragma once
// The relay way: a WebSocket over TLS to relayURL + "/c" and, inside it, a
// second TLS session with the home server pinned like the LAN path.
#include <memory>
#include <string>
#include <utility>

#include "client/net.h"

namespace vorlek {

// Network thread. The stream is the inner TLS session; the error is always
// a netErr ("home", "net", "cert", "block").
std::pair<std::unique_ptr<Stream>, Error> dialRelay(const std::string& baseURL);

// Own thread, started after "welcome" on the relay way. Every 120 s tries the
// LAN and, when it answers and no help session runs, closes relayStream so
// that the next connection takes the LAN. Ends when stop is closed.
void lanProbe(Stream* relayStream, std::shared_ptr<stopSignal> stop);

}  // namespace vorlek
