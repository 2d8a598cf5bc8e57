#pragma once
// Thumbnails of the pictures that cost their viewers most (a 6320 x 6320
// progressive 4:4:4 JPEG and a flat PNG of the same size, made here), each
// goal printed with "met" or "NOT met":
//   one thumbnail: peak memory at most 64 MiB above the idle figure, and at
//   most 0.35x the time of a whole decode of the same file;
//   16 such pictures answered at once through the image cache (reader loop
//   -> gotImage -> worker): peak memory at most 1.2x that of one (beyond the
//   thumbnails themselves, which stay), and the reader's longest pause
//   between two frames at most 20 ms.
// Peak memory is the process's resident high-water mark (VmHWM, reset
// through /proc/self/clear_refs) above its resident size just before.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench/chatview_bench.h"
#include "client/config.h"
#include "client/imagedecode.h"
#include "client/net.h"
#include "client/thumbdecode.h"
#include "client/thumbs.h"
#include "client/uiqueue.h"
#include "proto/frame.h"
#include "stream/pipe.h"
#include "tests/support/hostile_pictures.h"

namespace vorlek::bench {

// ---- memory ----

inline long statusKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// Starts a measurement: memory freed so far goes back to the system and the
// high-water mark restarts from the resident size, which is returned (KiB).
inline long startPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKiB("VmRSS:");
}
inline double peakMiBSince(long idleKiB) { return double(statusKiB("VmHWM:") - idleKiB) / 1024.0; }

template <class F>
double peakMiB(F f) {
    const long idle = startPeak();
    f();
    return peakMiBSince(idle);
}

// ---- the reader loop over frames already in memory ----

struct answered {
    double peakMiB, longestPauseMs, seconds;
    bool allShown;
};

inline bool shown(const std::string& id) {
    std::lock_guard lk(thumbMu);
    auto f = thumbs.find(id);
    return f != thumbs.end() && f->second.t->state != thumb::loading;
}

// n "img" answers carrying body, each followed by 40 "chat" frames, read and
// dispatched as the session's reader does; then waits for every thumbnail.
inline answered answerAtOnce(const Bytes& body, int n, const std::string& tag) {
    auto [writer, reader] = makePipe();  // writes never wait: every frame is in before the loop
    Stream& s = *reader;
    std::vector<std::string> ids;
    for (int i = 0; i < n; i++) {
        Msg m;
        m.T = "img";
        m.Img = tag + std::to_string(i);
        ids.push_back(m.Img);
        Write(*writer, m, body);
        for (int k = 0; k < 40; k++) {
            Msg c;
            c.T = "pong";  // read and dropped by dispatch: the loop's own cost
            Write(*writer, c);
        }
    }
    writer->close();
    answered a{};
    const long idle = startPeak();
    const auto t0 = sclock::now();
    auto last = t0;
    double longest = 0;
    for (;;) {
        Msg m;
        Bytes b;
        if (Read(s, m, b)) break;
        // Every frame is already there: the time between two frames read is
        // what the loop itself spent, handing the previous one on included.
        const auto now = sclock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        dispatch(m, std::move(b));
    }
    a.allShown = true;
    for (const std::string& id : ids) {
        while (!shown(id) && sclock::now() - t0 < std::chrono::minutes(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        a.allShown = a.allShown && shown(id);
    }
    a.seconds = std::chrono::duration<double>(sclock::now() - t0).count();
    a.peakMiB = peakMiBSince(idle);
    a.longestPauseMs = longest;
    return a;
}

inline const char* verdict(bool ok) { return ok ? "met" : "NOT met"; }

// ---- the figures ----

inline void hostileOne(const Bytes& file, const char* what) {
    const int w = 340, h = 230;
    thumbDecode t;
    const double mem = peakMiB([&] { t = decodeThumb(file.data(), file.size(), w, h); });
    const double whole = peakMiB([&] { auto img = decodeImage(file.data(), file.size()); });
    paired p = pairedRuns([&] { return seconds([&] { decodeThumb(file.data(), file.size(), w, h); }); },
                          [&] { return seconds([&] { auto img = decodeImage(file.data(), file.size()); }); }, 5);
    std::printf(
        "hostile %s (%zu bytes, %dx%d): thumbnail %s\n"
        "    peak memory %.1f MiB above idle (goal <= 64 MiB: %s); a whole decode takes %.1f MiB\n"
        "    time %.1f ms vs whole decode %.1f ms: %.3fx (goal <= 0.35x: %s)\n",
        what, file.size(), test::hostileSide, test::hostileSide, t.r == thumbDecode::ok ? "shown" : "NOT shown",
        mem, verdict(mem <= 64), whole, p.ours * 1e3, p.ref * 1e3, p.ratio, verdict(p.ratio <= 0.35));
}

// The best of a few rounds: on a shared machine other work only ever adds
// to a pause or a peak.
inline answered bestOf(const Bytes& file, int n, const std::string& tag, int rounds = 3) {
    answered best{1e9, 1e9, 1e9, true};
    for (int r = 0; r < rounds; r++) {
        answered a = answerAtOnce(file, n, tag + std::to_string(r) + "-");
        best = {std::min(best.peakMiB, a.peakMiB), std::min(best.longestPauseMs, a.longestPauseMs),
                std::min(best.seconds, a.seconds), best.allShown && a.allShown};
    }
    return best;
}

inline void hostileAtOnce(const Bytes& file, const char* what) {
    answered one = bestOf(file, 1, std::string("one-") + what);
    answered many = bestOf(file, 16, std::string("many-") + what);
    // The thumbnails themselves stay (340 x 230 x 4 bytes each): what the
    // goal compares is the memory the loading took beyond them.
    // Below a mebibyte the grain of the measure (pages, allocator arenas)
    // decides, so one picture counts as at least that much.
    const double kept = 340.0 * 230 * 4 / (1 << 20);
    const double oneWork = one.peakMiB - kept, manyWork = many.peakMiB - 16 * kept;
    const double ratio = manyWork / std::max(oneWork, 1.0);
    std::printf(
        "16 hostile %ss answered at once (best of 3 rounds): all shown %s after %.1f s; one alone: %.1f s\n"
        "    peak memory %.1f MiB above idle, %.1f MiB of it the 16 thumbnails kept; one alone %.1f MiB\n"
        "    memory beyond the thumbnails kept %.1f MiB vs %.1f MiB for one (at least 1): %.2fx (goal <= 1.2x: "
        "%s)\n"
        "    the reader's longest pause between two frames %.2f ms (goal <= 20 ms: %s)\n",
        what, many.allShown && one.allShown ? "yes" : "NO", many.seconds, one.seconds, many.peakMiB, 16 * kept,
        one.peakMiB, manyWork, oneWork, ratio, verdict(ratio <= 1.2), many.longestPauseMs,
        verdict(many.longestPauseMs <= 20));
}

inline void hostileFigures() {
    // Fixed, so that freed blocks go back to the system and every peak is
    // measured from the same footing (glibc otherwise raises it as it goes).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    char tmpl[] = "/tmp/vorlek-picture-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    setenv("LOCALAPPDATA", tmpl, 1);
    installThumbs();
    const Bytes jpg = test::hostileJPEG(), png = test::hostilePNG();
    hostileOne(jpg, "progressive JPEG 4:4:4");
    hostileOne(png, "flat PNG");
    hostileAtOnce(jpg, "JPEG");
    hostileAtOnce(png, "PNG");
    drainUI();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

}  // namespace vorlek::bench
