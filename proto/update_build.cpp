/*
 * Reads the version a build carries from its own bytes and checks an Ed25519 signature over those
 * bytes. buildVersion runs buildVersionText, which scans every occurrence of versionMagic for an
 * agreeing, zero-padded field, then versionNumber, which turns that text into a positive decimal.
 * versionText reads a marker already in memory instead. ed25519VerifyHex decodes the key and
 * signature with unhex, then hands the raw bytes to OpenSSL's EVP interface.
 */
#include "proto/update_build.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace vorlek {

std::string versionText(const volatile char* marker) {
    std::string text;
    // At most versionFieldSize characters are read. A field filled to all 20 bytes has no
    // terminating zero and yields all 20 characters.
    for (size_t i = 0; i < versionFieldSize; i++) {
        char c = marker[versionMagic.size() + i];
        if (c == 0) break;
        text += c;
    }
    return text;
}

std::optional<std::string> buildVersionText(const uint8_t* data, size_t len) {
    std::optional<std::string> found;
    const char* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + len;
    // After each hit the search resumes just past that magic text, so every occurrence in the file
    // is looked at once.
    for (const char* at = begin;; at += versionMagic.size()) {
        at = std::search(at, end, versionMagic.begin(), versionMagic.end());
        if (at == end) break;
        const char* field = at + versionMagic.size();
        // A magic text too close to the end to carry a whole field ends the scan, since any later
        // one would be closer still.
        if (end - field < static_cast<std::ptrdiff_t>(versionFieldSize)) break;
        std::string_view f(field, versionFieldSize);
        size_t n = f.find('\0');
        if (n == 0) continue;  // the magic text alone, not a marker
        // Text, then zeros, then non-zero bytes again (for example "12\0\0x...") is not a padded
        // field and is skipped. A field with no zero at all is kept as 20 characters of text.
        if (n != std::string_view::npos && f.find_first_not_of('\0', n) != std::string_view::npos) continue;
        std::string text(f.substr(0, n));
        // Two markers with different texts give nothing at all. Repeats of the same text agree and
        // are accepted.
        if (found && *found != text) return std::nullopt;
        found = text;
    }
    return found;
}

int64_t versionNumber(std::string_view text) {
    if (text.empty()) return 0;
    int64_t n = 0;
    for (char c : text) {
        // n * 10 + d stays within INT64_MAX exactly when n <= (INT64_MAX - d) / 10, so overflow is
        // caught before it happens. Leading zeros pass: "0042" gives 42.
        if (c < '0' || c > '9' || n > (INT64_MAX - (c - '0')) / 10) return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<int64_t> buildVersion(const uint8_t* data, size_t len) {
    auto text = buildVersionText(data, len);
    if (!text) return std::nullopt;
    int64_t n = versionNumber(*text);
    // The text "0" gives 0 and is refused just like a text that is not a number.
    if (n <= 0) return std::nullopt;
    return n;
}

std::optional<Bytes> unhex(const std::string& s) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // An odd length is refused. An empty string gives empty Bytes, which ed25519Verify then
    // rejects by size.
    if (s.size() % 2) return std::nullopt;
    Bytes out(s.size() / 2);
    for (size_t i = 0; i < out.size(); i++) {
        int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

bool ed25519Verify(const Bytes& key, const Bytes& sig, const uint8_t* body, size_t len) {
    if (key.size() != 32 || sig.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pk(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!pk) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // For Ed25519 no digest is named, and the check is one-shot through EVP_DigestVerify rather
    // than update calls.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pk.get()) != 1) return false;
    static const uint8_t none = 0;
    // With an empty body, a pointer to a static byte is passed instead of body, which may be null
    // when len is 0.
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), len ? body : &none, len) == 1;
}

bool ed25519VerifyHex(const std::string& keyHex, const std::string& sigHex, const uint8_t* body, size_t len) {
    auto key = unhex(keyHex);
    auto sig = unhex(sigHex);
    // If either hex string does not decode, the result is false and no verification runs.
    return key && sig && ed25519Verify(*key, *sig, body, len);
}

}  // namespace vorlek
