// What one member makes the server read and hold: every frame is charged by
// its size before it is read, and answers a member does not take are not
// piled up in the server.
#include <atomic>
#include <iostream>

#include "home_fixture.h"
#include "proto/json.h"

namespace vorlek::hometest {
namespace {

// Freed blocks wait in AddressSanitizer's quarantine and would count in the
// server's memory as if still held; the setting is ignored by the plain build.
class PacedHome : public Home {
protected:
    void SetUp() override { startWith({{"ASAN_OPTIONS", "quarantine_size_mb=0"}}); }
};

// Tonton sends padded pings as fast as his link takes them: after the burst
// the server reads his frames at the pace only, while Mamie's messages go
// through at once. Without the pace every ping would be answered in a
// moment (they were: 60 pings of 4 MiB in 11.6 s).
TEST_F(PacedHome, PaddedFramesArePacedBeforeTheyAreRead) {
    struct Case {
        const char* what;
        size_t padding;  // JSON
        size_t body;
        int sent;
        std::chrono::seconds window;
        int mostAnswered;  // the burst, plus the pace over the window, plus one
    };
    const std::vector<Case> cases = {
        // 4 MiB of JSON at once, then 256 KiB/s: 4 + 1.
        {"1 MiB of JSON each", 1 << 20, 0, 40, 4s, 6},
        // 64 MiB at once, then 8 MiB/s: 4 + 2.
        {"16 MiB of body each", 0, 16 << 20, 24, 4s, 7},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Member tonton = member(std::string("Tonton") + (c.body ? "B" : "J"));
        Msg ping = msg("ping");
        ping.Text = std::string(c.padding, 'x');
        const Bytes body(c.body, 0x55);
        std::thread writer([&] {
            tonton->stream().setWriteDeadline(deadlineIn(60s));
            for (int i = 0; i < c.sent; ++i)
                if (Write(tonton->stream(), ping, body)) break;
        });
        const auto until = Clock::now() + c.window;
        int pongs = 0;
        for (;;) {
            Msg m;
            Bytes b;
            tonton->stream().setReadDeadline(until);
            if (Read(tonton->stream(), m, b)) break;
            pongs += m.T == "pong";
        }
        // Meanwhile the others are not held up.
        const auto t0 = Clock::now();
        admin->send(say("toujours là"));
        ASSERT_TRUE(admin->wait("chat"));
        EXPECT_LT(Clock::now() - t0, 1s);
        EXPECT_GE(pongs, 1);
        EXPECT_LE(pongs, c.mostAnswered);
        tonton->stream().close();
        writer.join();
    }
}

// Tonton asks for a picture sixty times and for two others, and reads
// nothing: the server holds that picture once, for all his requests, and
// stops reading him until he takes what waits; then he gets every answer,
// intact. (Each request used to copy the picture into his queue: 404 MB for
// ten of 45 MB.)
TEST_F(PacedHome, PicturesAskedForAndNotReadAreHeldOnce) {
    Member tonton = member("Tonton");
    std::vector<Bytes> pics;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        pics.push_back(jpegOf(1600, 1200 + i, 3, true));
        admin->send(msg("image"), pics.back());
        auto c = admin->wait("chat", nullptr, 120s);
        ASSERT_TRUE(c && c->Chat && !c->Chat->Img.empty());
        ids.push_back(c->Chat->Img);
    }
    ASSERT_GT(pics[0].size(), size_t(1) << 20);
    const int64_t before = procBytes(h.pid(), "VmRSS:");
    Bytes burst;
    std::vector<std::string> asked;
    for (int i = 0; i < 62; ++i) {
        Msg get = msg("get_img");
        get.Img = ids[i < 60 ? 0 : i - 59];
        asked.push_back(get.Img);
        appendFrame(burst, toJson(get));
    }
    ASSERT_FALSE(tonton->writeRaw(burst));
    // Time enough for the server to read all of it, if it would.
    std::this_thread::sleep_for(5s);
    const int64_t held = procBytes(h.pid(), "VmRSS:") - before;
    std::cout << "[ figures  ] 62 pictures of " << pics[0].size() / 1000 << " kB asked for and not read: server +"
              << held / 1000 << " kB\n";
    EXPECT_LT(held, int64_t(8) << 20);
    for (size_t i = 0; i < asked.size(); ++i) {
        Bytes b;
        auto img = tonton->wait("img", &b, 60s);
        ASSERT_TRUE(img) << i;
        EXPECT_EQ(img->Img, asked[i]);
        EXPECT_TRUE(b == pics[img->Img == ids[0] ? 0 : img->Img == ids[1] ? 1 : 2]) << i;
    }
}

}  // namespace
}  // namespace vorlek::hometest
