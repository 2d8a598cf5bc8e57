// The relay's certificate as Windows judges it (run under Wine): a test CA
// placed in the prefix's ROOT store makes its certificates trusted; without
// it, or for an expired certificate, or one for another name, the relay way
// reports interception ("cert").
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <thread>

#include "client/relay.h"
#include "roots.h"
#include "stream/tcp.h"
#include "stream/tls.h"
#include "ws/ws.h"

using namespace vorlek;
using namespace std::chrono_literals;

namespace {

// Owns one certificate and its key and frees them together; der, pem and keyPem give them in the
// forms the store and the TLS server take.
struct Issued {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    ~Issued() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    Bytes der() const {
        // The first call only measures. The second writes and advances p, so p is a separate
        // pointer and out keeps its start.
        int n = i2d_X509(cert, nullptr);
        Bytes out(static_cast<size_t>(n));
        uint8_t* p = out.data();
        i2d_X509(cert, &p);
        return out;
    }
    std::string pem() const {
        // A memory BIO collects the PEM text. The data pointer belongs to the BIO, so the text is
        // copied into s before the BIO is freed.
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(b, cert);
        char* p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        std::string s(p, static_cast<size_t>(n));
        BIO_free(b);
        return s;
    }
    std::string keyPem() const {
        BIO* b = BIO_new(BIO_s_mem());
        // No cipher and no password: the key is written unencrypted for the test server.
        PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        std::string s(p, static_cast<size_t>(n));
        BIO_free(b);
        return s;
    }
};

// A CA when issuer is null, else a TLS server certificate for dnsName signed
// by issuer, valid from `from` to `to` seconds around now.
void issue(Issued& out, const char* cn, const Issued* issuer, const char* dnsName, long from, long to) {
    // Serials count up from 1000 across every call in the process, so no two certificates issued
    // here share one.
    static long serial = 1000;
    out.key = EVP_EC_gen("P-256");
    out.cert = X509_new();
    X509* x = out.cert;
    // Version 2 is the zero-based value for an X.509 v3 certificate, which the extensions below
    // need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Offsets are seconds from now: the CA's -3600 to 86400 means valid from an hour ago to a day
    // ahead.
    X509_gmtime_adj(X509_getm_notBefore(x), from);
    X509_gmtime_adj(X509_getm_notAfter(x), to);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Without an issuer, the certificate names itself as issuer and is signed with its own key, so
    // it is self-signed.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->cert) : X509_get_subject_name(x));
    X509_set_pubkey(x, out.key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer->cert : x, x, nullptr, nullptr, 0);
    // Each extension is built from its text form and added; the local copy is then freed, since
    // X509_add_ext stores its own.
    auto ext = [&](int nid, const std::string& value) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    };
    if (!issuer) {
        // Only the CA gets basic constraints and certificate-signing key usage; leaves get a DNS
        // name and server authentication instead.
        ext(NID_basic_constraints, "critical,CA:TRUE");
        ext(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ext(NID_subject_alt_name, std::string("DNS:") + dnsName);
        ext(NID_ext_key_usage, "serverAuth");
    }
    X509_sign(x, issuer ? issuer->key : out.key, EVP_sha256());
}

// The CA in the current user's ROOT store for the fixture's lifetime. No
// context is kept open: the store is written out when its last handle goes.
class InRootStore {
public:
    // An identical certificate already in the store is replaced rather than reported as a
    // duplicate.
    explicit InRootStore(const Bytes& der) : der_(der) {
        HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
        EXPECT_NE(root, nullptr);
        EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der_.data(),
                                                     static_cast<DWORD>(der_.size()),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        CertCloseStore(root, 0);
    }
    ~InRootStore() {
        HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
        // A context made from the same DER serves as the probe for CERT_FIND_EXISTING, which
        // matches the stored copy.
        PCCERT_CONTEXT probe =
            CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
        PCCERT_CONTEXT found =
            CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe, nullptr);
        if (found) CertDeleteCertificateFromStore(found);  // frees found
        CertFreeCertificateContext(probe);
        CertCloseStore(root, 0);
    }

private:
    Bytes der_;
};

// A TLS server on loopback presenting chainPem; a client that gets through
// is answered 503, which the relay way reports as "home".
class Relay503 {
public:
    // Port 0 lets the system pick a free port, read back through port().
    Relay503(std::string chainPem, std::string keyPem) {
        auto [l, e] = listenTCP("127.0.0.1:0");
        EXPECT_FALSE(e) << e.text;
        l_ = std::move(l);
        thread_ = std::thread([this, chainPem, keyPem] {
            for (;;) {
                auto [tcp, ae] = l_->accept();
                // accept fails once the destructor closes the listener, which ends the thread.
                if (ae) return;
                TlsServerOptions o;
                o.certPEM = chainPem;
                o.keyPEM = keyPem;
                o.minVersion = TlsVersion::tls12;
                o.handshakeDeadline = Clock::now() + 10s;
                auto [tls, te] = tlsServer(std::move(tcp), o);
                // A failed handshake, as when the client rejects the certificate, just moves on to
                // the next connection.
                if (te) continue;
                tls->setDeadline(Clock::now() + 10s);
                std::string head;
                uint8_t buf[1024];
                // Reads until the blank line that ends the request head, or until a read fails or
                // the 10 s deadline passes.
                while (head.find("\r\n\r\n") == std::string::npos) {
                    size_t got = 0;
                    if (tls->read(buf, sizeof buf, got)) break;
                    head.append(reinterpret_cast<char*>(buf), got);
                }
                std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
                (void)tls->write(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
                tls->close();
            }
        });
    }
    // The listener is closed before the join, since the thread stays blocked in accept until then.
    ~Relay503() {
        l_->close();
        thread_.join();
    }
    uint16_t port() const { return l_->port(); }

private:
    std::unique_ptr<TcpListener> l_;
    std::thread thread_;
};

class SystemVerify : public ::testing::Test {
protected:
    void SetUp() override {
        issue(ca, "Vorlek Test CA", nullptr, nullptr, -3600, 86400);
        issue(good, "relay.example", &ca, "relay.example", -3600, 86400);
        // The expired leaf's validity ran from 7 days ago to 1 day ago.
        issue(expired, "relay.example", &ca, "relay.example", -7 * 86400, -86400);
        issue(otherName, "other.example", &ca, "other.example", -3600, 86400);
        // Every name resolves to loopback, so "relay.example" reaches the local Relay503.
        setNameResolver([](const std::string&, std::vector<std::string>& addrs) -> Error {
            addrs = {"127.0.0.1"};
            return {};
        });
        // Afterwards ws::systemVerify must be set, as the test asserts; TearDown clears it and the
        // resolver.
        installSystemRoots();
    }
    void TearDown() override {
        ws::systemVerify = nullptr;
        setNameResolver({});
    }
    // What the relay way makes of a relay presenting leaf (then the CA).
    Error dialThrough(const Issued& leaf) {
        // The chain is the leaf followed by the CA, so the client receives the issuer along with
        // the leaf.
        Relay503 relay(leaf.pem() + ca.pem(), leaf.keyPem());
        auto [s, e] = dialRelay("wss://relay.example:" + std::to_string(relay.port()));
        // No stream comes back in any case: either the certificate is refused or the 503 ends the
        // dial.
        EXPECT_EQ(s, nullptr);
        return e;
    }

    Issued ca, good, expired, otherName;
};

// The exact interception text; comparing it checks the message shown, not only the code.
const char* const intercepted =
    "La connexion est interceptée (antivirus ou proxy) et le certificat n'est pas reconnu.";

}  // namespace

// The ROOT store alone decides trust: the same chain is refused before the CA is added and
// accepted after, while expiry and a wrong name still fail.
TEST_F(SystemVerify, RootStoreDecidesThenExpiryAndName) {
    ASSERT_TRUE(ws::systemVerify);
    // Not yet trusted: refused, reported as interception.
    Error e = verifyWithSystem({good.der(), ca.der()}, "relay.example");
    EXPECT_EQ(e.kind, ErrKind::certUntrusted) << e.text;
    e = dialThrough(good);
    EXPECT_EQ(e.code, "cert") << e.text;
    EXPECT_EQ(e.text, intercepted);

    // Added only after the untrusted checks, and removed when trusted goes out of scope at the end
    // of the test.
    InRootStore trusted(ca.der());
    struct Case {
        const char* name;
        const Issued* leaf;
        std::string host;
        bool ok;
    } cases[] = {
        {"trusted", &good, "relay.example", true},
        {"host name in another case", &good, "RELAY.example", true},
        {"expired", &expired, "relay.example", false},
        {"another name", &otherName, "relay.example", false},
        {"asked for another host", &good, "evil.example", false},
    };
    // Host names match regardless of case, so "RELAY.example" passes. Every refusal must be
    // certUntrusted with "certificate" in its text, whichever check failed.
    for (const Case& c : cases) {
        Error v = verifyWithSystem({c.leaf->der(), ca.der()}, c.host);
        EXPECT_EQ(bool(v), !c.ok) << c.name << ": " << v.text;
        if (v) {
            EXPECT_EQ(v.kind, ErrKind::certUntrusted) << c.name;
            EXPECT_NE(v.text.find("certificate"), std::string::npos) << c.name << ": " << v.text;
        }
    }
    // An empty chain must be refused; a true Error means a failure.
    EXPECT_TRUE(verifyWithSystem({}, "relay.example"));

    // Through the relay way: a trusted relay gets as far as its 503 ("home");
    // the others are interception.
    e = dialThrough(good);
    // Only a trusted chain gets past the handshake to the 503, which the relay way reports as
    // "home".
    EXPECT_EQ(e.code, "home") << e.text;
    // Expired and wrong-name leaves fail in the dial just as in the direct check, with the same
    // interception text.
    for (const Issued* leaf : {&expired, &otherName}) {
        e = dialThrough(*leaf);
        EXPECT_EQ(e.code, "cert") << e.text;
        EXPECT_EQ(e.text, intercepted);
    }
}
