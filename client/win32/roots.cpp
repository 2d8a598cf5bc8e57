/*
 * Checks a server's certificate chain with Windows CryptoAPI. The sent certificates go into a
 * temporary memory store that is offered only as intermediates. A fresh chain engine builds a
 * chain from the leaf that must allow server authentication, and the SSL policy then checks that
 * chain against the host name. Every refusal becomes a certUntrusted Error with a readable reason,
 * and installSystemRoots makes this the check that ws uses.
 */
#include "roots.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <string>

#include "ws/ws.h"

namespace vorlek {
namespace {

// Two passes: the first call only measures the UTF-16 length and the second fills a string of
// exactly that size; empty input returns at once.
std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

Error refused(const std::string& why) {
    return Error(ErrKind::certUntrusted, "certificate verify failed: " + why);
}

// Known CryptoAPI codes get a phrase; any other code is shown in hex, so an err of 0x1234 gives
// "error 0x00001234".
std::string reason(DWORD err) {
    switch (err) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT): return "untrusted root";
    case static_cast<DWORD>(CERT_E_CHAINING): return "unknown issuer";
    case static_cast<DWORD>(CERT_E_EXPIRED): return "certificate has expired or is not yet valid";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH): return "certificate is for another name";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE): return "certificate not meant for a TLS server";
    case static_cast<DWORD>(CRYPT_E_REVOKED): return "certificate revoked";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE): return "bad signature";
    case static_cast<DWORD>(TRUST_E_EXPLICIT_DISTRUST): return "certificate distrusted";
    default: {
        char buf[32];
        snprintf(buf, sizeof buf, "error 0x%08lx", static_cast<unsigned long>(err));
        return buf;
    }
    }
}

// Closes the memory store on every return path; a null handle from a failed CertOpenStore is
// skipped.
struct StoreCloser {
    HCERTSTORE s;
    ~StoreCloser() {
        if (s) CertCloseStore(s, 0);
    }
};

}  // namespace

Error verifyWithSystem(const std::vector<Bytes>& chain, const std::string& host) {
    if (chain.empty()) return refused("no certificate");
    // The server's certificates go in a memory store that the chain engine
    // may use as intermediates; trust comes only from the system's stores.
    StoreCloser extra{CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr)};
    if (!extra.s) return refused("no memory store");
    PCCERT_CONTEXT leaf = nullptr;
    // Only an unreadable leaf refuses at once; an unreadable intermediate is skipped, and the
    // chain build below decides whether it was needed.
    for (size_t i = 0; i < chain.size(); i++) {
        BOOL ok = CertAddEncodedCertificateToStore(extra.s, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                   chain[i].data(), static_cast<DWORD>(chain[i].size()),
                                                   CERT_STORE_ADD_ALWAYS, i == 0 ? &leaf : nullptr);
        if (!ok && i == 0) return refused("unreadable certificate");
    }
    LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // AND with a single identifier: the chain must be valid for TLS server authentication.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
    // A fresh engine per check sees the system's stores as they are now,
    // a root added since start-up included: a shared engine may keep the
    // stores it opened once (Wine's does). Relay dials are rare.
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The form without the exclusive-root fields: every version takes it.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot);
    HCERTCHAINENGINE engine = nullptr;
    // On failure the engine stays null, and CertGetCertificateChain then uses the default engine.
    if (!CertCreateCertificateChainEngine(&config, &engine)) engine = nullptr;  // the shared one then
    PCCERT_CHAIN_CONTEXT ctx = nullptr;
    BOOL built = CertGetCertificateChain(engine, leaf, nullptr, extra.s, &para, 0, nullptr, &ctx);
    // Freed before built is tested, so the leaf is released on both outcomes.
    CertFreeCertificateContext(leaf);
    if (engine) CertFreeCertificateChainEngine(engine);
    if (!built || !ctx) return refused("no chain");

    std::wstring name = wide(host);
    HTTPSPolicyCallbackData https{};
    https.cbStruct = sizeof https;
    https.dwAuthType = AUTHTYPE_SERVER;
    // An empty host is passed as null rather than as an empty string.
    https.pwszServerName = name.empty() ? nullptr : name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &https;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    BOOL checked = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, ctx, &policy, &status);
    // The chain is freed before the result is read; status is a separate struct and still holds
    // the verdict.
    CertFreeCertificateChain(ctx);
    if (!checked) return refused("policy check failed");
    // The call can succeed while still refusing the chain; the refusal is in dwError.
    if (status.dwError != 0) return refused(reason(status.dwError));
    return {};
}

void installSystemRoots() { ws::systemVerify = verifyWithSystem; }

}  // namespace vorlek
