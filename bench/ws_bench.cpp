// WebSocket framing cost: masking and whole-frame writes of 16 KiB and 1 MiB
// against memcpy of the same bytes in the same run (goal: masking at least
// 0.5x memcpy), printed as ratios after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "ws/ws.h"

using namespace vorlek;

namespace {

// Swallows every write: the cost measured is the frame's assembly.
class Sink : public Stream {
public:
    Error read(uint8_t*, size_t, size_t&) override { return Error(ErrKind::eof, "fin"); }
    Error write(const uint8_t* d, size_t n) override {
        benchmark::DoNotOptimize(d);
        bytes += n;
        return {};
    }
    void close() override {}
    void setReadDeadline(Deadline) override {}
    void setWriteDeadline(Deadline) override {}
    size_t bytes = 0;
};

// Serves the same server frame again and again.
class Replay : public Stream {
public:
    explicit Replay(Bytes f) : f_(std::move(f)) {}
    Error read(uint8_t* buf, size_t cap, size_t& got) override {
        got = std::min(cap, f_.size() - pos_);
        std::memcpy(buf, f_.data() + pos_, got);
        pos_ = (pos_ + got) % f_.size();
        return {};
    }
    Error write(const uint8_t*, size_t) override { return {}; }
    void close() override {}
    void setReadDeadline(Deadline) override {}
    void setWriteDeadline(Deadline) override {}

private:
    Bytes f_;
    size_t pos_ = 0;
};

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
    ws::buildFrame(frame, 2, payload.data(), n, true, key);
    auto src = std::make_unique<Replay>(frame);
    auto br = std::make_unique<ws::BufReader>(*src);
    ws::Conn c(std::move(src), std::move(br), true);
    Bytes buf(16384);
    for (auto _ : st) {
        size_t left = n;
        while (left > 0) {
            size_t got = 0;
            c.read(buf.data(), std::min(left, buf.size()), got);
            left -= got;
        }
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(n));
}

BENCHMARK(BM_Memcpy)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Mask)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_FrameWrite)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_FrameRead)->Arg(16 << 10)->Arg(1 << 20);

// Keeps each run's throughput for the ratio lines.
class Ratios : public benchmark::ConsoleReporter {
public:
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
        double ref = rep.rate["BM_Memcpy/" + std::string(size)];
        if (ref <= 0) continue;
        for (const char* what : {"BM_Mask", "BM_FrameWrite", "BM_FrameRead"}) {
            double r = rep.rate[std::string(what) + "/" + size];
            if (r > 0) std::printf("  %-14s %8s bytes: %.2fx memcpy\n", what, size, r / ref);
        }
    }
    benchmark::Shutdown();
    return 0;
}
