#pragma once
// A throw-away self-signed certificate made at test time, so no private key
// lives in the tree. pin is the SHA-256 of the leaf's DER, as the client pins it.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "stream/tls.h"

namespace vorlek::test {

struct TestCert {
    std::string certPEM, keyPEM, pin;
};

inline std::string bioText(BIO* b) {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

inline TestCert makeTestCert(const char* cn = "vorlek-test") {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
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

}  // namespace vorlek::test
