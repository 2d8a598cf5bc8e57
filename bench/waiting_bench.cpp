// One waiting item made durable when Enter is pressed: what the UI thread
// pays (keepItem: the file written whole and moved into place, so that it
// outlives the program) and the time until it is flushed to the disk (the
// worker's flush, so that it outlives a power cut), against one saveConfig
// (written, flushed, moved) in the same run, alternating so that all meet
// the same disk. Goal: the UI thread's part at most 2 ms at the 99th
// percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/config.h"
#include "client/waitstore.h"

using namespace vorlek;
using sclock = std::chrono::steady_clock;

namespace {

double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000;
    fs::path root = fs::temp_directory_path() / ("vorlek-waiting-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "Vorlek");
    setenv("LOCALAPPDATA", root.c_str(), 1);
    {
        std::lock_guard lk(cfgMu);
        cfg.ID = randomHex(16);
        cfg.Nick = "Mamie";
        cfg.Last = 123456;
    }

    // A typical text: a sentence or two.
    waitingItem it;
    it.kind = "text";
    it.roomLabel = "Salon commun";
    it.text = "Je passe vers midi avec les courses, tu veux que je prenne du pain ? Bisous";
    it.created = 1700000000000;
    std::vector<double> item, flushed, conf;
    for (int i = 0; i < rounds; ++i) {
        it.key = randomHex(8);
        it.order = i + 1;
        auto t0 = sclock::now();
        bool ok = keepItem(it);
        item.push_back(std::chrono::duration<double>(sclock::now() - t0).count());
        flushKept();
        flushed.push_back(std::chrono::duration<double>(sclock::now() - t0).count());
        t0 = sclock::now();
        saveConfig();
        conf.push_back(std::chrono::duration<double>(sclock::now() - t0).count());
        if (!ok) {
            std::fprintf(stderr, "keepItem failed\n");
            return 1;
        }
        forgetItem(it.key);  // as its echo would: the folder stays small
    }
    const double p50 = pct(item, 0.5) * 1e3, p99 = pct(item, 0.99) * 1e3;
    const double f50 = pct(flushed, 0.5) * 1e3, f99 = pct(flushed, 0.99) * 1e3;
    const double c50 = pct(conf, 0.5) * 1e3, c99 = pct(conf, 0.99) * 1e3;
    std::printf(
        "waiting item kept, UI thread (%d rounds)   p50 %.3f ms  p99 %.3f ms   goal p99 <= 2 ms: %s\n"
        "  until flushed to the disk               p50 %.3f ms  p99 %.3f ms   the same goal: %s\n"
        "  one config save (written, flushed)      p50 %.3f ms  p99 %.3f ms   UI part / config save p99 %.3fx, "
        "flushed / config save p99 %.2fx\n",
        rounds, p50, p99, p99 <= 2.0 ? "met" : "NOT met", f50, f99, f99 <= 2.0 ? "met" : "NOT met", c50, c99,
        p99 / c99, f99 / c99);
    fs::remove_all(root);
    return 0;
}
