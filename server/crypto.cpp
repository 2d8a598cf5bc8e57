/*
 * Produces the server's random identifiers, hex digests and key material with OpenSSL, and reads
 * them back. The key generators pass their new keys to writeKey, which creates each file
 * exclusively with mode 0600. certPin, updatePublicHex and signEd25519 reload a certificate or key
 * from disk on every call, through PEM_read_X509 or readKey, and encode their result with toHex.
 * No state is kept between calls.
 */
#include "server/crypto.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace vorlek::home {
namespace {

// Every failure here becomes an io Error that carries only the text given; nothing from OpenSSL's
// error queue is added.
Error sslErr(const std::string& what) { return Error(ErrKind::io, what); }

// Deleter for Pkey, so the key is freed with EVP_PKEY_free on every return path, early error
// returns included.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Opens a new file for a private key: fails if it exists, owner-only.
FILE* createPrivate(const std::string& path) {
    // O_EXCL makes creation fail when the path already exists, so an existing key is never
    // replaced. The 0600 mode is set at creation, before any byte of the key is written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    // When fdopen fails, the descriptor is closed here because no FILE owns it yet.
    if (!f) ::close(fd);
    return f;
}

Error writeKey(const std::string& path, EVP_PKEY* k) {
    FILE* f = createPrivate(path);
    if (!f) return sslErr("cannot create " + path);
    // No cipher and no passphrase are used: the key is stored as plain PEM, guarded only by the
    // file mode.
    bool ok = PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Buffered PEM text may reach the file only at fclose, so a failed close also counts as a
    // failed write.
    if (std::fclose(f) != 0) ok = false;
    return ok ? Error{} : sslErr("cannot write " + path);
}

Pkey readKey(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return nullptr;
    // Null both for a missing file and for one that does not parse as a PEM private key; the
    // caller cannot tell the two apart.
    Pkey k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return k;
}

}  // namespace

std::string toHex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}

std::string randomHex(size_t n) {
    // n bytes give 2n characters, so randomHex(16) yields 32 hex digits.
    Bytes b(n);
    if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) std::abort();  // no entropy: nothing is safe
    return toHex(b.data(), n);
}

std::string sha256Hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // For SHA-256, EVP_Digest writes 32 bytes into md and sets len to 32, so the result is 64 hex
    // digits.
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return toHex(md, len);
}

std::string newInviteCode() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32 symbols, 5 bits each
    uint8_t b[8];
    if (RAND_bytes(b, sizeof b) != 1) std::abort();
    std::string code(8, 'A');
    // 256 is a multiple of 32, so keeping the low five bits picks every symbol with equal chance.
    // Eight symbols give 40 random bits.
    for (int i = 0; i < 8; ++i) code[i] = alphabet[b[i] & 31];
    return code;
}

std::string normalizeInvite(std::string_view typed) {
    size_t a = 0, e = typed.size();
    while (a < e && std::isspace(static_cast<unsigned char>(typed[a]))) ++a;
    while (e > a && std::isspace(static_cast<unsigned char>(typed[e - 1]))) --e;
    std::string s(typed.substr(a, e - a));
    // Only ASCII letters are raised, and inner spaces stay: "  ab3k7x9q " becomes "AB3K7X9Q".
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

Error makeTlsIdentity(const std::string& keyPath, const std::string& certPath) {
    Pkey key(EVP_EC_gen("P-256"));
    if (!key) return sslErr("cannot generate the TLS key");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509* c = cert.get();
    uint8_t serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial a positive ASN.1 INTEGER.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // A version field of 2 means X.509 v3, because the field counts from zero.
    X509_set_version(c, 2);
    // notBefore is set one day (86400 s) in the past, so a client whose clock runs behind still
    // accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(c), -86400);
    X509_gmtime_adj(X509_getm_notAfter(c), 30L * 365 * 86400);  // the pin is what clients check
    X509_set_pubkey(c, key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vorlek-home"), -1,
                               -1, 0);
    // Issuer equals subject and the key signs its own certificate, which makes it self-signed.
    X509_set_issuer_name(c, name);
    if (X509_sign(c, key.get(), EVP_sha256()) <= 0) return sslErr("cannot sign the certificate");
    // The key file is written first. The "wx" mode below then creates the certificate only when no
    // file exists at certPath.
    if (Error e = writeKey(keyPath, key.get())) return e;
    FILE* f = std::fopen(certPath.c_str(), "wx");
    if (!f) return sslErr("cannot create " + certPath);
    bool ok = PEM_write_X509(f, c) == 1;
    if (std::fclose(f) != 0) ok = false;
    return ok ? Error{} : sslErr("cannot write " + certPath);
}

Error writeTextFile(const std::string& path, const std::string& text, unsigned mode, bool exclusive) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), mode);
    if (fd < 0) return sslErr("cannot create " + path);
    bool ok = true;
    // A short write continues from the new offset and EINTR is retried. A zero return or any other
    // error ends the loop as a failure.
    for (size_t off = 0; ok && off < text.size();) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n > 0) off += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else ok = false;
    }
    // fsync runs before close, so success means the text is on the disk. With O_TRUNC on a file
    // that already exists, the mode argument is not applied.
    ok = ok && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    return ok ? Error{} : sslErr("cannot write " + path);
}

Error makeUpdateKey(const std::string& keyPath) {
    // The Ed25519 key is generated without parameters and stored by writeKey under the same
    // exclusive 0600 rule as the TLS key.
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return sslErr("cannot generate the update key");
    return writeKey(keyPath, key.get());
}

Error certPin(const std::string& certPath, std::string& pin) {
    FILE* f = std::fopen(certPath.c_str(), "r");
    if (!f) return sslErr("cannot read " + certPath);
    X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!c) return sslErr("bad certificate in " + certPath);
    unsigned char* der = nullptr;
    // Given a null output pointer, i2d_X509 allocates the DER buffer itself; OPENSSL_free releases
    // it below.
    int len = i2d_X509(c, &der);
    X509_free(c);
    if (len <= 0) return sslErr("bad certificate in " + certPath);
    // The pin hashes the whole certificate DER, so a new certificate over the same key gives a
    // different pin.
    pin = sha256Hex(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
    OPENSSL_free(der);
    return {};
}

Error updatePublicHex(const std::string& keyPath, std::string& hex) {
    Pkey key = readKey(keyPath);
    if (!key) return sslErr("cannot read " + keyPath);
    uint8_t pub[32];
    size_t len = sizeof pub;
    // A key of another type either fails the raw export or returns a length other than 32. Both
    // cases are refused.
    if (EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1 || len != 32)
        return sslErr("not an Ed25519 key: " + keyPath);
    hex = toHex(pub, len);
    return {};
}

Error signEd25519(const std::string& keyPath, const Bytes& data, std::string& sigHex) {
    Pkey key = readKey(keyPath);
    if (!key) return sslErr("cannot read " + keyPath);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    uint8_t sig[64];
    size_t len = sizeof sig;
    // Ed25519 takes no separate digest: the init passes a null digest, and EVP_DigestSign signs
    // all of data in one call.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, data.data(), data.size()) != 1 || len != 64)
        return sslErr("cannot sign with " + keyPath);
    // The 64-byte signature becomes 128 hex digits.
    sigHex = toHex(sig, len);
    return {};
}

}  // namespace vorlek::home
