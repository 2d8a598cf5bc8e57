#pragma once
// The relay's certificate checked by Windows itself: the chain engine
// (CertGetCertificateChain: the ROOT store, roots and intermediates fetched
// on demand, the Disallowed store) and the SSL policy with the host name
// (CertVerifyCertificateChainPolicy), called from OpenSSL's verify callback.
#include <string>
#include <vector>

#include "stream/error.h"
#include "stream/stream.h"

namespace vorlek {

// Verifies chain (DER, leaf first, as the server sent it) for a TLS server
// called host. Refusals are ErrKind::certUntrusted, text "certificate verify
// failed: ..."; any thread.
Error verifyWithSystem(const std::vector<Bytes>& chain, const std::string& host);

// Makes verifyWithSystem the check of Dial's default TLS settings. Start-up,
// before the network thread runs.
void installSystemRoots();

}  // namespace vorlek
