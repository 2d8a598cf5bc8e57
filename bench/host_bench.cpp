// Remote-help engine throughput, each figure printed next to a reference
// measured in the same run:
//   dirtyRects of an unchanged 2560×1440 frame vs one memcmp of the buffer;
//   encodeRects of the full frame vs a direct tjCompress2 (same pixels,
//   quality and settings), and a typical 10 % change set in Mpixel/s;
//   viewerFrame (decode + blit) vs tjDecompress2 of the same body.
// With vorlek-home in the build, an end-to-end run follows (see e2e below).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "client/net.h"
#include "client/rcframe.h"
#include "client/viewer.h"
#include "tests/unit/host/fakes.h"

using namespace vorlek;
using namespace vorlek::testing;

namespace {

using sclock = std::chrono::steady_clock;

double roundOf(int n, const std::function<void()>& f) {
    auto t0 = sclock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double>(sclock::now() - t0).count() / n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median seconds per call over 9 rounds of n calls, after one warm-up round.
double perCall(int n, const std::function<void()>& f) {
    roundOf(n, f);
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r) rounds.push_back(roundOf(n, f));
    return median(rounds);
}

// Ours and the reference in alternating rounds, so that a busy machine
// slows both alike; medians per call.
std::pair<double, double> versus(int n, const std::function<void()>& ours, const std::function<void()>& ref) {
    roundOf(n, ours);
    roundOf(n, ref);
    std::vector<double> a, b;
    for (int r = 0; r < 9; ++r) {
        a.push_back(roundOf(n, ours));
        b.push_back(roundOf(n, ref));
    }
    return {median(a), median(b)};
}

void line(const char* what, double ours, double ref, const char* refName, const char* goal) {
    std::printf("%-44s %9.3f ms   %-22s %9.3f ms   ratio %.2fx  (%s)\n", what, ours * 1e3, refName, ref * 1e3,
                ref / ours, goal);
}

void microBenches() {
    const int w = 2560, h = 1440;
    const size_t size = size_t(w) * h * 4;
    std::vector<uint8_t> cur(size), prev(size);
    paintDesktop(cur.data(), w, h, 0);
    prev = cur;

    // Change detection on an unchanged frame.
    auto [dirty, cmp] = versus(
        40,
        [&] {
            auto r = dirtyRects(cur.data(), prev.data(), w, h, false);
            benchmark::DoNotOptimize(r);
        },
        [&] {
            int c = std::memcmp(cur.data(), prev.data(), size);
            benchmark::DoNotOptimize(c);
            benchmark::ClobberMemory();
        });
    line("dirtyRects, unchanged 2560x1440", dirty, cmp, "memcmp whole buffer", "goal >= 0.5x, aim >= 0.8x");

    // Full-frame encoding against the library alone.
    const std::vector<pixRect> whole = {mkRect(0, 0, w, h)};
    const int q = frameQuality(whole);
    Bytes body;
    tjhandle tj = tjInitCompress();
    unsigned char* jbuf = tjAlloc(int(tjBufSize(w, h, TJSAMP_420)));
    unsigned long jlen = 0;
    auto [enc, direct] = versus(
        4, [&] { body = encodeRects(cur.data(), w, whole); },
        [&] {
            jlen = tjBufSize(w, h, TJSAMP_420);
            tjCompress2(tj, cur.data(), w, w * 4, h, TJPF_BGRX, &jbuf, &jlen, TJSAMP_420, q,
                        TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
        });
    line("encodeRects, one 2560x1440 rectangle", enc, direct, "tjCompress2 direct", "goal >= 0.9x");
    std::printf("    full frame body %zu bytes (quality %d)\n", body.size(), q);

    // A typical change set: one generation of the changing window.
    std::vector<uint8_t> next(size);
    paintDesktop(next.data(), w, h, 1);
    auto rects = dirtyRects(next.data(), cur.data(), w, h, false);
    int64_t px = 0;
    for (auto& r : rects) px += int64_t(r.dx()) * r.dy();
    Bytes part;
    double encPart = perCall(20, [&] { part = encodeRects(next.data(), w, rects); });
    double fullMps = double(w) * h / enc / 1e6, partMps = double(px) / encPart / 1e6;
    std::printf("%-44s %9.3f ms   %zu rects, %.1f %% of the frame, %zu bytes\n", "encodeRects, 10 % change set",
                encPart * 1e3, rects.size(), 100.0 * double(px) / (double(w) * h), part.size());
    std::printf("    throughput %.1f Mpixel/s vs %.1f Mpixel/s for the full frame (%.2fx)\n", partMps, fullMps,
                partMps / fullMps);

    // Viewer decode + blit against the library alone.
    setConnected(false);  // acknowledgements are dropped, as on a lost link
    viewerOpen("b", "bench");
    Msg m;
    m.T = "rc_frame";
    m.Sess = "b";
    m.W = w;
    m.H = h;
    viewerFrame(m, body);  // sizes the frame buffer once
    tjhandle td = tjInitDecompress();
    std::vector<uint8_t> out(size);
    auto [dec, ddirect] = versus(
        4, [&] { viewerFrame(m, body); },
        [&] {
            tjDecompress2(td, body.data() + rcRecordHeader, body.size() - rcRecordHeader, out.data(), w, w * 4, h,
                          TJPF_BGRA, TJFLAG_FASTDCT);
        });
    line("viewerFrame, full 2560x1440 body", dec, ddirect, "tjDecompress2 direct", "goal >= 0.9x");
    viewerClose();
    tjDestroy(td);
    tjFree(jbuf);
    tjDestroy(tj);
}

}  // namespace

#if defined(VORLEK_HOME_BIN) && defined(HOST_BENCH_E2E)
void e2eBench();
#endif

int main() {
    std::printf("remote-help engine (ratio = reference time / our time; higher is better)\n");
    microBenches();
#if defined(VORLEK_HOME_BIN) && defined(HOST_BENCH_E2E)
    e2eBench();
#endif
    return 0;
}
