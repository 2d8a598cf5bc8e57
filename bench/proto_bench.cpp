// Frame codec throughput: a typical "chat" message, and a frame with a
// 1 MiB body against a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "proto/frame.h"
#include "proto/json.h"

using namespace vorlek;

namespace {

Msg typicalChat() {
    Msg m;
    m.T = "chat";
    Chat c;
    c.Seq = 123456;
    c.Time = 1765000000;
    c.Kind = "text";
    c.FromID = "0123456789abcdef0123456789abcdef";
    c.From = "Mamie";
    c.Text = "Coucou ! On mange à 19 h chez Tonton, n'oublie pas le gâteau <3";
    c.Room = "r-42";
    m.Chat = c;
    return m;
}

// A stream that keeps the last write and serves it back: no kernel, no copy
// beyond what the codec itself does.
class Loop : public Stream {
public:
    Error read(uint8_t* buf, size_t cap, size_t& got) override {
        got = std::min(cap, data.size() - pos);
        if (got == 0) return Error(ErrKind::eof, "fin");
        std::memcpy(buf, data.data() + pos, got);
        pos += got;
        return {};
    }
    Error write(const uint8_t* d, size_t n) override {
        data.assign(d, d + n);
        pos = 0;
        return {};
    }
    void close() override {}
    void setReadDeadline(Deadline) override {}
    void setWriteDeadline(Deadline) override {}
    Bytes data;
    size_t pos = 0;
};

void BM_EncodeChat(benchmark::State& st) {
    Msg m = typicalChat();
    Loop s;
    for (auto _ : st) {
        Write(s, m);
        benchmark::DoNotOptimize(s.data.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.data.size()));
    st.SetItemsProcessed(st.iterations());
}

void BM_DecodeChat(benchmark::State& st) {
    Loop s;
    Write(s, typicalChat());
    for (auto _ : st) {
        s.pos = 0;
        Msg m;
        Bytes body;
        Read(s, m, body);
        benchmark::DoNotOptimize(m.Chat);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.data.size()));
    st.SetItemsProcessed(st.iterations());
}

constexpr size_t mib = 1 << 20;

void BM_Frame1MiB_WriteRead(benchmark::State& st) {
    Msg m;
    m.T = "image";
    Bytes body(mib, 0x5A);
    Loop s;
    for (auto _ : st) {
        Write(s, m, body);
        Msg got;
        Bytes b;
        Read(s, got, b);
        benchmark::DoNotOptimize(b.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(mib));
}

// Reference: the two copies a write and a read must make at the least.
void BM_Memcpy1MiB_Twice(benchmark::State& st) {
    Bytes src(mib, 0x5A), mid(mib + 64), dst(mib);
    for (auto _ : st) {
        std::memcpy(mid.data(), src.data(), mib);
        benchmark::ClobberMemory();
        std::memcpy(dst.data(), mid.data(), mib);
        benchmark::DoNotOptimize(dst.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(mib));
}

BENCHMARK(BM_EncodeChat);
BENCHMARK(BM_DecodeChat);
BENCHMARK(BM_Frame1MiB_WriteRead);
BENCHMARK(BM_Memcpy1MiB_Twice);

}  // namespace

BENCHMARK_MAIN();
