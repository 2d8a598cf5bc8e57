// Remote-help engine throughput, each figure printed next to a reference
// measured in the same run:
//   dirtyRects of an unchanged 2560×1440 frame vs one memcmp of the buffer;
//   encodeRects of the full frame vs a direct tjCompress2 (same pixels,
//   quality and settings), and a typical 10 % change set in Mpixel/s;
//   viewerFrame (decode + blit) vs tjDecompress2 of the same body, for the
//   full frame and for the 10 % change set.
// With vorlek-home in the build, an end-to-end run follows (see e2e below).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "client/app.h"
#include "client/capturer.h"
#include "client/config.h"
#include "client/host.h"
#include "client/net.h"
#include "client/rcframe.h"
#include "client/uiqueue.h"
#include "client/viewer.h"
#include "proto/catalog.h"
#include "proto/frame.h"
#include "tests/support/home_server.h"
#include "tests/support/ui_pump.h"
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

    // A partial frame: the record goes through the scratch buffer and is
    // copied into place (so a record that fails leaves the frame as it was);
    // the reference decodes it straight into a frame-sized buffer.
    const uint8_t* rec = part.data();
    const int px0 = rec[0] << 8 | rec[1], py0 = rec[2] << 8 | rec[3], rw = rec[4] << 8 | rec[5],
              rh = rec[6] << 8 | rec[7];
    auto [decPart, pdirect] = versus(
        20, [&] { viewerFrame(m, part); },
        [&] {
            tjDecompress2(td, part.data() + rcRecordHeader, part.size() - rcRecordHeader,
                          out.data() + (size_t(py0) * w + px0) * 4, rw, w * 4, rh, TJPF_BGRA, TJFLAG_FASTDCT);
        });
    line("viewerFrame, 10 % change set body", decPart, pdirect, "tjDecompress2 in place", "goal >= 0.9x");
    viewerClose();
    tjDestroy(td);
    tjFree(jbuf);
    tjDestroy(tj);
}

}  // namespace

#ifdef VORLEK_HOME_BIN
// ---- end to end ----
// This process hosts with the real session, app logic and capture task over
// a synthetic 1920×1080 screen whose changing window (10 % of the picture)
// is repainted at every copy. A bare protocol client on its own connection
// plays the viewer: it decodes every record with TurboJPEG and acknowledges
// at once. Latency runs from the start of the screen copy to the end of the
// decoding on the viewer's side; the capture task's CPU time is measured on
// its own thread with the synthetic screen's own work taken out.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double threadCPU() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct timedScreen : capturer {
    std::mutex mu;
    std::vector<uint8_t> screen, buf;
    bool changing = true;
    int gen = 0;
    std::vector<sclock::time_point> grabAt;  // by grab number, from 1
    double engineCPU = 0, lastEnd = -1;
    int grabs = 0;

    timedScreen(int w_, int h_) : screen(size_t(w_) * h_ * 4), buf(screen.size()) {
        sw = w = w_;
        sh = h = h_;
        pix = buf.data();
        paintDesktop(screen.data(), w, h, 0);
        grabAt.push_back({});
    }
    bool grab(bool) override {
        const double start = threadCPU();
        std::lock_guard lk(mu);
        if (lastEnd >= 0) engineCPU += start - lastEnd;  // everything the task did since the last copy
        ++grabs;
        grabAt.push_back(sclock::now());
        if (changing) paintChange(screen.data(), w, h, ++gen);
        std::memcpy(buf.data(), screen.data(), buf.size());
        lastEnd = threadCPU();
        return true;
    }
    void free() override { pix = nullptr; }
    // Engine CPU seconds and grab count so far.
    std::pair<double, int> sample() {
        std::lock_guard lk(mu);
        return {engineCPU, grabs};
    }
};

Msg kindMsg(std::string_view t) {
    Msg m;
    m.T = t;
    return m;
}

void e2eBench() {
    const int w = 1920, h = 1080;
    test::HomeServer home;
    if (home.pin.size() != 64 || !home.start()) {
        std::printf("end to end: vorlek-home did not start\n");
        return;
    }
    const fs::path root = home.root;
    const std::string addr = home.addr, pin = home.pin, admin = home.invite;

    // The host: this process's real client.
    setenv("LOCALAPPDATA", root.c_str(), 1);
    fs::create_directories(root / "Vorlek");
    serverAddr = addr;
    relayURL.clear();
    certPin = pin;
    {
        std::lock_guard lk(cfgMu);
        cfg = config{};
        cfg.ID = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";
        cfg.Nick = "Hote";
    }
    setPendingInvite(admin);
    resetAppState();
    installAppHandlers();
    installHelpHandlers();
    timedScreen* screen = nullptr;
    setCapturerFactory([&](int maxW) -> std::unique_ptr<capturer> {
        int pw, ph;
        pictureSize(w, h, maxW, pw, ph);
        auto c = std::make_unique<timedScreen>(pw, ph);
        screen = c.get();
        return c;
    });
    std::string invite;
    auto appMessage = handlers.onMessage;
    handlers.onMessage = [&](const Msg& m) {
        appMessage(m);
        if (m.T == kinds::inviteOk) invite = m.Code;
        if (m.T == kinds::rcAsk) {  // the consent card's "Accepter"
            acceptedSess = m.Sess;
            Msg a = kindMsg(kinds::helpAnswer);
            a.Sess = m.Sess;
            a.Code = codes::yes;
            sendMsg(a);
        }
    };
    std::atomic<bool> sessionDone{false};
    std::thread session([&] {
        Clock::duration backoff = 1s;
        session1(backoff);
        sessionDone = true;
    });
    auto pump = [](auto pred, Clock::duration limit) { return test::pumpUntil(pred, limit, 2ms); };
    bool ok = pump([] { return online; }, 30s) && sendMsg(kindMsg(kinds::invite)) &&
              pump([&] { return !invite.empty(); }, 30s);

    // The viewer: a bare client that decodes and acknowledges.
    std::unique_ptr<Stream> vs;
    if (ok) {
        auto [s2, err] = dialLAN(addr);
        vs = std::move(s2);
        Msg hello = kindMsg(kinds::hello);
        hello.Proto = protoVersion;
        hello.ID = "d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4";
        hello.Invite = invite;
        hello.Nick = "Aide";
        ok = vs && !Write(*vs, hello);
    }
    std::vector<double> latencies;  // ms, by frame; under the screen's lock
    std::atomic<int> frames{0};
    std::atomic<bool> viewerStop{false};
    std::thread viewer;
    if (ok) {
        viewer = std::thread([&] {
            tjhandle tj = tjInitDecompress();
            std::vector<uint8_t> fb;
            std::string sess;
            while (!viewerStop) {
                Msg m;
                Bytes body;
                vs->setReadDeadline(Clock::now() + 30s);
                if (Read(*vs, m, body)) break;
                if (m.T == kinds::chat && m.Chat && m.Chat->Kind == chatKinds::help &&
                    m.Chat->State == helpStates::open) {
                    Msg offer = kindMsg(kinds::helpOffer);
                    offer.Seq = m.Chat->Seq;
                    Write(*vs, offer);
                } else if (m.T == kinds::rcStart) {
                    sess = m.Sess;
                } else if (m.T == kinds::rcFrame && m.Sess == sess) {
                    fb.resize(size_t(m.W) * size_t(m.H) * 4);
                    forEachRecord(body.data(), body.size(), [&](const rcRecord& r) {
                        int pw = 0, ph = 0, sub = 0, cs = 0;
                        if (tjDecompressHeader3(tj, r.jpeg, r.n, &pw, &ph, &sub, &cs) != 0) return;
                        if (r.x + unsigned(pw) > unsigned(m.W) || r.y + unsigned(ph) > unsigned(m.H)) return;
                        tjDecompress2(tj, r.jpeg, r.n, fb.data() + (size_t(r.y) * size_t(m.W) + r.x) * 4, pw,
                                      int(m.W) * 4, ph, TJPF_BGRA, TJFLAG_FASTDCT);
                    });
                    const auto now = sclock::now();
                    {
                        std::lock_guard lk(screen->mu);
                        if (size_t(m.FrameID) < screen->grabAt.size())
                            latencies.push_back(
                                std::chrono::duration<double, std::milli>(now - screen->grabAt[m.FrameID])
                                    .count());
                    }
                    ++frames;
                    Msg ack = kindMsg(kinds::rcAck);
                    ack.Sess = sess;
                    ack.FrameID = m.FrameID;
                    Write(*vs, ack);
                }
            }
            tjDestroy(tj);
        });
        Msg req = kindMsg(kinds::helpReq);
        ok = pump([] { return users.size() >= 2; }, 30s) && sendMsg(req) &&
             pump([] { return hostActive(); }, 30s) && pump([&] { return frames.load() >= 3; }, 30s);
    }
    if (!ok) {
        std::printf("end to end: the help session did not start\n");
    } else {
        // Sustained streaming.
        auto [cpu0, grabs0] = screen->sample();
        const int frames0 = frames.load();
        {
            std::lock_guard lk(screen->mu);
            latencies.clear();
        }
        const auto t0 = sclock::now();
        pump([] { return false; }, 6s);
        const double secs = std::chrono::duration<double>(sclock::now() - t0).count();
        auto [cpu1, grabs1] = screen->sample();
        const int sent = frames.load() - frames0;
        std::vector<double> lat;
        {
            std::lock_guard lk(screen->mu);
            lat = latencies;
        }
        std::sort(lat.begin(), lat.end());
        auto pct = [&](double p) {
            return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, size_t(p * lat.size()))];
        };
        std::printf("end to end, 1920x1080, 10 %% changing per frame, loopback through vorlek-home:\n");
        std::printf("    %.1f frames/s sustained (pacing cap about 15), %d frames in %.1f s\n", sent / secs, sent,
                    secs);
        std::printf("    capture-to-viewer latency p50 %.1f ms, p99 %.1f ms (%zu samples)\n", pct(0.5), pct(0.99),
                    lat.size());
        std::printf("    capture task CPU %.2f ms per frame (synthetic screen excluded)\n",
                    (cpu1 - cpu0) * 1e3 / std::max(1, grabs1 - grabs0));

        // Unchanged screen: one copy and comparison every 40 ms, nothing sent.
        {
            std::lock_guard lk(screen->mu);
            screen->changing = false;
        }
        pump([] { return false; }, 500ms);  // the last frame's acknowledgement
        auto [cpu2, grabs2] = screen->sample();
        const int framesIdle0 = frames.load();
        const auto t1 = sclock::now();
        pump([] { return false; }, 3s);
        const double idleSecs = std::chrono::duration<double>(sclock::now() - t1).count();
        auto [cpu3, grabs3] = screen->sample();
        std::printf(
            "    unchanged screen: %.1f copies/s, %d frames sent, capture task CPU %.2f ms/s (%.3f ms per poll)\n",
            (grabs3 - grabs2) / idleSecs, frames.load() - framesIdle0, (cpu3 - cpu2) * 1e3 / idleSecs,
            (cpu3 - cpu2) * 1e3 / std::max(1, grabs3 - grabs2));
    }
    hostStop();
    hostWaitTasks(std::chrono::seconds(10));
    viewerStop = true;
    home.stop();
    if (vs) vs->close();
    if (viewer.joinable()) viewer.join();
    while (!sessionDone) {
        drainUI();
        std::this_thread::sleep_for(5ms);
    }
    session.join();
    drainUI();
    handlers = netHandlers{};
    setCapturerFactory(nullptr);
}

}  // namespace
#endif

int main() {
    std::printf("remote-help engine (ratio = reference time / our time; higher is better)\n");
    microBenches();
#ifdef VORLEK_HOME_BIN
    e2eBench();
#endif
    return 0;
}
