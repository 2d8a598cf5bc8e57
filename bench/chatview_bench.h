#pragma once
// The transcript benchmark, shared by the native program (text measured by
// the recording canvas of the tests) and the one run under Wine (measured and
// painted by GDI). Each figure is printed next to a reference measured in the
// same run:
//   relayoutChat from nothing measured vs the very measure calls it makes,
//   replayed alone on the same canvas (goal: at most 1.1x);
//   the relayout that follows one arrival vs that full relayout (goal: at
//   most 5 %);
//   paintChat of a full window with 6000 entries vs 60 (goal: at most 1.2x);
//   and (runThumbBench) the whole 6000-entry transcript painted with its 300
//   images as ready thumbnails vs plain boxes (goal: at most 1.1x).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/app.h"
#include "client/chatview.h"
#include "client/config.h"
#include "client/gfx.h"
#include "client/thumbs.h"

namespace vorlek::bench {

using sclock = std::chrono::steady_clock;

inline double seconds(const std::function<void()>& f) {
    auto t0 = sclock::now();
    f();
    return std::chrono::duration<double>(sclock::now() - t0).count();
}

// Times ours and the reference alternately, round after round, and keeps
// the fastest run of each: on a shared machine other work only ever adds
// time, so the minimum is the figure least disturbed by it.
struct paired {
    double ours, ref, ratio;
};
inline paired pairedRuns(const std::function<double()>& ours, const std::function<double()>& ref,
                         int rounds = 31) {
    ours();
    ref();
    double a = 1e9, b = 1e9;
    for (int i = 0; i < rounds; ++i) {
        a = std::min(a, ours());
        b = std::min(b, ref());
    }
    return {a, b, a / b};
}

inline const char* const me = "me000000000000000000000000000001";

// A family room: sentences of varied length, own messages, a few images,
// system lines and help cards, ten minutes apart on average.
inline std::vector<Chat> familyRoom(int n) {
    static const char* words[] = {"bonjour", "la",     "maison", "ce",    "soir",  "on",      "mange",  "chez",
                                  "Mamie",   "demain", "photo",  "merci", "école", "voiture", "jardin", "pluie"};
    uint64_t state = 88172645463325252ull;  // xorshift: the same room on every run
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<Chat> out;
    const int64_t t0 = static_cast<int64_t>(std::time(nullptr)) - int64_t(n) * 600;
    for (int i = 0; i < n; ++i) {
        Chat c;
        c.Seq = i + 1;
        c.Time = t0 + i * 600 - (i * 7919 % 300);
        c.Kind = "text";
        c.FromID = i % 5 == 0 ? me : (i % 3 ? "mamie" : "tonton");
        c.From = c.FromID == me ? "Moi" : c.FromID;
        int len = 1 + static_cast<int>(next() % 30);
        for (int w = 0; w < len; ++w) {
            if (w) c.Text += ' ';
            c.Text += words[next() % 16];
        }
        if (i % 20 == 0) {
            c.Kind = "image";
            c.Img = "img" + std::to_string(i);
            c.ImgW = 800 + i % 300;
            c.ImgH = 600;
            if (i % 40 == 0) c.Text.clear();
        } else if (i % 53 == 0) {
            c.Kind = "system";
            c.FromID.clear();
        } else if (i % 97 == 0) {
            c.Kind = "help";
            c.State = i % 2 ? "open" : "closed";
        }
        out.push_back(c);
    }
    return out;
}

// Passes every call on and notes the measures, so that the reference can
// make exactly the same calls without the layout around them.
class noteMeasures : public Canvas {
public:
    struct call {
        std::string s;
        fontID f;
        int w;
    };
    explicit noteMeasures(Canvas& inner) : inner_(inner) {}
    std::vector<call> noted;
    void fillRect(int x, int y, int w, int h, uint32_t c) override { inner_.fillRect(x, y, w, h, c); }
    void roundRect(int x, int y, int w, int h, int r, uint32_t c) override { inner_.roundRect(x, y, w, h, r, c); }
    void circle(int x, int y, int d, uint32_t c) override { inner_.circle(x, y, d, c); }
    void text(const std::string& s, int x, int y, int w, int h, fontID f, uint32_t c, uint32_t fl) override {
        inner_.text(s, x, y, w, h, f, c, fl);
    }
    textSize measure(const std::string& s, fontID f, int w) override {
        noted.push_back({s, f, w});
        return inner_.measure(s, f, w);
    }
    void blitBGRA(const uint8_t* px, int sw, int sh, int sx, int sy, int sw2, int sh2, int dx, int dy, int dw,
                  int dh) override {
        inner_.blitBGRA(px, sw, sh, sx, sy, sw2, sh2, dx, dy, dw, dh);
    }

private:
    Canvas& inner_;
};

// Draws nothing: painting is timed for its own work.
class nullCanvas : public Canvas {
public:
    long calls = 0;
    void fillRect(int, int, int, int, uint32_t) override { ++calls; }
    void roundRect(int, int, int, int, int, uint32_t) override { ++calls; }
    void circle(int, int, int, uint32_t) override { ++calls; }
    void text(const std::string&, int, int, int, int, fontID, uint32_t, uint32_t) override { ++calls; }
    textSize measure(const std::string&, fontID, int) override { return {}; }
    void blitBGRA(const uint8_t*, int, int, int, int, int, int, int, int, int, int) override { ++calls; }
};

inline void showRoom(const std::vector<Chat>& chats) {
    allChats = chats;
    curRoom = "";
    showRoomItems();
}

// The transcript window of both benchmarks, seen by the user me at 96 dpi;
// canvas measures its text.
inline constexpr int windowW = 640, windowH = 700;
inline void setUpTranscript(Canvas& canvas) {
    {
        std::lock_guard lk(cfgMu);
        cfg.ID = me;
    }
    dpi = 96;
    chatWin.clientSize = [](int& w, int& h) {
        w = windowW;
        h = windowH;
        return true;
    };
    chatWin.measurePass = [&canvas](const std::function<void(Canvas&)>& pass) { pass(canvas); };
}

// Lays out and paints a 6000-entry room: canvas measures, painter is painted
// on; measurer names the measuring for the report.
inline void runChatBench(Canvas& canvas, Canvas& painter, const char* measurer) {
    const int W = windowW, H = windowH;
    setUpTranscript(canvas);

    const std::vector<Chat> room = familyRoom(6000);
    std::printf("transcript of %zu entries, %d x %d pixels, text measured by %s (ratio = ours / reference)\n",
                room.size(), W, H, measurer);

    // 1. Full relayout against its own measure calls alone.
    showRoom(room);
    noteMeasures noter(canvas);
    {
        dayLabeler days;
        days.setNow(static_cast<int64_t>(std::time(nullptr)));
        std::vector<chatItem> copy = items;
        for (chatItem& it : copy) it.memo = {};
        layoutItems(copy, W, noter, days, me);
    }
    auto fullRun = [&] {
        dropMeasures();
        return seconds(relayoutChat);
    };
    paired p1 = pairedRuns(fullRun, [&] {
        return seconds([&] {
            for (const auto& c : noter.noted) canvas.measure(c.s, c.f, c.w);
        });
    });
    std::printf("%-40s %8.3f ms   %zu measure calls alone %8.3f ms   ratio %.3fx (goal <= 1.1x)\n",
                "relayoutChat, nothing measured yet", p1.ours * 1e3, noter.noted.size(), p1.ref * 1e3, p1.ratio);

    // 2. One arrival in the 6000-entry room: append and relayout, against
    // the full relayout of the same room.
    std::vector<Chat> first(room.begin(), room.end() - 1);
    showRoom(first);
    const Chat last = room.back();
    paired p2 = pairedRuns(
        [&] {
            double t = seconds([&] { addItem(last); });
            items.pop_back();
            return t;
        },
        fullRun);
    std::printf("%-40s %8.3f ms   full relayout %8.3f ms               ratio %.2f %% (goal <= 5 %%)\n",
                "relayout after one arrival", p2.ours * 1e3, p2.ref * 1e3, 100 * p2.ratio);
    std::printf("    %.0f entries/ms for a full relayout, %.0f entries/ms after an arrival\n",
                room.size() / (p2.ref * 1e3), room.size() / (p2.ours * 1e3));

    // 3. Painting a full window: 6000 entries in the room against 60, each
    // room kept in its own list and swapped in for its run.
    auto prepared = [&](size_t n) {
        showRoom(std::vector<Chat>(room.end() - static_cast<std::ptrdiff_t>(n), room.end()));
        scrollToEnd();
        return std::make_pair(items, scrollY);
    };
    auto many = prepared(6000), few = prepared(60);
    auto paintRun = [&](std::pair<std::vector<chatItem>, int>& shown) {
        items.swap(shown.first);
        scrollY = shown.second;
        double t = seconds([&] {
                       for (int i = 0; i < 200; ++i) paintChat(painter, W, H);
                   }) /
                   200;
        items.swap(shown.first);
        return t;
    };
    paired p3 = pairedRuns([&] { return paintRun(many); }, [&] { return paintRun(few); });
    std::printf("%-40s %8.4f ms   with 60 entries %8.4f ms             ratio %.3fx (goal <= 1.2x)\n",
                "paintChat, 6000 entries", p3.ours * 1e3, p3.ref * 1e3, p3.ratio);
}

// Scrolls through the whole 6000-entry transcript, one window at a time,
// painting every entry: its 300 images as ready thumbnails of their boxes'
// size (blitted) against the same transcript with plain boxes. canvas
// measures, painter is painted on; rounds: pairs of runs, the fastest of
// each side kept (a native run takes a millisecond, a GDI one half a second).
inline void runThumbBench(Canvas& canvas, Canvas& painter, int rounds) {
    const int W = windowW, H = windowH;
    setUpTranscript(canvas);
    showRoom(familyRoom(6000));
    int images = 0;
    for (const chatItem& it : items) {
        if (it.c.Img.empty()) continue;
        ++images;
        auto t = std::make_shared<thumb>();
        t->w = it.iw, t->h = it.ih, t->state = thumb::ready;
        t->pix.assign(size_t(t->w) * size_t(t->h) * 4, 128);
        std::lock_guard lk(thumbMu);
        thumbs[it.c.Img] = {t, it.iw, it.ih};
    }
    auto paintAll = [&] {
        return seconds([&] {
            for (int y = 0; y < contentH; y += H) {
                scrollY = y;
                paintChat(painter, W, H);
            }
        });
    };
    paired t = pairedRuns(
        [&] {
            chatWin.paintThumb = paintThumb;
            return paintAll();
        },
        [&] {
            chatWin.paintThumb = nullptr;
            return paintAll();
        },
        rounds);
    chatWin.paintThumb = nullptr;
    std::printf(
        "painting all %zu entries, %d ready thumbnails %8.2f ms   plain boxes %8.2f ms   ratio %.3fx "
        "(goal <= 1.1x: %s)\n",
        items.size(), images, t.ours * 1e3, t.ref * 1e3, t.ratio, t.ratio <= 1.1 ? "met" : "NOT met");
}

}  // namespace vorlek::bench
