#pragma once
// Test helpers for peers that run under Node.js (native builds only): a child
// process tied to the test by its standard input (the child ends when the
// test closes it or dies), and a throw-away certificate for 127.0.0.1.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vorlek::nodetest {

// NODE_PATH for the `ws` package: the caller's, else the relay's modules.
inline std::string nodePath() {
    const char* p = getenv("NODE_PATH");
    if (p && *p) return p;
    return std::string(VORLEK_SOURCE_DIR) + "/relay/node_modules";
}

inline bool haveNodeWs() {
    std::string cmd = "NODE_PATH='" + nodePath() + "' node -e \"require('ws')\" >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

class NodeProc {
public:
    NodeProc(const std::string& script, const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        std::string np = nodePath();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            setenv("NODE_PATH", np.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(script.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp("node", argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        fcntl(in_, F_SETFD, FD_CLOEXEC);
        fcntl(out_, F_SETFD, FD_CLOEXEC);
    }
    ~NodeProc() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    NodeProc(const NodeProc&) = delete;
    NodeProc& operator=(const NodeProc&) = delete;

    // One line of the child's output, or "" after the timeout or its end.
    std::string line(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        std::string s;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char c;
            if (read(out_, &c, 1) != 1) return "";
            if (c == '\n') return s;
            s += c;
        }
    }
    // The number after "key": in a one-line JSON object.
    int number(const std::string& key) {
        std::string l = line();
        auto p = l.find("\"" + key + "\":");
        return p == std::string::npos ? -1 : atoi(l.c_str() + p + key.size() + 3);
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

// Removes the temporary folder of a certificate's files.
struct TempDir {
    std::string path;
    ~TempDir() {
        if (path.empty()) return;
        unlink((path + "/cert.pem").c_str());
        unlink((path + "/key.pem").c_str());
        rmdir(path.c_str());
    }
};

struct TestCert {
    std::string certPEM, keyPEM, certFile, keyFile, pin;
    std::shared_ptr<TempDir> dir;
};

inline std::string bioText(BIO* b) {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

// A self-signed certificate for the given subjectAltName ("IP:127.0.0.1"),
// written to a fresh temporary folder for the Node peer.
inline TestCert makeCert(const std::string& san = "IP:127.0.0.1") {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(getpid()) * 1000 + rand() % 1000);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vorlek test"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, val] : {std::pair{NID_subject_alt_name, san.c_str()},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, val);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(x, key, EVP_sha256());
    TestCert c;
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    c.certPEM = bioText(b);
    b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    c.keyPEM = bioText(b);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    X509_digest(x, EVP_sha256(), md, &n);
    static const char* hex = "0123456789abcdef";
    for (unsigned i = 0; i < n; i++) {
        c.pin += hex[md[i] >> 4];
        c.pin += hex[md[i] & 15];
    }
    X509_free(x);
    EVP_PKEY_free(key);
    char dir[] = "/tmp/vorlek-cert-XXXXXX";
    if (mkdtemp(dir)) {
        c.dir = std::make_shared<TempDir>();
        c.dir->path = dir;
        c.certFile = std::string(dir) + "/cert.pem";
        c.keyFile = std::string(dir) + "/key.pem";
        std::ofstream(c.certFile) << c.certPEM;
        std::ofstream(c.keyFile) << c.keyPEM;
    }
    return c;
}

// An addRoots hook that trusts exactly the given certificate.
inline void addCertToStore(void* store, const std::string& pem) {
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(static_cast<X509_STORE*>(store), x);
    X509_free(x);
    BIO_free(b);
}

}  // namespace vorlek::nodetest
