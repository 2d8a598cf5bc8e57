/*
 * Measures how a home server holds up against an outsider and hostile members, and prints each
 * figure next to its goal. Each benchmark starts its own server through Family, which joins an
 * administrator and a second member. It then drives one or more connections with `Write` and
 * `Read` while timing say-to-chat round trips, welcome delays, or the server's memory and CPU read
 * from /proc. Quiet and loaded measurements are taken on the same server, so their ratio shows
 * what the load costs.
 */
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
#include "tests/support/proc_status.h"

namespace vorlek::home {
namespace {

using namespace std::chrono_literals;
using Clk = std::chrono::steady_clock;

// Elapsed time since t0 in milliseconds, as a fraction.
double msSince(Clk::time_point t0) { return std::chrono::duration<double, std::milli>(Clk::now() - t0).count(); }

// One read deadline covers the whole wait, not each message. Messages of other kinds are dropped.
// Returns false when `Read` fails, including when the deadline passes first.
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
    // Joins with an invite code and no key. Only a "welcome" answer goes on to the nick step. Any
    // failure returns nullptr, but key may already be filled by then.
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

// Asks the administrator's stream for a fresh invite; an empty string means the request or its
// answer failed.
std::string inviteCode(Stream& admin) {
    Msg inv, ok;
    inv.T = "invite";
    if (Write(admin, inv) || !waitKind(admin, "invite_ok", ok)) return {};
    return ok.Code;
}

// Takes the upper middle for an even count: of 20 values it returns index 10 after sorting.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using test::procBytes;

// Reads the process's user plus system CPU time in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name in /proc/pid/stat may hold spaces or parentheses, so parsing starts after
    // the last ')'. The +2 also skips the space after it, which puts the stream at field 3.
    std::istringstream in(s.substr(s.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields are counted from 3. Field 14 is utime and field 15 is stime, both in clock ticks. For
    // example, 250 ticks at 100 ticks a second give 2.5 s.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Compresses a uniform mid-grey RGB picture at quality 80, with the given subsampling and
// optionally progressive. A flat picture gives a small body that still decodes to w×h pixels.
Bytes tjJpeg(int w, int h, int sub, bool progressive) {
    // Three bytes a pixel, matching `TJPF_RGB`; a pitch of 0 passed to `tjCompress2` means rows
    // are packed.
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
    // The server under test; its pin, address, first invite and pid are read below.
    test::HomeServer h;
    std::unique_ptr<Stream> admin, other;
    // Fixed 32-character ids; keys are filled by `member` on welcome.
    std::string adminId = std::string(32, 'a'), otherId = std::string(32, 'b'), adminKey, otherKey;
    bool start() {
        // Sets the process-wide `certPin` to this server's pin before anyone dials it.
        if (h.pin.empty() || !h.start()) return false;
        certPin = h.pin;
        admin = member(h.addr, adminId, h.invite, "Mamie", adminKey);
        if (!admin) return false;
        // The second member's code must come from the administrator, so the order of these steps
        // is fixed.
        std::string code = inviteCode(*admin);
        other = member(h.addr, otherId, code, "Tonton", otherKey);
        return other != nullptr;
    }
};

}  // namespace

// Sends a hello with protocol 1 and version 4, then reads exactly one answer into m.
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
    // The 15 s deadline bounds only the first answer. A refusal still returns the stream, so
    // callers must check m.T.
    s->setReadDeadline(deadlineIn(15s));
    if (Write(*s, h) || Read(*s, m, b)) return nullptr;
    return std::move(s);
}

// Idle connections from this process count against its own descriptor limit. The soft limit is
// raised to the hard one so that 1000 of them fit.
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
    // Each sample is a fresh reconnect as the administrator, with key and no invite. A failed one
    // counts as 1e9 ms, so it shows up as the worst value. Samples are spaced 100 ms apart.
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
    // The port is the text after the last ':' in the server's address.
    const uint16_t port = static_cast<uint16_t>(std::stoi(f.h.addr.substr(f.h.addr.rfind(':') + 1)));
    // The outsider runs in this process on its own thread; stop ends it, and opened counts its
    // connections.
    std::thread outsider([&] { test::holdIdleConnections(port, 1000, stop, opened, 60s); });
    while (opened < 1000) std::this_thread::sleep_for(10ms);
    auto held = welcomeTimes(20);
    // Stop is raised before the join so the outsider thread can return.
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

// Each picture is 8000×5000, that is 40 Mpx, and is sent by the second member to a fresh server.
// Each server's peak and CPU therefore belong to that one picture alone.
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
        // VmHWM is peak resident memory, so the difference below is the growth while the picture
        // is handled.
        const int64_t base = procBytes(pid, "VmHWM:");
        const double cpu0 = cpuSeconds(pid);
        Msg up, ans;
        up.T = "image";
        // Counts as accepted when a chat message arrives within 120 s after the upload.
        bool ok = !Write(*f.other, up, p.body) && waitKind(*f.other, "chat", ans, 120s);
        const double cpu = cpuSeconds(pid) - cpu0;
        const int64_t peak = procBytes(pid, "VmHWM:") - base;
        // The RGB buffer a full decode needs: 8000×5000×3 = 120 MB. CPU per 10 Mpx divides by
        // 40e6/1e7 = 4.
        const double buffer = static_cast<double>(p.w * p.h * 3);
        std::printf(
            "  %s (%zu KiB): %s, peak +%.0f MB = %.2fx its %.0f MB pixels, CPU %.2f s = %.2f s per 10 Mpx\n",
            p.what, p.body.size() >> 10, ok ? "accepted" : "refused", static_cast<double>(peak) / 1e6,
            static_cast<double>(peak) / buffer, buffer / 1e6, cpu, cpu / (static_cast<double>(p.w * p.h) / 1e7));
    }
}

// Compares the administrator's say-to-chat latency in quiet rounds with rounds where the second
// member keeps posting a 40 Mpx picture.
void picturePosterLatency() {
    Family f;
    if (!f.start()) {
        std::printf("picture poster: vorlek-home not available, skipped\n");
        return;
    }
    const Bytes pic = tjJpeg(8000, 5000, TJSAMP_420, true);
    // Returns sorted round trips in microseconds. It stops at the first failed write or unmatched
    // wait, so a short vector means the link was lost.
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
    // Five rounds of 200 says each, so each side should end with 1000 samples.
    const int rounds = 5, per = 200;
    std::vector<double> idle, busy;
    std::atomic<long> accepted{0}, refused{0};
    for (int r = 0; r < rounds; ++r) {
        auto calm = lat(per, "calme");
        idle.insert(idle.end(), calm.begin(), calm.end());
        std::atomic<bool> stop{false};
        // Posts pictures one after another. Each post waits up to 60 s for either an error
        // (counted as refused) or its own image chat (counted as accepted). Stop is checked only
        // between posts.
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
                // A read failure before either answer ends the poster.
                if (!done) break;
            }
        });
        // Gives the first upload a head start so the loaded samples overlap it.
        std::this_thread::sleep_for(100ms);
        auto loaded = lat(per, "images");
        busy.insert(busy.end(), loaded.begin(), loaded.end());
        stop = true;
        poster.join();
    }
    std::sort(idle.begin(), idle.end());
    std::sort(busy.begin(), busy.end());
    // Any lost sample invalidates the percentiles, so incomplete runs print nothing else.
    if (idle.size() < size_t(rounds * per) || busy.size() < size_t(rounds * per)) {
        std::printf("picture poster: lost the connection\n");
        return;
    }
    // With 1000 sorted values, p99 is index 990 and p50 is index 500.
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

namespace vorlek::home {
namespace {

// A say -> chat round trip of s's member, in microseconds; -1 on failure.
double sayRoundTrip(Stream& s, const std::string& text) {
    // Chats with other texts are skipped; the 30 s deadline bounds the whole wait.
    Msg say, got;
    say.T = "say";
    say.Text = text;
    auto t0 = Clk::now();
    if (Write(s, say)) return -1;
    Bytes b;
    s.setReadDeadline(deadlineIn(30s));
    while (!Read(s, got, b))
        if (got.T == "chat" && got.Chat && got.Chat->Text == text) return msSince(t0) * 1000;
    return -1;
}

// Stops at the first failure, so fewer than n values means the connection was lost.
std::vector<double> sayRoundTrips(Stream& s, int n, const char* tag) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        double us = sayRoundTrip(s, std::string(tag) + " " + std::to_string(i));
        if (us < 0) break;
        v.push_back(us);
    }
    return v;
}

// Sorts a copy and indexes at size×p/100; callers pass 50 and 99.
double pct(std::vector<double> v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * static_cast<size_t>(p) / 100];
}

// Resets the process's peak memory (VmHWM) to its current size.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// An incompressible JPEG, about 3 bytes a pixel.
Bytes noiseJpeg(int w, int h, uint32_t seed) {
    // Fills the pixels with a linear congruential sequence, taking bits from 16 up. Each seed
    // gives a repeatable, different picture; seeds 1 and 2 give the two pictures below.
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (auto& p : px) p = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Quality 98 with 4:4:4 sampling keeps the noise large once compressed.
    tjCompress2(t, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 98, 0);
    Bytes b(out, out + size);
    tjFree(out);
    tjDestroy(t);
    return b;
}

Msg kindMsg(const char* t) {
    Msg m;
    m.T = t;
    return m;
}

// One hostile member's worst, on one connection that never reads, until
// the connection is closed: groups with the victim, renames, a ping padded
// to 4 MiB of JSON, a 48 MiB garbage picture, his big picture asked for over
// and over, 64 KiB texts, a padded say, and again. (Once his answers pile up
// he is not read any more: what comes first is what costs.)
void hostileLoop(Stream& s, const std::string& victim, const std::string& picture, const std::string& nick) {
    // An empty deadline on writes lets them block while the server stops reading. The loop ends
    // only when a write fails, as after `close`.
    s.setWriteDeadline(Deadline{});
    // Twenty groups, each naming the victim.
    for (int i = 0; i < 20; ++i) {
        Msg g = kindMsg("room_create");
        g.Text = "Piège " + std::to_string(i);
        g.IDs = {victim};
        if (Write(s, g)) return;
    }
    for (int i = 0; i < 30; ++i) {
        Msg n = kindMsg("nick");
        n.Nick = nick + "-" + std::to_string(i);
        if (Write(s, n)) return;
    }
    Msg ping = kindMsg("ping");
    // Leaves 64 bytes of the `maxJSON` limit for the rest of the message.
    ping.Text = std::string(maxJSON - 64, 'x');
    Msg padded = kindMsg("say");
    padded.Text = "ok";
    Msg flood = kindMsg("say");
    // 65536/6 − 1 = 10921 characters per say.
    flood.Text = std::string(65536 / 6 - 1, '<');
    Msg get = kindMsg("get_img");
    get.Img = picture;
    // One full-size body, sent both as the garbage picture and as the padded say's body.
    const Bytes body(maxBody, 0x5a);
    for (;;) {
        if (Write(s, ping) || Write(s, kindMsg("image"), body)) return;
        for (int i = 0; i < 10; ++i)
            if (Write(s, get)) return;
        for (int i = 0; i < 16; ++i)
            if (Write(s, flood)) return;
        if (Write(s, padded, body)) return;
    }
}

}  // namespace

// Tonton and Cousin attack on fresh connections while the administrator measures say-to-chat.
// Carol, joined and then left absent, is named in the groups they create.
void hostileMembersAtOnce() {
    Family f;
    if (!f.start()) {
        std::printf("hostile members: vorlek-home not available, skipped\n");
        return;
    }
    const pid_t pid = f.h.pid();
    const std::string carolId(32, 'd');
    std::string carolKey;
    // Carol's stream is discarded at once; only her id is used afterwards.
    if (!member(f.h.addr, carolId, inviteCode(*f.admin), "Carol", carolKey)) {
        std::printf("hostile members: Carol could not join\n");
        return;
    }
    // Drops Tonton's first connection so that his attacks arrive on new ones.
    f.other.reset();
    // Two large pictures, one for each of them to ask for.
    std::vector<std::string> pics;
    size_t picBytes = 0;
    // Two 4400×3000 noise pictures, posted by the administrator. The image id from each chat
    // answer is what one attacker asks for again and again.
    for (uint32_t seed : {1u, 2u}) {
        Bytes pic = noiseJpeg(4400, 3000, seed);
        picBytes = pic.size();
        Msg up, ans;
        up.T = "image";
        if (Write(*f.admin, up, pic) || !waitKind(*f.admin, "chat", ans, 120s) || !ans.Chat) {
            std::printf("hostile members: the pictures were not accepted\n");
            return;
        }
        pics.push_back(ans.Chat->Img);
    }
    // Then quiet and attacked rounds alternate, so that the machine's own
    // load weighs on both alike; each attack comes back on new connections
    // of the same two members, past their first burst.
    const int rounds = 5, per = 200;
    std::vector<double> idle, busy;
    std::vector<std::pair<std::string, std::string>> hostiles{{f.otherId, f.otherKey}};  // id, key
    std::string cousinKey;
    if (!member(f.h.addr, std::string(32, 'e'), inviteCode(*f.admin), "Cousin", cousinKey)) {
        std::printf("hostile members: Cousin could not join\n");
        return;
    }
    hostiles.emplace_back(std::string(32, 'e'), cousinKey);
    // Their first burst, both at once: everything that makes the server
    // hold memory before his pace stops him (a padded ping, a garbage
    // picture, his big picture asked for ten times), while Mamie talks.
    const int64_t base = procBytes(pid, "VmRSS:");
    resetPeak(pid);
    std::vector<double> burst;
    {
        std::vector<std::unique_ptr<Stream>> conns;
        for (auto& [id, key] : hostiles) {
            Msg w;
            conns.push_back(hello(f.h.addr, id, key, {}, w));
            // No thread exists yet, so an early return leaves nothing to join.
            if (!conns.back()) return;
        }
        std::vector<std::thread> attackers;
        for (size_t i = 0; i < 2; ++i)
            attackers.emplace_back([&, i] {
                Stream& s = *conns[i];
                Msg ping = kindMsg("ping"), get = kindMsg("get_img");
                ping.Text = std::string(maxJSON - 64, 'x');
                get.Img = pics[i];
                if (Write(s, ping) || Write(s, kindMsg("image"), Bytes(maxBody, 0x5a))) return;
                for (int k = 0; k < 10; ++k)
                    if (Write(s, get)) return;
            });
        burst = sayRoundTrips(*f.admin, per, "rafale");
        // Streams are closed only after the measurement plus one second; closing makes any blocked
        // write fail so the threads can be joined.
        std::this_thread::sleep_for(1s);
        for (auto& s : conns) s->close();
        for (auto& t : attackers) t.join();
    }
    // Peak including the first burst; each attacked round may raise it below.
    int64_t peak = procBytes(pid, "VmHWM:");
    for (int r = 0; r < rounds; ++r) {
        auto calm = sayRoundTrips(*f.admin, per, "calme");
        idle.insert(idle.end(), calm.begin(), calm.end());
        // Reset after the quiet samples, so each round's VmHWM covers its attack.
        resetPeak(pid);
        std::vector<std::unique_ptr<Stream>> conns;
        for (auto& [id, key] : hostiles) {
            Msg w;
            conns.push_back(hello(f.h.addr, id, key, {}, w));
            if (!conns.back()) break;
        }
        // Both hostile connections are needed; otherwise the rounds end early and the size check
        // below reports a lost connection.
        if (conns.size() < 2 || !conns[1]) break;
        std::vector<std::thread> attackers;
        for (size_t i = 0; i < 2; ++i)
            attackers.emplace_back([&, i] {
                // The round number in the nick makes each round's renames differ from the last.
                hostileLoop(*conns[i], carolId, pics[i], std::string(i ? "Cousin" : "Tonton") + std::to_string(r));
            });
        std::this_thread::sleep_for(1s);  // under way
        auto attacked = sayRoundTrips(*f.admin, per, "attaque");
        busy.insert(busy.end(), attacked.begin(), attacked.end());
        peak = std::max(peak, procBytes(pid, "VmHWM:"));
        for (auto& s : conns) s->close();
        for (auto& t : attackers) t.join();
    }
    if (idle.size() < size_t(rounds * per) || busy.size() < size_t(rounds * per)) {
        std::printf("hostile members: lost the connection\n");
        return;
    }
    // Attacked p99 over quiet p99, each from 1000 samples.
    const double ratio = pct(busy, 99) / pct(idle, 99);
    std::printf(
        "two hostile members at once, %d rounds (groups with an absent member, renames, a ping padded to 4 MiB, "
        "48 MiB garbage pictures, a %.0f MB picture each asked for and not read, 64 KiB texts, padded says):\n",
        rounds, static_cast<double>(picBytes) / 1e6);
    std::printf("  server memory: %.0f MB before, peak %.0f MB, first burst included (goal <= 300 MB): %s\n",
                static_cast<double>(base) / 1e6, static_cast<double>(peak) / 1e6,
                peak <= 300'000'000 ? "met" : "NOT met");
    std::printf("  say->chat quiet:    p50 %.0f us, p99 %.0f us\n", pct(idle, 50), pct(idle, 99));
    std::printf("  say->chat attacked: p50 %.0f us, p99 %.0f us\n", pct(busy, 50), pct(busy, 99));
    std::printf("  ratio p99 attacked/quiet: %.2f (goal <= 2): %s\n", ratio, ratio <= 2 ? "met" : "NOT met");
    std::printf("  say->chat during their first burst: p50 %.0f us, p99 %.0f us, ratio p99 %.2f\n", pct(burst, 50),
                pct(burst, 99), pct(burst, 99) / pct(idle, 99));
}

// Measures the server's CPU in two stages: the first 3 s of a member's fastest sending, then the
// 10 s after.
void paddedFramesCpu() {
    struct Case {
        const char* what;
        size_t json, body;
    };
    const Case cases[] = {{"pings padded to 4 MiB of JSON", maxJSON - 64, 0},
                          {"2-character says with 48 MiB bodies", 0, maxBody}};
    std::printf("server CPU while one member sends padded frames as fast as he can:\n");
    for (auto& c : cases) {
        Family f;
        if (!f.start()) {
            std::printf("  %s: vorlek-home not available, skipped\n", c.what);
            continue;
        }
        const pid_t pid = f.h.pid();
        // A nonzero body size picks a two-character say carrying that body; otherwise a ping
        // padded to nearly `maxJSON`.
        Msg m = kindMsg(c.body ? "say" : "ping");
        m.Text = c.body ? std::string("ok") : std::string(c.json, 'x');
        const Bytes body(c.body, 0x5a);
        std::atomic<long> sent{0};
        // Sends as fast as writes complete, with no write deadline. Closing the stream later makes
        // a write fail and ends the loop.
        std::thread writer([&] {
            f.other->setWriteDeadline(Deadline{});
            while (!Write(*f.other, m, body)) ++sent;
        });
        const double cpu0 = cpuSeconds(pid);
        std::this_thread::sleep_for(3s);  // his first burst
        const double cpu1 = cpuSeconds(pid);
        const long burst = sent.load();
        std::this_thread::sleep_for(10s);
        const double cpu2 = cpuSeconds(pid);
        const long after = sent.load() - burst;
        f.other->close();
        writer.join();
        // CPU seconds over 10 s as a percentage of one core: 0.3 s gives 3 %.
        const double share = (cpu2 - cpu1) / 10 * 100;
        std::printf(
            "  %s: first 3 s %.0f %% of a core (%ld frames), then %.1f %% of a core (%ld frames in 10 s) "
            "(goal <= 5 %%): %s\n",
            c.what, (cpu1 - cpu0) / 3 * 100, burst, share, after, share <= 5 ? "met" : "NOT met");
    }
}

}  // namespace vorlek::home
