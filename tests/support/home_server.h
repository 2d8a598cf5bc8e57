#pragma once
// vorlek-home as a child process, for tests and benchmarks: a fresh data
// folder made by `vorlek-home init`, `serve` on loopback with its standard
// error in a log per run, SIGTERM at the end. POSIX only; no GoogleTest, so
// that the benchmark programs use it too.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/files.h"

extern char** environ;

namespace vorlek::test {

using Env = std::map<std::string, std::string>;

// The program under test; empty when the build has no vorlek-home.
inline std::string homeBin() {
#ifdef VORLEK_HOME_BIN
    return VORLEK_HOME_BIN;
#else
    return {};
#endif
}

namespace detail {

// This process's environment with env's variables set over it.
inline std::vector<std::string> environWith(const Env& env) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        if (env.count(std::string(kv.substr(0, kv.find('='))))) continue;
        out.emplace_back(kv);
    }
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

inline std::vector<char*> cstrs(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts bin with args: standard input and output on /dev/null unless outFd
// is given, standard error to errPath (/dev/null when empty). -1 on failure.
inline pid_t spawn(const std::string& bin, const std::vector<std::string>& args, const Env& env, int outFd,
                   const std::string& errPath) {
    std::vector<std::string> argv = {bin};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs = environWith(env);
    auto argp = cstrs(argv), envp = cstrs(envs);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (errPath.empty()) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    else posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// The wait status of pid (blocking when block), or -1 when it has not ended.
inline int reap(pid_t pid, bool block) {
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid, &st, block ? 0 : WNOHANG);
        if (r == pid) return st;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace detail

// Runs vorlek-home with args to the end; its standard output, or nullopt when
// it could not start or did not exit with code 0. Its standard error goes to
// errPath (discarded when empty).
inline std::optional<std::string> runHome(const std::vector<std::string>& args, const std::string& errPath = {},
                                          const std::string& bin = homeBin()) {
    if (bin.empty()) return std::nullopt;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    pid_t pid = detail::spawn(bin, args, {}, out[1], errPath);
    close(out[1]);
    std::string text;
    if (pid > 0) {
        char buf[512];
        for (;;) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
    }
    close(out[0]);
    if (pid <= 0) return std::nullopt;
    int st = detail::reap(pid, true);
    if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::nullopt;
    return text;
}

// A data folder made by `vorlek-home init` (in a temporary folder removed
// at the end) and the server serving it. pin is empty when init failed.
class HomeServer {
public:
    explicit HomeServer(std::string bin = homeBin()) : bin_(std::move(bin)) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorlek-home-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        root = tmpl;
        dir = root + "/data";
        auto out = runHome({"init", dir}, root + "/init.log", bin_);
        if (!out) return;
        initOut = *out;
        pin = field(initOut, "pin");
        updateKey = field(initOut, "update-key");
        invite = field(initOut, "invite");
    }
    ~HomeServer() {
        stop();
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    HomeServer(const HomeServer&) = delete;
    HomeServer& operator=(const HomeServer&) = delete;

    // Starts `serve` on listen (a free loopback port by default; the port of
    // an earlier run to come back on it) with env over this process's
    // environment, and waits for its "listening on" line. False when it did
    // not come (log() says why). listen is a copy: callers pass addr itself.
    bool start(const Env& env = {}, std::string listen = "127.0.0.1:0",
               std::chrono::seconds patience = std::chrono::seconds(60)) {
        if (pid_ > 0 || dir.empty()) return false;
        std::string path = root + "/serve" + std::to_string(++runs_) + ".log";
        lastLog = path;
        addr.clear();
        pid_ = detail::spawn(bin_, {"serve", dir, "--listen", listen}, env, -1, path);
        if (pid_ <= 0) return false;
        const std::string mark = "listening on ";
        auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            std::string text = slurp(path);
            size_t p = text.find(mark);
            size_t e = p == std::string::npos ? p : text.find(',', p);
            if (e != std::string::npos) {
                addr = text.substr(p + mark.size(), e - p - mark.size());
                return true;
            }
            int st = detail::reap(pid_, false);
            if (st != -1) {  // ended before listening
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // SIGTERM and wait: the server closes its connections and the database.
    // The wait status (0: exited with code 0), -1 when none was running.
    int stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int st = detail::reap(pid_, true);
        pid_ = -1;
        return st;
    }

    // The standard error of the current (or last) serve run.
    std::string log() const { return slurp(lastLog); }

    pid_t pid() const { return pid_; }
    std::string root, dir, pin, updateKey, invite, addr, lastLog, initOut;

private:
    std::string bin_;
    pid_t pid_ = -1;
    int runs_ = 0;
};

}  // namespace vorlek::test
