#include "bench/home_hostile.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include "client/net.h"
#include "proto/frame.h"
#include "tests/support/home_server.h"
#include "tests/support/hostile_peers.h"
#include "tests/support/hostile_pictures.h"

namespace vorlek::home {
namespace {

using namespace std::chrono_literals;
using Clk = std::chrono::steady_clock;

double msSince(Clk::time_point t0) { return std::chrono::duration<double, std::milli>(Clk::now() - t0).count(); }

bool waitKind(Stream& s, const std::string& t, Msg& m, std::chrono::seconds within = 30s) {
    Bytes b;
    s.setReadDeadline(deadlineIn(within));
    for (;;) {
        if (Read(s, m, b)) return false;
        if (m.T == t) return true;
    }
}

// A member that joined with code and took nick; its key in key.
std::unique_ptr<Stream> member(const std::string& addr, const std::string& id, const std::string& code,
                               const std::string& nick, std::string& key) {
    Msg w;
    auto s = hello(addr, id, {}, code, w);
    if (!s || w.T != "welcome") return nullptr;
    key = w.Key;
    Msg n, ok;
    n.T = "nick";
    n.Nick = nick;
    if (Write(*s, n) || !waitKind(*s, "nick_ok", ok)) return nullptr;
    return s;
}

std::string inviteCode(Stream& admin) {
    Msg inv, ok;
    inv.T = "invite";
    if (Write(admin, inv) || !waitKind(admin, "invite_ok", ok)) return {};
    return ok.Code;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int64_t procStatus(pid_t pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key)) * 1024;
    return -1;
}

double cpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream in(s.substr(s.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Bytes tjJpeg(int w, int h, int sub, bool progressive) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0x80);
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(t, px.data(), w, 0, h, TJPF_RGB, &out, &size, sub, 80, progressive ? TJFLAG_PROGRESSIVE : 0);
    Bytes b(out, out + size);
    tjFree(out);
    tjDestroy(t);
    return b;
}

// A server with an administrator and one more member; false when it failed.
struct Family {
    test::HomeServer h;
    std::unique_ptr<Stream> admin, other;
    std::string adminId = std::string(32, 'a'), otherId = std::string(32, 'b'), adminKey, otherKey;
    bool start() {
        if (h.pin.empty() || !h.start()) return false;
        certPin = h.pin;
        admin = member(h.addr, adminId, h.invite, "Mamie", adminKey);
        if (!admin) return false;
        std::string code = inviteCode(*admin);
        other = member(h.addr, otherId, code, "Tonton", otherKey);
        return other != nullptr;
    }
};

}  // namespace

std::unique_ptr<Stream> hello(const std::string& addr, const std::string& id, const std::string& key,
                              const std::string& code, Msg& m, const std::string& nick) {
    auto [s, e] = dialLAN(addr);
    if (e) return nullptr;
    Msg h;
    h.T = "hello";
    h.Proto = 1;
    h.ID = id;
    h.Key = key;
    h.Invite = code;
    h.Nick = nick;
    h.Ver = 4;
    Bytes b;
    s->setReadDeadline(deadlineIn(15s));
    if (Write(*s, h) || Read(*s, m, b)) return nullptr;
    return std::move(s);
}

void idleOutsiderDelay() {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    Family f;
    if (!f.start()) {
        std::printf("idle outsider: vorlek-home not available, skipped\n");
        return;
    }
    auto welcomeTimes = [&](int n) {
        std::vector<double> t;
        for (int i = 0; i < n; ++i) {
            auto t0 = Clk::now();
            Msg w;
            auto s = hello(f.h.addr, f.adminId, f.adminKey, {}, w);
            t.push_back(s && w.T == "welcome" ? msSince(t0) : 1e9);
            std::this_thread::sleep_for(100ms);
        }
        return t;
    };
    auto idle = welcomeTimes(20);
    std::atomic<bool> stop{false};
    std::atomic<long> opened{0};
    const uint16_t port = static_cast<uint16_t>(std::stoi(f.h.addr.substr(f.h.addr.rfind(':') + 1)));
    std::thread outsider([&] { test::holdIdleConnections(port, 1000, stop, opened, 60s); });
    while (opened < 1000) std::this_thread::sleep_for(10ms);
    auto held = welcomeTimes(20);
    stop = true;
    outsider.join();
    std::printf(
        "welcome delay, 20 reconnects each (outsider at another address, 1000 idle connections, "
        "%ld opened in all):\n",
        opened.load());
    std::printf("  idle:             median %.1f ms, worst %.1f ms\n", median(idle),
                *std::max_element(idle.begin(), idle.end()));
    std::printf("  outsider holding: median %.1f ms, worst %.1f ms (goal: worst delay < 2000 ms)\n", median(held),
                *std::max_element(held.begin(), held.end()));
}

void hostilePictureCost() {
    struct Pic {
        const char* what;
        Bytes body;
        int64_t w, h;
    };
    std::vector<Pic> pics;
    pics.push_back(
        {"uniform progressive 8000x5000 colour 4:2:0", tjJpeg(8000, 5000, TJSAMP_420, true), 8000, 5000});
    pics.push_back(
        {"uniform progressive 8000x5000 colour 4:4:4", tjJpeg(8000, 5000, TJSAMP_444, true), 8000, 5000});
    pics.push_back({"grey 8000x5000 in 32 scans (most allowed)", test::jpegInScans(8000, 5000, 32), 8000, 5000});
    std::printf(
        "hostile pictures accepted (memory against the RGB pixel buffer, goal <= 4x; CPU per 10 Mpx, "
        "goal <= 1 s):\n");
    for (auto& p : pics) {
        Family f;
        if (!f.start()) {
            std::printf("  %s: vorlek-home not available, skipped\n", p.what);
            continue;
        }
        const pid_t pid = f.h.pid();
        const int64_t base = procStatus(pid, "VmHWM:");
        const double cpu0 = cpuSeconds(pid);
        Msg up, ans;
        up.T = "image";
        bool ok = !Write(*f.other, up, p.body) && waitKind(*f.other, "chat", ans, 120s);
        const double cpu = cpuSeconds(pid) - cpu0;
        const int64_t peak = procStatus(pid, "VmHWM:") - base;
        const double buffer = static_cast<double>(p.w * p.h * 3);
        std::printf(
            "  %s (%zu KiB): %s, peak +%.0f MB = %.2fx its %.0f MB pixels, CPU %.2f s = %.2f s per 10 Mpx\n",
            p.what, p.body.size() >> 10, ok ? "accepted" : "refused", static_cast<double>(peak) / 1e6,
            static_cast<double>(peak) / buffer, buffer / 1e6, cpu, cpu / (static_cast<double>(p.w * p.h) / 1e7));
    }
}

void picturePosterLatency() {
    Family f;
    if (!f.start()) {
        std::printf("picture poster: vorlek-home not available, skipped\n");
        return;
    }
    const Bytes pic = tjJpeg(8000, 5000, TJSAMP_420, true);
    auto lat = [&](int n, const char* tag) {
        std::vector<double> v;
        for (int i = 0; i < n; ++i) {
            Msg say, got;
            say.T = "say";
            say.Text = std::string(tag) + " " + std::to_string(i);
            auto t0 = Clk::now();
            if (Write(*f.admin, say)) break;
            Bytes b;
            f.admin->setReadDeadline(deadlineIn(30s));
            bool seen = false;
            while (!seen && !Read(*f.admin, got, b))
                seen = got.T == "chat" && got.Chat && got.Chat->Text == say.Text;
            if (!seen) break;
            v.push_back(msSince(t0) * 1000);
        }
        std::sort(v.begin(), v.end());
        return v;
    };
    const int rounds = 5, per = 200;
    std::vector<double> idle, busy;
    std::atomic<long> accepted{0}, refused{0};
    for (int r = 0; r < rounds; ++r) {
        auto calm = lat(per, "calme");
        idle.insert(idle.end(), calm.begin(), calm.end());
        std::atomic<bool> stop{false};
        std::thread poster([&] {
            Msg up, ans;
            up.T = "image";
            Bytes b;
            while (!stop && !Write(*f.other, up, pic)) {
                f.other->setReadDeadline(deadlineIn(60s));
                bool done = false;
                while (!done && !Read(*f.other, ans, b)) {
                    if (ans.T == "error") ++refused, done = true;
                    if (ans.T == "chat" && ans.Chat && ans.Chat->Kind == "image" && ans.Chat->FromID == f.otherId)
                        ++accepted, done = true;
                }
                if (!done) break;
            }
        });
        std::this_thread::sleep_for(100ms);
        auto loaded = lat(per, "images");
        busy.insert(busy.end(), loaded.begin(), loaded.end());
        stop = true;
        poster.join();
    }
    std::sort(idle.begin(), idle.end());
    std::sort(busy.begin(), busy.end());
    if (idle.size() < size_t(rounds * per) || busy.size() < size_t(rounds * per)) {
        std::printf("picture poster: lost the connection\n");
        return;
    }
    auto p = [](const std::vector<double>& v, int pct) { return v[v.size() * pct / 100]; };
    std::printf(
        "say->chat latency while another member posts 40-megapixel pictures (%ld checked and stored, "
        "%ld refused by the pace):\n",
        accepted.load(), refused.load());
    std::printf("  idle:    p50 %.0f us, p99 %.0f us\n", p(idle, 50), p(idle, 99));
    std::printf("  posting: p50 %.0f us, p99 %.0f us\n", p(busy, 50), p(busy, 99));
    std::printf("  ratio p99 posting/idle: %.2f (goal <= 2)\n", p(busy, 99) / p(idle, 99));
}

}  // namespace vorlek::home
