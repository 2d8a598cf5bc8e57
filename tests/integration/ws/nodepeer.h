#pragma once
// Test helpers for peers that run under Node.js (native builds only): a child
// process tied to the test by its standard input (the child ends when the
// test closes it or dies), and a throw-away certificate for 127.0.0.1.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/testcert.h"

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
    // Started with posix_spawn: the tests have threads running (servers,
    // look-up workers), and a forked child that allocates before exec can
    // hang on a lock another thread held at the fork.
    // nodeFlags go to node itself, before the script.
    NodeProc(const std::string& script, const std::vector<std::string>& args,
             const std::vector<std::string>& nodeFlags = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        std::string np = "NODE_PATH=" + nodePath();
        std::vector<char*> envp;
        for (char** e = environ; *e; e++)
            if (strncmp(*e, "NODE_PATH=", 10) != 0) envp.push_back(*e);
        envp.push_back(np.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>("node")};
        for (const auto& f : nodeFlags) argv.push_back(const_cast<char*>(f.c_str()));
        argv.push_back(const_cast<char*>(script.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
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
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char c;
            if (read(out_, &c, 1) != 1) return "";
            if (c == '\n') return s;
            s += c;
        }
    }
    pid_t pid() const { return pid_; }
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

struct TestCert : test::TestCert {
    std::string certFile, keyFile;
    std::shared_ptr<TempDir> dir;
};

// A self-signed certificate for the given subjectAltName ("IP:127.0.0.1"),
// written to a fresh temporary folder for the Node peer. It is its own trust
// anchor for our client, hence CA:TRUE; the serial differs between runs.
inline TestCert makeCert(const std::string& san = "IP:127.0.0.1") {
    test::CertOptions opts;
    opts.cn = "vorlek test";
    opts.san = san;
    opts.ca = true;
    opts.serial = static_cast<long>(getpid()) * 1000 + rand() % 1000;
    opts.days = 30;
    TestCert c;
    static_cast<test::TestCert&>(c) = test::makeTestCert(opts);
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

using test::addCertToStore;

}  // namespace vorlek::nodetest
