#pragma once
// Reference for the bulk benchmark: the same transfer done by OpenSSL alone on
// a loopback socket (its own socket BIO, blocking calls, same TLS 1.3 suite),
// with none of our stream layers. What a straightforward OpenSSL session
// reaches on this machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

namespace vorlek::bench {

// Bytes per second for len bytes from src to dst, or 0 when anything failed.
inline double opensslSocketOnce(const std::string& certPEM, const std::string& keyPEM, const uint8_t* src,
                                uint8_t* dst, size_t len) {
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 1) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al) != 0) {
        ::close(lfd);
        return 0;
    }
    SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
    for (SSL_CTX* c : {sctx, cctx}) {
        SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
        SSL_CTX_set_ciphersuites(c, "TLS_AES_128_GCM_SHA256");
    }
    BIO* cb = BIO_new_mem_buf(certPEM.data(), static_cast<int>(certPEM.size()));
    X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO* kb = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(sctx, x);
    SSL_CTX_use_PrivateKey(sctx, k);
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cb);
    BIO_free(kb);

    auto server = std::async(std::launch::async, [&]() -> double {
        int fd = ::accept(lfd, nullptr, nullptr);
        SSL* s = SSL_new(sctx);
        SSL_set_fd(s, fd);
        bool ok = SSL_accept(s) == 1;
        auto t0 = std::chrono::steady_clock::now();
        size_t got = 0;
        while (ok && got < len) {
            size_t n = 0;
            ok = SSL_read_ex(s, dst + got, len - got, &n) == 1;
            got += n;
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        SSL_free(s);
        ::close(fd);
        return ok ? secs : -1;
    });
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    SSL* c = SSL_new(cctx);
    SSL_set_fd(c, fd);
    ok = ok && SSL_connect(c) == 1;
    // The reader's clock starts after its handshake; so does this one.
    auto t0 = std::chrono::steady_clock::now();
    size_t w = 0;
    ok = ok && SSL_write_ex(c, src, len, &w) == 1 && w == len;
    double readSecs = server.get();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    SSL_free(c);
    ::close(fd);
    ::close(lfd);
    SSL_CTX_free(sctx);
    SSL_CTX_free(cctx);
    if (!ok || readSecs < 0) return 0;
    return static_cast<double>(len) / secs;
}

}  // namespace vorlek::bench
