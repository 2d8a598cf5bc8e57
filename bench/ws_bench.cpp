// WebSocket framing cost: masking and whole-frame writes of 16 KiB and 1 MiB
// against memcpy of the same bytes in the same run (goal: masking at least
// 0.5x memcpy), and bulk throughput of the pinned TLS session tunnelled
// through the Node relay against the direct TLS path to the same sink;
// printed as ratios after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "stream/tcp.h"
#include "stream/tls.h"
#include "tests/integration/ws/nodepeer.h"
#include "tests/support/null_stream.h"
#include "ws/ws.h"

using namespace vorlek;

namespace {

// Swallows every write: the cost measured is the frame's assembly.
class Sink : public test::NullStream {
public:
    // Counts the bytes and returns an empty Error, so the frame's assembly is all that is timed;
    // DoNotOptimize keeps the pointer live.
    Error write(const uint8_t* d, size_t n) override {
        benchmark::DoNotOptimize(d);
        bytes += n;
        return {};
    }
    // Running total of every length passed to write.
    size_t bytes = 0;
};

// Serves the same server frame again and again.
class Replay : public test::NullStream {
public:
    explicit Replay(Bytes f) : f_(std::move(f)) {}
    // Each read stops at the frame's end, and pos_ wraps to 0 there, so the frame repeats without
    // a seam. For example, a 20-byte frame read with cap 16 yields 16 bytes, then 4, and pos_ is
    // back at 0.
    Error read(uint8_t* buf, size_t cap, size_t& got) override {
        got = std::min(cap, f_.size() - pos_);
        std::memcpy(buf, f_.data() + pos_, got);
        pos_ = (pos_ + got) % f_.size();
        return {};
    }

private:
    Bytes f_;
    size_t pos_ = 0;
};

// The baseline against which main divides the other byte rates. range(0) is 16384 or 1048576;
// ClobberMemory keeps the copy from being dropped.
void BM_Memcpy(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    Bytes src(n, 0x5A), dst(n);
    for (auto _ : st) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

// Uses the same sizes and buffers as BM_Memcpy, so the ratio compares equal amounts of work.
void BM_Mask(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    Bytes src(n, 0x5A), dst(n);
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    for (auto _ : st) {
        ws::maskBytes(dst.data(), src.data(), n, key, 1);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

// A whole Conn write: random key, header, masked copy, one transport write.
void BM_FrameWrite(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    auto sink = std::make_unique<Sink>();
    // The BufReader keeps a reference to *sink. Moving the unique_ptr into Conn does not move the
    // object, so the reference stays valid.
    auto br = std::make_unique<ws::BufReader>(*sink);
    ws::Conn c(std::move(sink), std::move(br), true);
    Bytes data(n, 0x5A);
    for (auto _ : st) c.write(data.data(), n);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

// Conn reads of masked frames (unmasked in place) in 16 KiB reads.
void BM_FrameRead(benchmark::State& st) {
    size_t n = static_cast<size_t>(st.range(0));
    Bytes payload(n, 0x5A), frame;
    const uint8_t key[4] = {1, 2, 3, 4};
    // The frame is built once. Replay serves it endlessly, so each iteration consumes exactly one
    // frame's payload.
    ws::buildFrame(frame, 2, payload.data(), n, true, key);
    auto src = std::make_unique<Replay>(frame);
    auto br = std::make_unique<ws::BufReader>(*src);
    ws::Conn c(std::move(src), std::move(br), true);
    Bytes buf(16384);
    for (auto _ : st) {
        size_t left = n;
        while (left > 0) {
            size_t got = 0;
            // Each read is capped by what is left of this frame, so it never takes bytes of the
            // next frame; 1 MiB needs at least 64 reads of 16384.
            c.read(buf.data(), std::min(left, buf.size()), got);
            left -= got;
        }
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

// A home-server stand-in on loopback: pinned TLS 1.3, reads a length then
// that many bytes, answers one byte.
class HomeSink {
public:
    // Listens on an ephemeral loopback port and serves one connection at a time. A failed
    // handshake moves on to the next accept, and an accept error ends the thread.
    HomeSink() : cert_(nodetest::makeCert()) {
        auto [l, e] = listenTCP("127.0.0.1:0");
        listener_ = std::move(l);
        thread_ = std::thread([this] {
            for (;;) {
                auto [tcp, ae] = listener_->accept();
                if (ae) return;
                auto [tls, te] = tlsServer(std::move(tcp), cert_.serverOptions());
                if (te) continue;
                serve(*tls);
            }
        });
    }
    // close comes first so that accept fails and the thread returns; join would otherwise wait
    // forever. In both TLS benchmarks the client is declared after the sink, so it is destroyed
    // first and serve returns.
    ~HomeSink() {
        listener_->close();
        thread_.join();
    }
    // port() gives the port actually chosen for ":0".
    std::string addr() const { return "127.0.0.1:" + std::to_string(listener_->port()); }
    const nodetest::TestCert& cert() const { return cert_; }

private:
    // Reads an 8-byte big-endian length, drains that many bytes, then answers one byte, and
    // repeats. For example, 00 00 00 00 02 00 00 00 is 33554432, the 32 MiB that bulk sends. Any
    // read or write error ends the connection.
    static void serve(Stream& s) {
        Bytes buf(1 << 16);
        for (;;) {
            uint8_t h[8];
            if (readFull(s, h, 8)) return;
            uint64_t left = 0;
            for (int i = 0; i < 8; i++) left = (left << 8) | h[i];
            while (left > 0) {
                size_t got = 0;
                // Capped by what is left, so the next transfer's header is not consumed.
                if (s.read(buf.data(), std::min<uint64_t>(left, buf.size()), got)) return;
                left -= got;
            }
            uint8_t ack = 1;
            if (s.write(&ack, 1)) return;
        }
    }
    nodetest::TestCert cert_;
    std::unique_ptr<TcpListener> listener_;
    std::thread thread_;
};

// The pin is captured by value, so the callback outlives the argument. Only the first
// certificate's SHA-256 hex is compared, and an empty chain is refused.
TlsOptions pinnedTo(const std::string& pin) {
    TlsOptions o;
    o.verifyPeer = [pin](const std::vector<Bytes>& chain) -> Error {
        if (chain.empty() || sha256Hex(chain[0].data(), chain[0].size()) != pin)
            return Error(ErrKind::io, "certificat inattendu");
        return {};
    };
    return o;
}

// Sends 32 MiB in 1 MiB writes and waits for the sink's answer.
void bulk(benchmark::State& st, Stream& s) {
    constexpr size_t chunk = 1 << 20, total = 32 * chunk;
    Bytes data(chunk, 0x5A);
    for (auto _ : st) {
        auto t0 = Clock::now();
        uint8_t h[8];
        // Big-endian, most significant byte first, matching serve's decoding.
        for (int i = 0; i < 8; i++) h[i] = static_cast<uint8_t>(uint64_t(total) >> (56 - 8 * i));
        // A non-empty Error means failure, so ok records that the write succeeded.
        bool ok = !s.write(h, 8);
        for (size_t sent = 0; ok && sent < total; sent += chunk) ok = !s.write(data.data(), chunk);
        uint8_t ack;
        // Waiting for the ack makes each timed iteration end only after the sink has received all
        // 32 MiB.
        if (!ok || readFull(s, &ack, 1)) {
            // After SkipWithError the benchmark must leave the loop, hence the return.
            st.SkipWithError("transfer failed");
            return;
        }
        // Manual time runs from t0 to the ack and includes the round trip.
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(total));
}

// The reference path: TLS straight to the sink over loopback, with the same pin as the tunnel.
void BM_DirectTLS(benchmark::State& st) {
    HomeSink sink;
    auto [tcp, e] = dialTCP(sink.addr(), std::chrono::seconds(5));
    if (e) return st.SkipWithError(e.text.c_str());
    auto [tls, te] = tlsClient(std::move(tcp), pinnedTo(sink.cert().pin));
    if (te) return st.SkipWithError(te.text.c_str());
    bulk(st, *tls);
}

void BM_RelayTunnel(benchmark::State& st) {
    if (!nodetest::haveNodeWs()) return st.SkipWithError("node or relay/node_modules missing");
    HomeSink sink;
    nodetest::TestCert relayCert = nodetest::makeCert();
    nodetest::NodeProc relay(std::string(VORLEK_SOURCE_DIR) + "/relay/relay.js",
                             std::vector<std::string>{"--cert", relayCert.certFile, "--key", relayCert.keyFile,
                                                      "--listen", "127.0.0.1:0", "--home", sink.addr()});
    std::string line = relay.line();
    // rfind with position 0 tests for the prefix only.
    if (line.rfind("listening on ", 0) != 0) return st.SkipWithError("relay did not start");
    TlsOptions outer;
    outer.minVersion = TlsVersion::tls12;
    outer.alpn = {"http/1.1"};
    std::string pem = relayCert.certPEM;
    outer.addRoots = [pem](void* store) { nodetest::addCertToStore(store, pem); };
    // 13 is the length of "listening on ", so the rest of the line is the relay's address. The
    // outer TLS trusts only the relay's own certificate, added to the root store; the inner TLS
    // below checks the sink's pin end to end through the tunnel.
    auto [conn, e] = ws::Dial("wss://" + line.substr(13) + "/c", nullptr, std::chrono::seconds(10), &outer);
    if (e) return st.SkipWithError(e.text.c_str());
    // As the client does: one TLS record per WebSocket message.
    TlsOptions inner = pinnedTo(sink.cert().pin);
    inner.writePiece = oneRecord;
    auto [tls, te] = tlsClient(std::move(conn), inner);
    if (te) return st.SkipWithError(te.text.c_str());
    bulk(st, *tls);
}

// 16 << 10 is 16384 and 1 << 20 is 1048576. These values become the "/16384" and "/1048576" name
// suffixes that main looks up.
BENCHMARK(BM_Memcpy)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Mask)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_FrameWrite)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_FrameRead)->Arg(16 << 10)->Arg(1 << 20);
// UseManualTime makes SetIterationTime the measure, and MinTime(2.0) puts
// "min_time:2.000/manual_time" into the names read at 545.
BENCHMARK(BM_DirectTLS)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RelayTunnel)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each run's throughput for the ratio lines.
class Ratios : public benchmark::ConsoleReporter {
public:
    // The table is still printed by the base reporter; the rate of a name reported again
    // overwrites the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rate[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Ratios rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nratios against memcpy of the same bytes (goal for masking: >= 0.5)\n");
    for (const char* size : {"16384", "1048576"}) {
        // operator[] yields 0 for a missing name, so a size without a memcpy rate is skipped.
        double ref = rep.rate["BM_Memcpy/" + std::string(size)];
        if (ref <= 0) continue;
        for (const char* what : {"BM_Mask", "BM_FrameWrite", "BM_FrameRead"}) {
            double r = rep.rate[std::string(what) + "/" + size];
            // For example, masking at 5 GB/s against memcpy at 10 GB/s prints 0.50x, which meets
            // the goal.
            if (r > 0) std::printf("  %-14s %8s bytes: %.2fx memcpy\n", what, size, r / ref);
        }
    }
    double direct = rep.rate["BM_DirectTLS/min_time:2.000/manual_time"];
    double tunnel = rep.rate["BM_RelayTunnel/min_time:2.000/manual_time"];
    // The relay line is printed only when both transfers produced a rate.
    if (direct > 0 && tunnel > 0)
        std::printf("\nthrough the Node relay: %.2fx the direct TLS path (%.0f vs %.0f MB/s)\n", tunnel / direct,
                    tunnel / 1e6, direct / 1e6);
    benchmark::Shutdown();
    return 0;
}
