#pragma once
// A throw-away self-signed certificate made at test time, so no private key
// lives in the tree. pin is the SHA-256 of the leaf's DER, as the client pins it.
// Portable: the Windows tests build it too.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

#include "stream/tls.h"

namespace vorlek::test {

struct TestCert {
    std::string certPEM, keyPEM, pin;

    // Server options that present this certificate.
    TlsServerOptions serverOptions(TlsServerOptions o = {}) const {
        o.certPEM = certPEM;
        o.keyPEM = keyPEM;
        return o;
    }
};

struct CertOptions {
    std::string cn = "vorlek-test";
    std::string san;  // subjectAltName, e.g. "IP:127.0.0.1"; none when empty
    bool ca = false;  // critical basicConstraints CA:TRUE, for a cert that is its own trust anchor
    long serial = 1;
    long days = 365;
};

inline std::string bioText(BIO* b) {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

inline TestCert makeTestCert(const CertOptions& opts) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), opts.serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * opts.days);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(opts.cn.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    auto addExt = [&](int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    };
    if (!opts.san.empty()) addExt(NID_subject_alt_name, opts.san.c_str());
    if (opts.ca) addExt(NID_basic_constraints, "critical,CA:TRUE");
    X509_sign(x, key, EVP_sha256());
    TestCert c;
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    c.certPEM = bioText(b);
    b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    c.keyPEM = bioText(b);
    int n = i2d_X509(x, nullptr);
    std::string der(static_cast<size_t>(n), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(x, &p);
    c.pin = sha256Hex(reinterpret_cast<const uint8_t*>(der.data()), der.size());
    X509_free(x);
    EVP_PKEY_free(key);
    return c;
}

inline TestCert makeTestCert(const char* cn = "vorlek-test") {
    CertOptions opts;
    opts.cn = cn;
    return makeTestCert(opts);
}

// An addRoots/systemRoots hook body that trusts exactly the given certificate.
inline void addCertToStore(void* store, const std::string& pem) {
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(static_cast<X509_STORE*>(store), x);
    X509_free(x);
    BIO_free(b);
}

}  // namespace vorlek::test
