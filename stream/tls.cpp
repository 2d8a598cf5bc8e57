#include "stream/tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace vorlek {
namespace {

// The oldest queued OpenSSL error as text (the queue is per thread).
std::string sslErrText(const char* what) {
    unsigned long code = ERR_get_error();
    std::string t = std::string("tls : ") + what;
    if (code) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        t += " : ";
        t += buf;
    }
    ERR_clear_error();
    return t;
}

int osslVersion(TlsVersion v) { return v == TlsVersion::tls12 ? TLS1_2_VERSION : TLS1_3_VERSION; }

bool isAddressLiteral(const std::string& name) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
    if (!ip) return false;
    ASN1_OCTET_STRING_free(ip);
    return true;
}

Bytes derOf(X509* c) {
    int n = i2d_X509(c, nullptr);
    if (n <= 0) return {};
    Bytes out(static_cast<size_t>(n));
    uint8_t* p = out.data();
    i2d_X509(c, &p);
    return out;
}

BIO_METHOD* connMethod();

class TlsConn : public TlsStream {
public:
    TlsConn(std::unique_ptr<Stream> lower, SSL_CTX* ctx) : lower_(std::move(lower)), ctx_(ctx) {
        ssl_ = SSL_new(ctx_);
        BIO* bio = BIO_new(connMethod());
        BIO_set_data(bio, this);
        BIO_set_init(bio, 1);
        SSL_set_bio(ssl_, bio, bio);  // one BIO for both directions, owned by ssl_
    }

    // The BIO's two ends, called by OpenSSL under sslMu_: ciphertext in from
    // what fillIn read, ciphertext out to the pending buffer that the writer
    // sends. Plain buffers: a memory BIO zero-fills every byte it grows by.
    int bioRead(char* out, int len) {
        size_t n = std::min(static_cast<size_t>(len), inLen_ - inPos_);
        if (n == 0) return -1;
        std::memcpy(out, inbuf_ + inPos_, n);
        inPos_ += n;
        return static_cast<int>(n);
    }
    int bioWrite(const char* in, int len) {
        // Same element type on both sides, so this is one memmove.
        auto* p = reinterpret_cast<const uint8_t*>(in);
        pendingOut_.insert(pendingOut_.end(), p, p + len);
        return len;
    }
    ~TlsConn() override {
        close();
        SSL_free(ssl_);  // frees both BIOs
        SSL_CTX_free(ctx_);
    }

    SSL* ssl() { return ssl_; }
    std::function<Error(const std::vector<Bytes>&)> verifyPeer;
    Error verifyErr;  // what verifyPeer said when it failed the handshake
    bool verifyCalled = false;
    size_t writePiece = 256 * 1024;  // set before the handshake

    // Single-threaded, before the stream is handed out.
    Error handshake(Deadline dl) {
        lower_->setDeadline(dl);
        for (;;) {
            ERR_clear_error();
            int r = SSL_do_handshake(ssl_);
            if (Error e = flushOut()) return e;
            if (r == 1) break;
            int err = SSL_get_error(ssl_, r);
            if (err == SSL_ERROR_WANT_READ) {
                if (Error e = fillIn()) return e;
                continue;
            }
            if (verifyErr) return verifyErr;
            return Error(ErrKind::io, sslErrText("échec de la négociation"));
        }
        lower_->setDeadline(Deadline{});
        return {};
    }

    Error read(uint8_t* buf, size_t cap, size_t& got) override {
        got = 0;
        std::lock_guard rl(rmu_);
        for (;;) {
            if (closed_.load()) return closedErr();
            int r, err = SSL_ERROR_NONE;
            size_t n = 0;
            bool pending;
            {
                std::lock_guard lk(sslMu_);
                ERR_clear_error();
                r = SSL_read_ex(ssl_, buf, cap, &n);
                if (r != 1) err = SSL_get_error(ssl_, r);
                pending = !pendingOut_.empty();
            }
            // Reading can produce records to send (a key update answer).
            if (pending)
                if (Error e = flushOut()) return e;
            if (r == 1) {
                got = n;
                return {};
            }
            if (err == SSL_ERROR_WANT_READ) {
                if (Error e = fillIn()) return e;
                continue;
            }
            if (err == SSL_ERROR_ZERO_RETURN) return eofErr();
            if (closed_.load()) return closedErr();
            return Error(ErrKind::io, sslErrText("lecture"));
        }
    }

    Error write(const uint8_t* data, size_t len) override {
        // Large writes go out in pieces so that encrypting one piece overlaps
        // sending the previous one, and the ciphertext buffer stays small
        // and is reused (fresh large buffers cost a page fault per page).
        const size_t piece = writePiece;
        std::lock_guard wl(wmu_);
        size_t done = 0;
        do {
            if (closed_.load()) return closedErr();
            size_t n = std::min(piece, len - done);
            {
                std::lock_guard lk(sslMu_);
                ERR_clear_error();
                size_t w = 0;
                if (n > 0 && SSL_write_ex(ssl_, data + done, n, &w) != 1)
                    return Error(ErrKind::io, sslErrText("écriture"));
                takeOut(outBuf_);
            }
            if (!outBuf_.empty())
                if (Error e = lower_->write(outBuf_.data(), outBuf_.size()))
                    return closed_.load() ? closedErr() : e;
            done += n;
        } while (done < len);
        return {};
    }

    void close() override {
        if (closed_.exchange(true)) return;
        lower_->close();
    }
    void setReadDeadline(Deadline d) override { lower_->setReadDeadline(d); }
    void setWriteDeadline(Deadline d) override { lower_->setWriteDeadline(d); }
    std::string remoteAddr() const override { return lower_->remoteAddr(); }

    std::string alpnSelected() const override {
        const unsigned char* p = nullptr;
        unsigned len = 0;
        SSL_get0_alpn_selected(ssl_, &p, &len);
        return p ? std::string(reinterpret_cast<const char*>(p), len) : std::string();
    }
    std::string serverName() const override {
        const char* n = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
        return n ? n : "";
    }

private:
    // Caller holds sslMu_. Swapping keeps both buffers' capacity.
    void takeOut(Bytes& out) {
        out.clear();
        out.swap(pendingOut_);
    }

    // Sends whatever OpenSSL has queued. Taking and writing under wmu_
    // keeps records in the order OpenSSL made them.
    Error flushOut() {
        std::lock_guard wl(wmu_);
        {
            std::lock_guard lk(sslMu_);
            takeOut(outBuf_);
        }
        if (outBuf_.empty()) return {};
        Error e = lower_->write(outBuf_.data(), outBuf_.size());
        return e && closed_.load() ? closedErr() : e;
    }

    // Reads some ciphertext from the lower stream into OpenSSL.
    Error fillIn() {
        size_t n = 0;
        // OpenSSL asked for more only once the buffer was used up, so
        // nobody reads inbuf_ while it is refilled.
        if (Error e = lower_->read(inbuf_, sizeof inbuf_, n)) return closed_.load() ? closedErr() : e;
        std::lock_guard lk(sslMu_);
        inPos_ = 0;
        inLen_ = n;
        return {};
    }

    std::unique_ptr<Stream> lower_;
    SSL_CTX* ctx_;
    SSL* ssl_ = nullptr;
    std::mutex sslMu_;  // the SSL object and its BIOs
    std::mutex rmu_;    // one reader
    std::mutex wmu_;    // one writer to the lower stream; taken before sslMu_
    std::atomic<bool> closed_{false};
    uint8_t inbuf_[256 * 1024];
    size_t inPos_ = 0, inLen_ = 0;  // unread ciphertext in inbuf_; under sslMu_
    Bytes pendingOut_;              // ciphertext made by OpenSSL; under sslMu_
    Bytes outBuf_;                  // ciphertext on its way out; under wmu_
};

int connBioWrite(BIO* b, const char* in, int len) {
    BIO_clear_retry_flags(b);
    return static_cast<TlsConn*>(BIO_get_data(b))->bioWrite(in, len);
}

int connBioRead(BIO* b, char* out, int len) {
    BIO_clear_retry_flags(b);
    int n = static_cast<TlsConn*>(BIO_get_data(b))->bioRead(out, len);
    if (n < 0) BIO_set_retry_read(b);  // no data yet: come back after fillIn
    return n;
}

long connBioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* connMethod() {
    static BIO_METHOD* m = [] {
        BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vorlek stream");
        BIO_meth_set_write(bm, connBioWrite);
        BIO_meth_set_read(bm, connBioRead);
        BIO_meth_set_ctrl(bm, connBioCtrl);
        return bm;
    }();
    return m;
}

int verifyCallback(X509_STORE_CTX* x, void* arg) {
    auto* c = static_cast<TlsConn*>(arg);
    c->verifyCalled = true;
    std::vector<Bytes> chain;
    X509* leaf = X509_STORE_CTX_get0_cert(x);
    if (leaf) chain.push_back(derOf(leaf));
    if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(x)) {
        for (int i = 0; i < sk_X509_num(rest); i++) {
            X509* cert = sk_X509_value(rest, i);
            if (leaf && X509_cmp(cert, leaf) == 0) continue;
            chain.push_back(derOf(cert));
        }
    }
    Error e = c->verifyPeer(chain);
    if (e) {
        c->verifyErr = e;
        X509_STORE_CTX_set_error(x, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}

SSL_CTX* newCtx(const SSL_METHOD* m, TlsVersion minV, TlsVersion maxV) {
    SSL_CTX* ctx = SSL_CTX_new(m);
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, osslVersion(minV));
    SSL_CTX_set_max_proto_version(ctx, osslVersion(std::max(minV, maxV)));
    // No resumption: every connection runs the full certificate check.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    // AES-128-GCM first: as strong as the session needs and the fastest on
    // bulk frames (screen updates, update images).
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    return ctx;
}

}  // namespace

std::pair<std::unique_ptr<TlsStream>, Error> tlsClient(std::unique_ptr<Stream> lower, const TlsOptions& opt) {
    SSL_CTX* ctx = newCtx(TLS_client_method(), opt.minVersion, opt.maxVersion);
    if (!ctx) {
        lower->close();
        return {nullptr, Error(ErrKind::io, sslErrText("contexte"))};
    }
    if (!opt.verifyPeer) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (opt.addRoots) opt.addRoots(SSL_CTX_get_cert_store(ctx));
        else SSL_CTX_set_default_verify_paths(ctx);
    }
    auto conn = std::make_unique<TlsConn>(std::move(lower), ctx);
    SSL* ssl = conn->ssl();
    conn->writePiece = std::max<size_t>(opt.writePiece, 1);
    if (opt.verifyPeer) {
        conn->verifyPeer = opt.verifyPeer;
        SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx, verifyCallback, conn.get());
    }
    bool literal = isAddressLiteral(opt.serverName);
    if (!opt.serverName.empty() && !literal) SSL_set_tlsext_host_name(ssl, opt.serverName.c_str());
    if (!opt.verifyPeer && !opt.serverName.empty()) {
        if (literal) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), opt.serverName.c_str());
        else SSL_set1_host(ssl, opt.serverName.c_str());
    }
    if (!opt.alpn.empty()) {
        std::string wire;
        for (const auto& p : opt.alpn) {
            wire += static_cast<char>(p.size());
            wire += p;
        }
        SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size()));
    }
    SSL_set_connect_state(ssl);
    Error e = conn->handshake(opt.handshakeDeadline);
    if (!e && opt.verifyPeer && !conn->verifyCalled) {
        // A peer that sent no certificate at all still meets the check.
        e = opt.verifyPeer({});
        if (!e && !SSL_get0_peer_certificate(ssl)) e = Error(ErrKind::io, "pas de certificat");
    }
    if (!e) return {std::move(conn), Error{}};
    if (!opt.verifyPeer && e.kind == ErrKind::io) {
        long vr = SSL_get_verify_result(ssl);
        if (vr != X509_V_OK)
            e = Error(ErrKind::certUntrusted,
                      std::string("certificate verify failed: ") + X509_verify_cert_error_string(vr));
    }
    conn->close();
    return {nullptr, e};
}

std::pair<std::unique_ptr<TlsStream>, Error> tlsServer(std::unique_ptr<Stream> lower,
                                                       const TlsServerOptions& opt) {
    SSL_CTX* ctx = newCtx(TLS_server_method(), opt.minVersion, opt.maxVersion);
    auto fail = [&](const char* what) {
        Error e(ErrKind::io, sslErrText(what));
        if (ctx) SSL_CTX_free(ctx);
        lower->close();
        return std::pair<std::unique_ptr<TlsStream>, Error>{nullptr, e};
    };
    if (!ctx) return fail("contexte");
    BIO* cb = BIO_new_mem_buf(opt.certPEM.data(), static_cast<int>(opt.certPEM.size()));
    X509* leaf = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    bool ok = leaf && SSL_CTX_use_certificate(ctx, leaf) == 1;
    X509_free(leaf);
    while (ok) {
        X509* extra = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        if (!extra) break;
        SSL_CTX_add_extra_chain_cert(ctx, extra);  // takes ownership
    }
    ERR_clear_error();  // the end of the PEM list is reported as an error
    BIO_free(cb);
    if (!ok) return fail("certificat");
    BIO* kb = BIO_new_mem_buf(opt.keyPEM.data(), static_cast<int>(opt.keyPEM.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    ok = key && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    EVP_PKEY_free(key);
    if (!ok) return fail("clé");
    auto conn = std::make_unique<TlsConn>(std::move(lower), ctx);
    SSL_set_accept_state(conn->ssl());
    if (Error e = conn->handshake(opt.handshakeDeadline)) {
        conn->close();
        return {nullptr, e};
    }
    return {std::move(conn), Error{}};
}

std::string sha256Hex(const uint8_t* data, size_t len) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(data, len, md, &n, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; i++) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

}  // namespace vorlek
