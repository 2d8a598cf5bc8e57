#pragma once
// The system's trusted roots (the ROOT certificate store, through CryptoAPI)
// for the TLS sessions that verify a chain: the relay's outer WebSocket.

namespace vorlek {

// Adds every certificate of the current user's ROOT store to x509Store (an
// X509_STORE*); returns how many were added. Any thread.
int loadSystemRoots(void* x509Store);

// Makes loadSystemRoots the roots of Dial's default TLS settings. Start-up,
// before the network thread runs.
void installSystemRoots();

}  // namespace vorlek
