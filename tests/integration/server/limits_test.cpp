// vorlek-home's limits against strangers and floods: what a connection may
// send before "welcome", how many are served at once.
#include <cstdio>
#include <fstream>
#include <png.h>

#include <atomic>

#include <set>

#include "home_fixture.h"
#include "tests/support/hostile_peers.h"
#include "proto/json.h"
#include "server/history.h"

namespace vorlek::hometest {
namespace {

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Room for the administrator and five more; three of them without hello.
class CappedHome : public Home {
protected:
    void SetUp() override { startWith({{"VORLEK_HOME_MAX_CONNS", "6"}, {"VORLEK_HOME_MAX_ANON", "3"}}); }
    // A TLS session that never says hello; null when the server refused it.
    std::unique_ptr<Stream> silent() {
        auto [tcp, err] = dialTCP(h.addr, 5s);
        if (err) return nullptr;
        auto [tls, terr] = tlsClient(std::move(tcp), pinned(h.pin));
        return terr ? nullptr : std::move(tls);
    }
    // Whether the server refuses a new connection at once.
    bool refusedAtOnce() {
        auto t0 = Clock::now();
        bool refused = silent() == nullptr;
        EXPECT_LT(Clock::now() - t0, 2s);
        return refused;
    }
};

TEST_F(CappedHome, BeforeWelcomeOnlyASmallHelloIsRead) {
    struct Case {
        const char* name;
        Bytes raw;
    };
    // Headers alone: the server must not wait for what they announce.
    std::vector<Case> cases = {{"JSON of 8 KiB + 1", frameBytes(8193, 0, "")},
                               {"JSON of 4 MiB", frameBytes(4194304, 0, "")},
                               {"a body", frameBytes(100, 1, "")},
                               {"a body of 48 MiB", frameBytes(10, 50331648, "")}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cl = Client::dial(h.addr, h.pin);
        ASSERT_TRUE(cl);
        ASSERT_FALSE(cl->writeRaw(c.raw));
        auto t0 = Clock::now();
        auto last = cl->untilClosed(5s);
        EXPECT_LT(Clock::now() - t0, 3s);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->T, "fatal");
        EXPECT_EQ(last->Code, "proto");
    }
    // A hello of exactly 8 KiB is read (its silly host name is dropped).
    Msg hello = helloMsg(admin.id, admin.key);
    hello.Host = "h";
    hello.Host = std::string(8192 - (toJson(hello).size() - 1), 'h');
    ASSERT_EQ(toJson(hello).size(), 8192u);
    auto cl = Client::dial(h.addr, h.pin);
    auto w = greet(*cl, hello);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->T, "welcome");
}

TEST_F(CappedHome, ANewcomerEndsTheOldestConnectionWithoutHello) {
    // Mamie is in; three strangers fill the room for connections without hello.
    std::vector<std::unique_ptr<Stream>> strangers;
    for (int i = 0; i < 3; ++i) {
        strangers.push_back(silent());
        ASSERT_TRUE(strangers.back()) << i;
    }
    // A fourth is let in, and the oldest stranger is let go at once.
    auto fourth = silent();
    ASSERT_TRUE(fourth);
    uint8_t b;
    size_t got = 0;
    strangers[0]->setReadDeadline(deadlineIn(2s));
    Error e = strangers[0]->read(&b, 1, got);
    EXPECT_TRUE(e && e.kind != ErrKind::timeout) << e.text;
    strangers[1]->setReadDeadline(deadlineIn(200ms));
    EXPECT_EQ(strangers[1]->read(&b, 1, got).kind, ErrKind::timeout);
    strangers.clear();
    fourth.reset();
    // Six welcomed members fill the whole server: a seventh is refused.
    bool room = false;
    for (int i = 0; i < 50 && !room; ++i) {
        room = silent() != nullptr;
        std::this_thread::sleep_for(200ms);  // and the probe's own place is freed
    }
    ASSERT_TRUE(room);
    std::vector<Member> family;
    for (int i = 0; i < 5; ++i) {
        family.push_back(member("Membre" + std::to_string(i)));
        ASSERT_TRUE(family.back().c) << i;
    }
    EXPECT_TRUE(refusedAtOnce());
    for (auto& m : family) {
        m->sendKind("ping");
        EXPECT_TRUE(m->wait("pong"));
    }
}

// An outsider at another address keeps 300 connections open without a word,
// reopening each one the server drops; a member still gets in at once.
TEST_F(Home, IdleStrangersNeverLockTheFamilyOut) {
    std::atomic<bool> stop{false};
    std::atomic<long> opened{0};
    const auto port = static_cast<uint16_t>(std::stoi(h.addr.substr(h.addr.rfind(':') + 1)));
    std::thread outsider([&] { test::holdIdleConnections(port, 300, stop, opened, 20s); });
    while (opened < 300) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        auto w = connect(h, admin);
        EXPECT_TRUE(w && w->T == "welcome") << i;
        EXPECT_LT(Clock::now() - t0, 2s) << i;
        std::this_thread::sleep_for(300ms);
    }
    stop = true;
    outsider.join();
    EXPECT_GT(opened.load(), 300) << "the server never dropped one of the outsider's connections";
}

// One member floods the common room with the largest texts he may post, as
// fast as he can; ten others have written a few hundred ordinary messages.
TEST_F(Home, OneMembersFloodLeavesTheOthersHistory) {
    Member tonton = member("Tonton");
    std::vector<Member> family;
    for (int i = 0; i < 9; ++i) family.push_back(member("Membre" + std::to_string(i)));
    family.push_back(std::move(admin));
    std::set<int64_t> ordinary;
    for (auto& m : family)
        for (int i = 0; i < 29; ++i) m->send(say("bonjour " + std::to_string(i)));
    for (auto& m : family)
        for (int i = 0; i < 29; ++i) {
            auto c = m->wait("chat");
            ASSERT_TRUE(c && c->Chat);
            if (c->Chat->FromID == m.id) ordinary.insert(c->Chat->Seq);
            else --i;
        }
    ASSERT_EQ(ordinary.size(), 290u);

    // Thirty of the largest at once: past his pace, the rest wait for it.
    const std::string worst(65536 / 6 - 1, '<');
    for (int i = 0; i < 30; ++i) tonton->send(say(worst));
    int stored = 0;
    while (tonton->gets("chat", 1500ms)) {
        auto m = tonton->wait("chat");
        if (m && m->Chat && m->Chat->FromID == tonton.id) ++stored;
        if (stored == 30) break;
    }
    EXPECT_GE(stored, 15);
    EXPECT_LT(stored, 30);
    auto w = connect(h, family.front());
    ASSERT_TRUE(w);
    for (auto& c : w->Chats) ordinary.erase(c.Seq);
    EXPECT_TRUE(ordinary.empty()) << ordinary.size() << " ordinary entries pushed out by " << stored
                                  << " of Tonton's";
}

// A welcome is built while others keep posting: what they post meanwhile
// comes after it, once, and nothing falls between the two.
TEST_F(Home, PostsDuringAWelcomeAreNeitherLostNorRepeated) {
    Member tonton = member("Tonton");
    Member carole = member("Carole");
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Bytes burst;
        const int n = 500;
        for (int i = 0; i < n; ++i) {
            appendFrame(burst, toJson(say("r" + std::to_string(round) + " " + std::to_string(i))));
        }
        ASSERT_FALSE(carole->writeRaw(burst));
        auto w = connect(h, tonton);
        ASSERT_TRUE(w);
        std::set<int64_t> posted, seen;
        for (int i = 0; i < n; ++i) {
            auto c = carole->wait("chat");
            ASSERT_TRUE(c && c->Chat);
            posted.insert(c->Chat->Seq);
        }
        int64_t newest = 0;
        for (auto& c : w->Chats) {
            seen.insert(c.Seq);
            newest = std::max(newest, c.Seq);
        }
        const std::string last = "r" + std::to_string(round) + " " + std::to_string(n - 1);
        while (!std::includes(seen.begin(), seen.end(), posted.begin(), posted.end())) {
            auto c = tonton->wait("chat", nullptr, 10s);
            ASSERT_TRUE(c && c->Chat) << seen.size();
            EXPECT_GT(c->Chat->Seq, newest) << "sent twice or out of order";
            newest = c->Chat->Seq;
            seen.insert(c->Chat->Seq);
        }
        EXPECT_FALSE(tonton->gets("chat", 100ms));
    }
}

// Texts of "<" sent as themselves (not escaped): each costs six times its
// bytes; past the pace they wait, they are not refused.
TEST_F(Home, UnescapedTextsPastThePaceWait) {
    Member tonton = member("Tonton");
    Bytes burst;
    const int n = 20;
    for (int i = 0; i < n; ++i) {
        const std::string js = "{\"t\":\"say\",\"text\":\"" + std::to_string(i) + std::string(10000, '<') + "\"}";
        appendFrame(burst, js);
    }
    ASSERT_FALSE(tonton->writeRaw(burst));
    for (int i = 0; i < n; ++i) {
        auto c = tonton->next(nullptr, 60s);
        ASSERT_TRUE(c);
        while (c && c->T == "users") c = tonton->next(nullptr, 60s);
        ASSERT_TRUE(c);
        ASSERT_EQ(c->T, "chat") << c->Text;
        EXPECT_EQ(c->Chat->Text.rfind(std::to_string(i), 0), 0u);
    }
}

Bytes grayPng(int w, int hgt) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(hgt), 0x40);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(hgt);
    img.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
    out.resize(size);
    return out;
}

uint32_t crc32Of(const uint8_t* p, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

// png with a private chunk of `size` bytes (a valid one) just before IEND.
Bytes withPrivateChunk(const Bytes& png, size_t size) {
    Bytes chunk = {
        uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 'p', 'r', 'I', 'v'};
    chunk.resize(8 + size, 0x5a);
    const uint32_t crc = crc32Of(chunk.data() + 4, chunk.size() - 4);
    chunk.insert(chunk.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    Bytes out(png.begin(), png.end() - 12);
    return out + chunk + Bytes(png.end() - 12, png.end());
}

// jpeg with `count` APP15 segments of 64 KiB after its start marker.
Bytes withApp15(const Bytes& jpeg, int count) {
    Bytes out = {0xff, 0xd8};
    for (int i = 0; i < count; ++i) {
        out.insert(out.end(), {0xff, 0xef, 0xff, 0xff});
        out.resize(out.size() + 0xfffd, 0x5a);
    }
    return out + Bytes(jpeg.begin() + 2, jpeg.end());
}

TEST_F(Home, PicturesAreStoredOnlyWholeAndWithinBounds) {
    Member tonton = member("Tonton");
    const Bytes jpeg = jpegOf(64, 64, 1, true), png = grayPng(16, 16);
    // The scan data cut short, the end marker put back: the decoder only warns.
    const Bytes cut = Bytes(jpeg.begin(), jpeg.end() - 600) + Bytes{0xff, 0xd9};
    struct Case {
        const char* name;
        Bytes body;
        bool ok;
    };
    std::vector<Case> cases = {
        {"jpeg", jpeg, true},
        {"png", png, true},
        {"an 8K screenshot", jpegOf(7680, 4320, 1), true},
        {"jpeg followed by 40 MiB of zeros", jpeg + Bytes(40 << 20, 0), false},
        {"png followed by more bytes", png + Bytes{'f', 'i', 'n'}, false},
        {"jpeg with missing data", cut, false},
        {"just over 40 megapixels", jpegOf(8000, 5001, 1), false},
        {"progressive, 40 megapixels", jpegOf(8000, 5000, 3, false, true), true},
        {"png with an 8 MiB private chunk", withPrivateChunk(png, 8 << 20), false},
        {"jpeg with 1 MiB of APP15 segments", withApp15(jpeg, 16), false},
        {"jpeg in 64 scans", test::jpegInScans(256, 256, 64), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tonton->send(msg("image"), c.body);
        auto ans = tonton->wait(c.ok ? "chat" : "error");
        ASSERT_TRUE(ans);
        if (c.ok) {
            Msg get = msg("get_img");
            get.Img = ans->Chat->Img;
            tonton->send(get);
            Bytes got;
            ASSERT_TRUE(tonton->wait("img", &got));
            EXPECT_EQ(got, c.body);
        } else {
            EXPECT_EQ(ans->Text.rfind("Image refusée", 0), 0u) << ans->Text;
        }
    }
    EXPECT_FALSE(tonton->gets("chat", 300ms));
}

// The server's peak memory so far, in bytes.
int64_t peakBytes(pid_t pid) { return procBytes(pid, "VmHWM:"); }

// Tonton posts a 40-megapixel progressive picture, reconnects at once and
// posts it again, while Carole posts hers: checks run one
// at a time, stop with the connection that asked, and hold about what the
// picture's coefficients need.
// In the sanitized build the server's freed blocks wait in AddressSanitizer's
// quarantine and would count in its peak as if still held; the setting is
// ignored by the plain build.
class MeasuredHome : public Home {
protected:
    void SetUp() override { startWith({{"ASAN_OPTIONS", "quarantine_size_mb=0"}}); }
};

TEST_F(MeasuredHome, PictureChecksRunFewAtATimeAndStopWithTheirSender) {
    const Bytes big = jpegOf(8000, 5000, 3, false, true);
    Member tonton = member("Tonton");
    Member carole = member("Carole");
    const int64_t before = peakBytes(h.pid());
    ASSERT_GT(before, 0);
    carole->send(msg("image"), big);
    tonton->send(msg("image"), big);
    ASSERT_TRUE(connect(h, tonton));
    const auto t0 = Clock::now();
    tonton->send(msg("image"), big);
    int mine = 0;
    for (int i = 0; i < 2; ++i) {
        auto c = tonton->wait("chat", nullptr, 120s);
        ASSERT_TRUE(c && c->Chat);
        mine += c->Chat->FromID == tonton.id;
    }
    EXPECT_EQ(mine, 1);
    std::cout << "[ figures  ] two 40-megapixel checks in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() << " ms\n";
    const int64_t pixels = 8000 * 5000;
    EXPECT_LT(peakBytes(h.pid()) - before, 2 * pixels * 3) << "MB: " << (peakBytes(h.pid()) - before) / 1000000;
}

class QuotaHome : public Home {
protected:
    void SetUp() override { startWith({{"VORLEK_HOME_IMAGE_QUOTA", "204800"}}); }
};

TEST_F(QuotaHome, EachMemberKeepsPicturesUpToTheQuota) {
    Member tonton = member("Tonton");
    Member cousine = member("Cousine");
    const Bytes picture = jpegOf(300, 300, 1, true);
    ASSERT_GT(picture.size(), 204800u / 3);
    ASSERT_LT(picture.size(), 204800u / 2);
    for (int i = 0; i < 2; ++i) {
        tonton->send(msg("image"), picture);
        ASSERT_TRUE(tonton->wait("chat"));
    }
    tonton->send(msg("image"), picture);
    auto no = tonton->wait("error");
    ASSERT_TRUE(no);
    EXPECT_NE(no->Text.find("200 Ko par personne"), std::string::npos) << no->Text;
    EXPECT_FALSE(tonton->gets("chat", 300ms));
    // Someone else's place is untouched.
    cousine->send(msg("image"), picture);
    std::optional<Msg> ok;
    do ok = cousine->wait("chat");
    while (ok && ok->Chat && ok->Chat->FromID != cousine.id);
    ASSERT_TRUE(ok && ok->Chat);
}

TEST_F(Home, InvitationGuessesAreSlowedPerAddress) {
    const std::string good = newCode();
    std::vector<std::string> codes;
    for (int i = 0; i < 10; ++i) {
        auto cl = Client::dial(h.addr, h.pin);
        auto r = greet(*cl, helloMsg(randomId(), {}, "ZZZZZZZ" + std::to_string(i % 10)));
        ASSERT_TRUE(r);
        codes.push_back(r->Code);
    }
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "invite_bad"), 10);
    // Now even the right code has to wait, with a word that says so.
    auto cl = Client::dial(h.addr, h.pin);
    auto r = greet(*cl, helloMsg(randomId(), {}, good));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Code, "wait");
    EXPECT_FALSE(r->Text.empty());
    // Members already in are not affected.
    admin->send(say("toujours là"));
    EXPECT_TRUE(admin->wait("chat"));
}

// The choice of a history from candidates (entry costs are text + overhead).
TEST(HistoryPick, SharesTheRoomFairlyBetweenAuthors) {
    using namespace vorlek::home;
    auto author = [](const std::string& name, int n, int64_t size, int64_t firstSeq, int step) {
        AuthorEntries a{name, {}};
        for (int i = 0; i < n; ++i) a.entries.push_back({firstSeq - i * step, size});  // newest first
        return a;
    };
    const size_t budget = 3 << 20;
    const int64_t big = 65536, small = 100;
    struct Case {
        const char* name;
        std::vector<AuthorEntries> authors;
        std::map<std::string, size_t> want;  // entries taken per author
    };
    std::vector<Case> cases = {
        {"all fits",
         {author("a", 300, small, 1000, 2), author("b", 300, small, 999, 2)},
         {{"a", 300}, {"b", 300}}},
        {"one author, by count", {author("a", 6000, small, 6000, 1)}, {{"a", 5000}}},
        {"a flood of large texts",
         {author("flood", 100, big, 100000, 1), author("a", 300, small, 1000, 2), author("b", 300, small, 999, 2)},
         {{"flood", (budget - 600 * (small + entryOverhead)) / (big + entryOverhead)}, {"a", 300}, {"b", 300}}},
        {"a flood of small texts",
         {author("flood", 5000, small, 100000, 1), author("a", 200, small, 1000, 2),
          author("b", 200, small, 999, 2)},
         {{"flood", 4600}, {"a", 200}, {"b", 200}}},
        {"two floods share what is left",
         {author("f1", 100, big, 100000, 2), author("f2", 100, big, 99999, 2), author("a", 10, small, 10, 1)},
         {{"f1", 23}, {"f2", 23}, {"a", 10}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seqs = pickHistory(c.authors, historyLimit, budget);
        EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
        std::set<int64_t> picked(seqs.begin(), seqs.end());
        EXPECT_EQ(picked.size(), seqs.size());
        for (auto& a : c.authors) {
            size_t n = 0;
            for (size_t i = 0; i < a.entries.size(); ++i) {
                bool in = picked.count(a.entries[i].seq) > 0;
                if (in) {
                    EXPECT_EQ(i, n) << a.author << ": not its newest entries";
                }
                n += in;
            }
            EXPECT_EQ(n, c.want[a.author]) << a.author;
        }
    }
}

}  // namespace
}  // namespace vorlek::hometest
