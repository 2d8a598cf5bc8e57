#pragma once
// Random identifiers, digests and the server's keys (OpenSSL).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stream/error.h"

namespace vorlek::home {

using Bytes = std::vector<uint8_t>;

// n random bytes from the cryptographic source, as 2n lower-case hex digits.
std::string randomHex(size_t n);
std::string sha256Hex(std::string_view data);
std::string toHex(const uint8_t* p, size_t n);

// An invitation code: 8 characters of an alphabet without look-alikes
// (no 0/O, no 1/I).
std::string newInviteCode();
// What the user typed, made comparable: trimmed and upper case.
std::string normalizeInvite(std::string_view typed);

// Writes a fresh TLS key (P-256) and a self-signed certificate, and an
// Ed25519 update-signing key. Private key files are created mode 0600 and
// never overwritten.
Error makeTlsIdentity(const std::string& keyPath, const std::string& certPath);
Error makeUpdateKey(const std::string& keyPath);

// Writes text to path with the given mode, flushed to the disk before
// answering; exclusive: fails when path exists, else replaces it.
Error writeTextFile(const std::string& path, const std::string& text, unsigned mode, bool exclusive);

// SHA-256 of the certificate's DER, 64 lower-case hex digits.
Error certPin(const std::string& certPath, std::string& pin);
// The raw 32-byte Ed25519 public key, 64 hex digits.
Error updatePublicHex(const std::string& keyPath, std::string& hex);
// Plain Ed25519 over data, 128 hex digits.
Error signEd25519(const std::string& keyPath, const Bytes& data, std::string& sigHex);

}  // namespace vorlek::home
