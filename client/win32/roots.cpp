#include "roots.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "ws/ws.h"

namespace vorlek {

int loadSystemRoots(void* x509Store) {
    auto* store = static_cast<X509_STORE*>(x509Store);
    HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
    if (!sys) return 0;
    int added = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(sys, c)) != nullptr) {
        const unsigned char* p = c->pbCertEncoded;
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded));
        if (!x) continue;  // a certificate OpenSSL cannot read is skipped
        if (X509_STORE_add_cert(store, x) == 1) added++;
        X509_free(x);
    }
    CertCloseStore(sys, 0);
    // Duplicates and unreadable entries leave errors that would be blamed on
    // the next TLS call.
    ERR_clear_error();
    return added;
}

void installSystemRoots() {
    ws::systemRoots = [](void* store) { loadSystemRoots(store); };
}

}  // namespace vorlek
