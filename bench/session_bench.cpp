// Session transport benchmark:
//  1. bulk: one 48 MiB frame body over the pinned TLS 1.3 session on
//     loopback, against `openssl speed -evp aes-128-gcm` measured in the same
//     run (the goal is a ratio of at least 0.7);
//  2. "say" -> "chat" round trips through vorlek-home on loopback: latency
//     p50/p99 one at a time, then frames per second with the sends written
//     back to back while the answers are read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <semaphore>
#include <string>
#include <vector>

#include "client/net.h"
#include "openssl_socket_ref.h"
#include "proto/frame.h"
#include "stream/tcp.h"
#include "stream/tls.h"
#include "tests/support/home_server.h"
#include "tests/support/testcert.h"

using namespace vorlek;
using namespace std::chrono_literals;
using Sec = std::chrono::duration<double>;

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// Bytes per second of AES-128-GCM on 16 KiB blocks, as one openssl speed run reports it.
double opensslSpeedOnce() {
    std::string out = run("openssl speed -evp aes-128-gcm -bytes 16384 -seconds 1 2>/dev/null");
    size_t at = out.rfind("AES-128-GCM");
    if (at == std::string::npos) at = out.rfind("aes-128-gcm");
    if (at == std::string::npos) return 0;
    std::string line = out.substr(at, out.find('\n', at) - at);
    size_t k = line.rfind('k');
    size_t sp = line.rfind(' ', k);
    if (k == std::string::npos || sp == std::string::npos) return 0;
    return std::stod(line.substr(sp + 1, k - sp - 1)) * 1000.0;
}

// Bytes per second of AES-128-GCM on 16 KiB blocks, as openssl speed reports
// it; the best of three one-second runs, like the best of five transfers.
double opensslSpeed() {
    double best = 0;
    for (int i = 0; i < 3; i++) best = std::max(best, opensslSpeedOnce());
    return best;
}

// Throughput in bytes per second and the process's CPU seconds (all threads,
// user and kernel) of one transfer; zeros when it failed.
struct Run {
    double rate = 0, cpu = 0;
};

double cpuNow() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The 48 MiB every transfer sends, and where it lands; made once.
Bytes& payload() {
    static Bytes b = [] {
        Bytes p(maxBody);
        for (size_t i = 0; i < p.size(); i += 4096) p[i] = static_cast<uint8_t>(i >> 12);
        return p;
    }();
    return b;
}
Bytes& landing() {
    static Bytes b(maxBody);
    return b;
}

// One 48 MiB transfer over a fresh pinned TLS 1.3 session on loopback.
// framed: through the frame codec, which allocates the frame buffers as the
// session does; otherwise raw stream writes and reads into buffers made
// beforehand.
Run bulkOnce(const test::TestCert& cert, bool framed) {
    auto [l, le] = listenTCP("127.0.0.1:0");
    if (le) return {};
    auto srv = std::async(std::launch::async, [&l = l, &cert]() -> std::unique_ptr<Stream> {
        auto [c, e] = l->accept();
        if (e) return nullptr;
        auto [t, te] = tlsServer(std::move(c), cert.serverOptions());
        return te ? nullptr : std::move(t);
    });
    auto [s, e] = dialLAN("127.0.0.1:" + std::to_string(l->port()));
    auto server = srv.get();
    if (e || !server) {
        std::fprintf(stderr, "bulk: %s\n", e.text.c_str());
        return {};
    }
    Bytes &body = payload(), &sink = landing();
    Msg m;
    m.T = "update_data";
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpuNow();
    auto reader = std::async(std::launch::async, [&] {
        if (!framed) return !readFull(*server, sink.data(), sink.size());
        Msg got;
        Bytes b;
        Error re = Read(*server, got, b);
        return !re && b.size() == body.size();
    });
    Error we = framed ? Write(*s, m, body) : s->write(body.data(), body.size());
    bool ok = reader.get();
    double secs = Sec(std::chrono::steady_clock::now() - t0).count();
    if (we || !ok) return {};
    return {static_cast<double>(body.size()) / secs, cpuNow() - c0};
}

// The same 48 MiB over plain loopback TCP: the ceiling the session runs under.
Run tcpOnce() {
    auto [l, le] = listenTCP("127.0.0.1:0");
    if (le) return {};
    auto acc = std::async(std::launch::async, [&l = l] { return l->accept(); });
    auto [c, ce] = dialTCP("127.0.0.1:" + std::to_string(l->port()), 5s);
    auto [srv, se] = acc.get();
    if (ce || se) return {};
    Bytes &body = payload(), &sink = landing();
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpuNow();
    auto reader =
        std::async(std::launch::async, [&, &s = srv] { return !readFull(*s, sink.data(), sink.size()); });
    Error we = c->write(body.data(), body.size());
    bool ok = reader.get();
    double secs = Sec(std::chrono::steady_clock::now() - t0).count();
    if (we || !ok) return {};
    return {static_cast<double>(body.size()) / secs, cpuNow() - c0};
}

// Seconds to allocate and fill one fresh 48 MiB vector, as Read and Write do
// for a full-size frame: on some machines first-touch page faults dominate.
double freshBufferSecs() {
    auto t0 = std::chrono::steady_clock::now();
    Bytes b(maxBody);
    b[b.size() / 2] = 1;
    volatile uint8_t keep = b[b.size() / 2];
    (void)keep;
    return Sec(std::chrono::steady_clock::now() - t0).count();
}

void bulk(const test::TestCert& cert) {
    Run raw, framed, tcp;
    double plain = 0, fresh = 1e9, rawCpu = 1e9, tcpCpu = 1e9;
    auto keep = [](Run& best, const Run& r, double* cpu = nullptr) {
        if (r.rate > best.rate) best = r;
        if (cpu && r.rate > 0) *cpu = std::min(*cpu, r.cpu);
    };
    for (int i = 0; i < 5; i++) {
        keep(raw, bulkOnce(cert, false), &rawCpu);
        plain = std::max(plain, bench::opensslSocketOnce(cert.certPEM, cert.keyPEM, payload().data(),
                                                         landing().data(), maxBody));
        keep(framed, bulkOnce(cert, true));
        keep(tcp, tcpOnce(), &tcpCpu);
        fresh = std::min(fresh, freshBufferSecs());
    }
    double ref = opensslSpeed();
    std::printf("openssl speed -evp aes-128-gcm (16 KiB blocks): %.0f MB/s (best of 3)\n", ref / 1e6);
    std::printf("48 MiB over the TLS 1.3 session on loopback, stream: %.0f MB/s (best of 5)\n", raw.rate / 1e6);
    std::printf("48 MiB by OpenSSL alone on a loopback socket: %.0f MB/s (best of 5)\n", plain / 1e6);
    std::printf("48 MiB over plain loopback TCP: %.0f MB/s (best of 5)\n", tcp.rate / 1e6);
    std::printf("48 MiB as one frame body (codec buffers included): %.0f MB/s (best of 5)\n", framed.rate / 1e6);
    std::printf("one fresh 48 MiB buffer, allocated and filled: %.1f ms (best of 5)\n", fresh * 1e3);
    if (ref > 0) std::printf("ratio session/openssl speed: %.2f (goal >= 0.70)\n", raw.rate / ref);
    if (plain > 0) std::printf("ratio session/OpenSSL alone: %.2f\n", raw.rate / plain);
    if (ref <= 0 || tcp.rate <= 0) return;
    // The least CPU any TLS transfer of these bytes needs here: the loopback
    // TCP transfer plus encrypting and decrypting at openssl speed's rate.
    // Spread over every core, that bounds the ratio from above.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    double n = static_cast<double>(maxBody), aesCpu = 2 * n / ref, floorCpu = tcpCpu + aesCpu;
    std::printf("CPU per 48 MiB: session %.1f ms; floor %.1f ms (TCP %.1f + AES both ways %.1f)\n", rawCpu * 1e3,
                floorCpu * 1e3, tcpCpu * 1e3, aesCpu * 1e3);
    std::printf("ratio no TLS session can pass on %u cores: %.2f\n", cores, n * cores / floorCpu / ref);
}

void roundTrips() {
    test::HomeServer h;
    if (h.pin.empty() || !h.start()) {
        std::printf("round trip: vorlek-home not available, skipped\n");
        return;
    }
    certPin = h.pin;
    auto [s, e] = dialLAN(h.addr);
    if (e) {
        std::printf("round trip: %s\n", e.text.c_str());
        return;
    }
    Msg hello;
    hello.T = "hello";
    hello.Proto = 1;
    hello.ID = "cccccccccccccccccccccccccccccccc";
    hello.Invite = h.invite;
    hello.Nick = "Banc";
    hello.Ver = 4;
    Msg w;
    Bytes b;
    if (Write(*s, hello) || Read(*s, w, b) || w.T != "welcome") {
        std::printf("round trip: no welcome (%s %s)\n", w.Code.c_str(), w.Text.c_str());
        return;
    }
    Msg say;
    say.T = "say";
    say.Text = "Le dîner est prêt !";
    auto nextChat = [&] {
        Msg m;
        Bytes body;
        for (;;) {
            if (Error re = Read(*s, m, body)) {
                std::printf("round trip: %s\n", re.text.c_str());
                return false;
            }
            if (m.T == "chat") return true;
            if (m.T == "fatal" || m.T == "error") std::printf("round trip: %s %s\n", m.T.c_str(), m.Text.c_str());
        }
    };
    // Latency, one at a time.
    const int n = 1000;
    std::vector<double> lat;
    for (int i = 0; i < n; i++) {
        auto t0 = std::chrono::steady_clock::now();
        if (Write(*s, say) || !nextChat()) return;
        lat.push_back(Sec(std::chrono::steady_clock::now() - t0).count() * 1e6);
    }
    std::sort(lat.begin(), lat.end());
    std::printf("say->chat latency over %d round trips: p50 %.0f us, p99 %.0f us\n", n, lat[n / 2],
                lat[n * 99 / 100]);
    // Throughput: a writer keeps up to 32 "say" in flight while this thread
    // reads the answers (the server cuts a client whose queue overflows).
    const int total = 5000;
    std::counting_semaphore<32> credits(32);
    std::atomic<bool> stop{false};
    auto t0 = std::chrono::steady_clock::now();
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < total; i++) {
            credits.acquire();
            if (stop.load() || Write(*s, say)) return false;
        }
        return true;
    });
    int got = 0;
    while (got < total && nextChat()) {
        got++;
        credits.release();
    }
    if (got < total) {
        // The reader gave up: let the writer out of its wait.
        stop.store(true);
        credits.release();
        s->close();
    }
    writer.get();
    double secs = Sec(std::chrono::steady_clock::now() - t0).count();
    std::printf("say->chat throughput: %d frames in %.2f s = %.0f frames/s\n", got, secs, got / secs);
}

}  // namespace

// Arguments: "bulk" or "roundtrip" runs only that half (for profiling).
int main(int argc, char** argv) {
    std::string only = argc > 1 ? argv[1] : "";
    auto cert = test::makeTestCert();
    certPin = cert.pin;
    if (only != "roundtrip") bulk(cert);
    if (only != "bulk") roundTrips();
    return 0;
}
