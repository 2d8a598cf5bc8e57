/*
 * Stores the device key sealed by the installed keyProtector, as the marker followed by base64 of
 * the blob. Each successful protect or unprotect caches the pair of plain key and stored text
 * under lastMu, so that a later failed protect of the same key can give back the earlier stored
 * text. setKeyProtector swaps the protector atomically and empties that cache.
 */
#include "client/keyprotect.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace vorlek {
namespace {

std::atomic<keyProtector*> installed{nullptr};

// The last key that was protected and its stored form.
std::mutex lastMu;
std::string lastPlain, lastStored;

void remember(const std::string& plain, const std::string& stored) {
    std::lock_guard lk(lastMu);
    lastPlain = plain;
    lastStored = stored;
}

std::string base64(const Bytes& b) {
    // Four characters per three bytes, rounded up, plus the terminating zero that EVP_EncodeBlock
    // writes: 5 bytes need 8 + 1. The resize drops the zero.
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool unbase64(const std::string& s, Bytes& out) {
    // EVP_DecodeBlock works only on whole groups of four characters, so any other length is
    // refused.
    if (s.size() % 4 != 0) return false;
    out.assign(s.size() / 4 * 3 + 1, 0);
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t pad = 0;
    if (!s.empty() && s.back() == '=') pad++;
    if (s.size() >= 2 && s[s.size() - 2] == '=') pad++;
    // Example: "QQ==" decodes to 3 bytes; with two padding characters the result is 1 byte.
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

}  // namespace

void setKeyProtector(keyProtector* p) {
    installed.store(p);
    remember({}, {});
}

std::string protectKey(const std::string& key) {
    if (key.empty()) return {};
    keyProtector* p = installed.load();
    Bytes blob;
    if (p && p->protect(Bytes(key.begin(), key.end()), blob)) {
        std::string stored = protectedKeyMark + base64(blob);
        remember(key, stored);
        return stored;
    }
    std::lock_guard lk(lastMu);
    return lastPlain == key ? lastStored : std::string();
}

std::string unprotectKey(const std::string& stored) {
    size_t markLen = std::strlen(protectedKeyMark);
    // A value shorter than the marker compares unequal, so it too passes through as a plain key.
    if (stored.compare(0, markLen, protectedKeyMark) != 0) return stored;
    keyProtector* p = installed.load();
    Bytes blob, plain;
    if (!p || !unbase64(stored.substr(markLen), blob) || !p->unprotect(blob, plain)) return {};
    std::string key(plain.begin(), plain.end());
    if (!key.empty()) remember(key, stored);
    return key;
}

}  // namespace vorlek
