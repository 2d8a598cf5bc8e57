// Pictures through the real session and vorlek-home over TLS on loopback.
// The test thread plays the UI thread; the client's transcript paints onto a
// recording canvas. A second member speaks the protocol directly: it sends a
// picture, and fetches the one the client sends.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "client/app.h"
#include "client/chatview.h"
#include "client/config.h"
#include "client/imagedecode.h"
#include "client/imagesend.h"
#include "client/net.h"
#include "client/thumbs.h"
#include "client/uiqueue.h"
#include "client/waiting.h"
#include "proto/catalog.h"
#include "proto/frame.h"
#include "tests/support/home_server.h"
#include "tests/support/recording_canvas.h"
#include "tests/support/ui_pump.h"
#include "tests/unit/app/fake_shell.h"
#include "tests/unit/core/testprotector.h"

namespace vorlek::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::pumpUntil;

constexpr auto patience = 30s;

// The other member: joins with an invitation code, sends and reads frames.
struct member {
    std::unique_ptr<Stream> s;
    std::string key;

    bool join(const std::string& addr, const std::string& invite) {
        auto [st, err] = dialLAN(addr);
        if (!st) return false;
        s = std::move(st);
        Msg hello;
        hello.T = kinds::hello;
        hello.Proto = protoVersion;
        hello.ID = "b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1";
        hello.Invite = invite;
        hello.Nick = "Mamie";
        send(hello);
        Bytes body;
        return next(body).T == "welcome";
    }
    void send(const Msg& m, const Bytes& body = {}) { EXPECT_FALSE(Write(*s, m, body)); }
    Msg next(Bytes& body) {
        Msg m;
        s->setReadDeadline(Clock::now() + patience);
        if (Error e = Read(*s, m, body)) ADD_FAILURE() << "read: " << e.text;
        return m;
    }
    // The next message of kind t, with its body.
    Msg expect(std::string_view t, Bytes& body) {
        for (auto until = Clock::now() + patience; Clock::now() < until;) {
            Msg m = next(body);
            if (m.T.empty() || m.T == t) return m;
        }
        return {};
    }
};

picture flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    picture p{w, h, {}};
    for (int i = 0; i < w * h; i++) p.rgba.insert(p.rgba.end(), {r, g, b, 255});
    return p;
}

TEST(PicturesAgainstHome, SentReceivedFetchedOnceCachedAndShownAfterRestart) {
    test::HomeServer home;
    ASSERT_TRUE(home.start()) << home.log();
    unsetenv("VORLEK_SERVER");
    serverAddr = home.addr;
    relayURL.clear();
    certPin = home.pin;
    setenv("LOCALAPPDATA", home.root.c_str(), 1);
    fs::create_directories(fs::path(home.root) / "Vorlek");
    test::fakeProtector prot;
    setKeyProtector(&prot);
    {
        std::lock_guard lk(cfgMu);
        cfg = config{};
        cfg.ID = "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0";
        cfg.Nick = "Moi";
    }
    resetAppState();
    setPendingInvite(home.invite);
    fakeShell ui;
    ui.install();
    installAppHandlers();

    // The transcript on a recording canvas; the image cache installed.
    test::RecordingCanvas cv;
    int repaints = 0;
    chatWin = {};
    chatWin.clientSize = [](int& w, int& h) {
        w = 600;
        h = 800;
        return true;
    };
    chatWin.measurePass = [&](const std::function<void(Canvas&)>& pass) { pass(cv); };
    chatWin.repaint = [&] { ++repaints; };
    installChatHooks();
    installThumbs();
    std::atomic<int> answers{0};
    handlers.gotImage = [&](const Msg& m, Bytes body) {
        ++answers;
        gotImage(m, std::move(body));
    };

    std::atomic<bool> stop{false};
    std::thread net([&] {
        while (!stop) {
            Clock::duration backoff = 1s;
            session1(backoff);
            if (!stop) std::this_thread::sleep_for(200ms);
        }
    });
    ASSERT_TRUE(pumpUntil([] { return online; }));

    // An invitation for the other member.
    Msg inv;
    inv.T = kinds::invite;
    ASSERT_TRUE(sendMsg(inv));
    ASSERT_TRUE(pumpUntil([&] { return !ui.inputs.empty() && ui.inputs.back().title == "Invitation créée"; }));
    member b;
    ASSERT_TRUE(b.join(home.addr, ui.inputs.back().initial));

    // Mamie sends a 300 x 200 green PNG to the common room.
    Msg img;
    img.T = kinds::image;
    b.send(img, encodePNG(flat(300, 200, 0, 200, 0)));
    auto imageChat = [] {
        for (const Chat& c : allChats)
            if (c.Kind == "image" && c.FromID != "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0") return c;
        return Chat{};
    };
    ASSERT_TRUE(pumpUntil([&] { return !imageChat().Img.empty(); }));
    const std::string id = imageChat().Img;
    EXPECT_EQ(imageChat().ImgW, 300);

    // Painting it again and again fetches it once and then shows it.
    auto shownThumb = [&] {
        cv.calls.clear();
        paintChat(cv, 600, 800);
        for (const auto& c : cv.calls)
            if (c.rfind("BLIT 300x200", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(shownThumb));
    EXPECT_EQ(answers, 1);
    const std::string path = findImage(id);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).extension(), ".png");
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(cacheDir()));
    {
        std::lock_guard lk(thumbMu);
        const thumb& t = *thumbs.at(id).t;
        EXPECT_EQ((std::vector<uint8_t>(t.pix.begin(), t.pix.begin() + 4)),
                  (std::vector<uint8_t>{0, 200, 0, 255}));
    }

    // A restart: the memory is empty, the file answers; no request.
    resetThumbs();
    ASSERT_TRUE(pumpUntil(shownThumb));
    std::this_thread::sleep_for(300ms);
    drainUI();
    EXPECT_EQ(answers, 1);

    // The client pastes a picture: Mamie gets the chat and fetches the file.
    setPictureTaskStarter(nullptr);
    sendImageTo("", flat(40, 30, 10, 20, 250));
    // It waits until the worker has encoded it, the UI thread has sent it and
    // its echo has come back.
    ASSERT_TRUE(pumpUntil([] { return waitingCount() == 0; }));
    EXPECT_EQ(ui.count("notice"), 0u);  // queued: no "L'image n'a pas pu partir."
    Bytes none;
    Msg ch = b.expect(kinds::chat, none);
    auto fromClient = [](const Msg& m) {
        return m.Chat && m.Chat->Kind == "image" && m.Chat->FromID == "a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0";
    };
    while (!ch.T.empty() && !fromClient(ch)) ch = b.expect(kinds::chat, none);
    ASSERT_TRUE(fromClient(ch));
    Msg get;
    get.T = kinds::getImg;
    get.Img = ch.Chat->Img;
    b.send(get);
    Bytes file;
    Msg ans = b.expect(kinds::img, file);
    EXPECT_EQ(ans.Code, "");
    auto d = decodeImage(file.data(), file.size());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->w, 40);
    EXPECT_EQ((std::vector<uint8_t>(d->rgba.begin(), d->rgba.begin() + 4)),
              (std::vector<uint8_t>{10, 20, 250, 255}));

    // An image the server does not have shows as gone.
    Chat missing = imageChat();
    missing.Img = "nothing-here";
    missing.Seq = 999999;
    allChats.push_back(missing);
    showRoomItems();
    auto goneShown = [&] {
        cv.calls.clear();
        paintChat(cv, 600, 800);
        for (const auto& c : cv.calls)
            if (c.find("'Image effacée du serveur'") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(pumpUntil(goneShown));

    stop = true;
    b.s->close();
    home.stop();
    net.join();
    chatWin = {};
    handlers.gotImage = nullptr;
    ui.uninstall();
}

}  // namespace
}  // namespace vorlek::testing
