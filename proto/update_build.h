#pragma once
// What a program build carries when it travels as an update: the version it
// reports, written into the file as a fixed-size marker so that it can be
// read from the file alone (the server checks it before offering a build,
// the client before installing one), and the Ed25519 signature over the
// whole file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream/stream.h"

namespace vorlek {

// The marker: versionMagic, then the version text padded with zero bytes to
// versionFieldSize. Only the program's own marker is followed by a non-empty
// field; the magic text itself, wherever the reader's code keeps it, is
// followed by its terminating zero.
inline constexpr std::string_view versionMagic = "VORLEK-VERSION-MARK:";
inline constexpr size_t versionFieldSize = 20;
inline constexpr size_t versionMarkerSize = versionMagic.size() + versionFieldSize;
using versionMarker = std::array<char, versionMarkerSize>;

// The marker of a build whose version text is `text` (at most
// versionFieldSize bytes, no zero byte).
constexpr versionMarker makeVersionMarker(std::string_view text) {
    versionMarker m{};
    for (size_t i = 0; i < versionMagic.size(); i++) m[i] = versionMagic[i];
    for (size_t i = 0; i < text.size() && i < versionFieldSize; i++) m[versionMagic.size() + i] = text[i];
    return m;
}

// The version text held in a marker's field: up to the first zero byte.
// volatile: a build whose marker was rewritten after linking reports the
// rewritten text, never one the compiler folded in.
std::string versionText(const volatile char* marker);

// The version text a file's bytes carry: every marker in them with a
// non-empty field. Nothing when there is none, or when two disagree.
std::optional<std::string> buildVersionText(const uint8_t* data, size_t len);

// The version text as a decimal number; 0 when it is not one (empty, another
// character than a digit, or too large).
int64_t versionNumber(std::string_view text);

// buildVersionText read as a number; nothing without a marker or when the
// text is not a number above 0.
std::optional<int64_t> buildVersion(const uint8_t* data, size_t len);

// Plain Ed25519 (RFC 8032, no pre-hash, no context) of body with a 32-byte
// key; a signature that is not 64 bytes is invalid.
bool ed25519Verify(const Bytes& key, const Bytes& sig, const uint8_t* body, size_t len);
// Hexadecimal (either case) to bytes; nothing when not valid hexadecimal.
std::optional<Bytes> unhex(const std::string& s);
// ed25519Verify with the key and signature in hexadecimal; false when either
// is not valid hexadecimal or the key is not 32 bytes.
bool ed25519VerifyHex(const std::string& keyHex, const std::string& sigHex, const uint8_t* body, size_t len);

}  // namespace vorlek
