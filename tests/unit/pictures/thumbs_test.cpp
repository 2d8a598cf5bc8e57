// The image cache: cache names, the thumbnail states as painting, loading
// and the server's answers move them, the files on disk and how a damaged
// one heals, and the one worker that stores and decodes.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "client/imagedecode.h"
#include "client/picture.h"
#include "client/thumbs.h"
#include "client/uiqueue.h"
#include "tests/support/eventually.h"
#include "tests/support/hostile_pictures.h"
#include "tests/unit/chatview/chat_fixture.h"

namespace vorlek::testing {
namespace {

namespace fs = std::filesystem;

class ThumbTest : public ChatTest {
protected:
    std::vector<std::function<void()>> tasks;  // worker tasks, run when the test says

    void SetUp() override {
        ChatTest::SetUp();
        resetThumbs();
        installThumbs();
        chatWin.repaint = [this] { ++repaints; };
        setThumbTaskStarter([this](std::function<void()> t) { tasks.push_back(std::move(t)); });
        std::error_code ec;
        fs::remove_all(fsPath(cacheDir()), ec);
        fs::create_directories(fsPath(cacheDir()));
    }
    void TearDown() override {
        setThumbTaskStarter(nullptr);
        resetThumbs();
        handlers.gotImage = nullptr;
        ChatTest::TearDown();
    }

    // An image entry with its box at (20, 30) of 60 x 40.
    static chatItem entry(const std::string& id) {
        chatItem it;
        it.c.Img = id;
        it.c.ImgW = 60;
        it.c.ImgH = 40;
        it.ix = 20, it.iy = 30, it.iw = 60, it.ih = 40;
        return it;
    }
    std::vector<std::string> paint(const std::string& id) {
        cv.calls.clear();
        paintThumb(cv, entry(id), 100);
        return cv.calls;
    }
    void runTasks() {
        auto t = std::move(tasks);
        tasks.clear();
        for (auto& f : t) f();
    }
    static std::vector<std::string> placeholder(const std::string& text) {
        return {"FILL 20,130 60x40 #EAE2D3", "TEXT 20,130 60x40 small #858076 0x25 '" + text + "'"};
    }
    static std::vector<std::string> blit(int w, int h) {
        return {"BLIT " + std::to_string(w) + "x" + std::to_string(h) + " 0,0 " + std::to_string(w) + "x" +
                std::to_string(h) + " -> 20,130 60x40"};
    }
    static Bytes pngOf(int w, int h) {
        picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 200)};
        return encodePNG(p);
    }
    static std::shared_ptr<const thumb> cached(const std::string& id) {
        std::lock_guard lk(thumbMu);
        auto f = thumbs.find(id);
        return f == thumbs.end() ? nullptr : f->second.t;
    }
    static Msg img(const std::string& id, const std::string& code = "") {
        Msg m;
        m.T = "img";
        m.Img = id;
        m.Code = code;
        return m;
    }
    static size_t filesInCache() {
        size_t n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(fsPath(cacheDir()))) ++n;
        return n;
    }
    static Bytes readFile(const std::string& path) {
        std::ifstream in(fsPath(path), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void writeFile(const std::string& path, const Bytes& b) {
        std::ofstream(fsPath(path), std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    }
};

TEST_F(ThumbTest, PlainNames) {
    for (const char* ok : {"a1b2c3", "img.png", "CONSOLE", "COM10", "nul2", "x.y.z", "é"})
        EXPECT_TRUE(plainName(ok)) << ok;
    for (const char* bad :
         {"",        ".",   "..",   "a/b",      "a\\b", "c:x",    "../x",   "CON",   "con",   "NUL.txt",
          "aux.png", "PRN", "COM1", "com9.jpg", "LPT1", "lpt5.x", "CONIN$", "name.", "name ", "a\tb"})
        EXPECT_FALSE(plainName(bad)) << bad;
}

// Names that are not plain show as gone and touch no file: nothing is
// looked up, written, or asked for.
TEST_F(ThumbTest, UnsafeNamesTouchNoFile) {
    writeFile(fs::path(fsPath(cacheDir())).parent_path().string() + "/x.png", pngOf(2, 2));
    for (const char* bad : {"..", "../x", "a/b", "a\\b", "c:x", "CON", "nul.png", "x."}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(paint(bad), placeholder("Image effacée du serveur"));
        EXPECT_TRUE(tasks.empty());
        EXPECT_EQ(findImage(bad), "");
        gotImage(img(bad), pngOf(2, 2));
        EXPECT_EQ(cached(bad)->state, thumb::gone);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(filesInCache(), 0u);
}

TEST_F(ThumbTest, CachePathFollowsTheFirstFourBytes) {
    struct tc {
        Bytes data;
        const char* ext;
    } cases[] = {{{0x89, 'P', 'N', 'G', 0}, ".png"}, {{0x89, 'P', 'N', 'G'}, ".png"}, {{0x89, 'P', 'N'}, ".jpg"},
                 {{0xFF, 0xD8, 0xFF}, ".jpg"},       {{0x88, 'P', 'N', 'G'}, ".jpg"}, {{}, ".jpg"}};
    for (const tc& c : cases) {
        std::string want = (fs::path(fsPath(cacheDir())) / (std::string("abc") + c.ext)).string();
        EXPECT_EQ(fs::path(fsPath(imagePath("abc", c.data))), fs::path(want)) << c.ext;
    }
}

TEST_F(ThumbTest, OneRequestHoweverOftenPaintedThenTheAnswerIsShown) {
    for (int i = 0; i < 5; i++) EXPECT_EQ(paint("p1"), placeholder("Chargement…"));
    ASSERT_EQ(tasks.size(), 1u);
    runTasks();
    paint("p1");
    EXPECT_TRUE(tasks.empty());
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "get_img");
    EXPECT_EQ(out[0].Img, "p1");

    // The network thread only stores the answer, whole and under its own
    // name alone, and hands it over: nothing is decoded until the worker
    // runs, which scales it to the recorded box.
    gotImage(img("p1"), pngOf(120, 80));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(cached("p1")->state, thumb::loading);
    EXPECT_EQ(readFile(cacheDir() + "/p1.png"), pngOf(120, 80));
    EXPECT_EQ(filesInCache(), 1u);
    int before = repaints;
    runTasks();
    drainUI();
    EXPECT_GT(repaints, before);
    EXPECT_EQ(findImage("p1"), imagePath("p1", pngOf(1, 1)));
    auto t = cached("p1");
    ASSERT_EQ(t->state, thumb::ready);
    EXPECT_EQ(t->w, 60);
    EXPECT_EQ(t->h, 40);
    EXPECT_EQ(t->pix.size(), 60u * 40 * 4);
    EXPECT_EQ(paint("p1"), blit(60, 40));
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(ThumbTest, RefusedAnswersAndUndecodableDataAreGone) {
    struct tc {
        const char* name;
        Msg m;
        Bytes body;
    } cases[] = {{"code", img("g1", "gone"), pngOf(2, 2)},
                 {"empty body", img("g2"), {}},
                 {"not a picture", img("g3"), {'h', 'e', 'l', 'l', 'o'}}};
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        paint(c.m.Img);
        runTasks();  // the request
        gotImage(c.m, c.body);
        runTasks();
        EXPECT_EQ(paint(c.m.Img), placeholder("Image effacée du serveur"));
    }
    // The undecodable answer stays in the cache, named by its first bytes;
    // the next start decodes it, drops it and asks once more.
    EXPECT_TRUE(fs::exists(fsPath(cacheDir() + "/g3.jpg")));
    EXPECT_EQ(filesInCache(), 1u);
}

TEST_F(ThumbTest, RefusedRequestIsForgottenAndAskedAgainAtTheNextPaint) {
    setConnected(false);
    paint("r1");
    runTasks();
    EXPECT_NE(cached("r1"), nullptr);  // removed through the UI work queue, not by the task
    drainUI();
    EXPECT_EQ(cached("r1"), nullptr);
    EXPECT_EQ(paint("r1"), placeholder("Chargement…"));
    setConnected(true);
    ASSERT_EQ(tasks.size(), 1u);
    runTasks();
    ASSERT_EQ(sent().size(), 1u);
}

TEST_F(ThumbTest, CachedFileShowsWithoutARequestAfterARestart) {
    writeFile(cacheDir() + "/c1.png", pngOf(30, 20));
    writeFile(cacheDir() + "/c2.jpg", encodeJPEG(picture{8, 8, std::vector<uint8_t>(256, 90)}, 85));
    for (const char* id : {"c1", "c2"}) {
        paint(id);
        runTasks();
        EXPECT_EQ(paint(id), blit(60, 40)) << id;
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(ThumbTest, AnswerWithoutARecordedBoxUsesTheDefaultSize) {
    dpi = 144;
    gotImage(img("d1"), pngOf(1000, 600));
    runTasks();
    auto t = cached("d1");
    ASSERT_EQ(t->state, thumb::ready);
    EXPECT_EQ(t->w, 510);
    EXPECT_EQ(t->h, 345);
}

TEST_F(ThumbTest, RebuildForgetsOnlyLoadsInFlight) {
    gotImage(img("ok"), pngOf(4, 4));
    runTasks();
    paint("l1");
    paint("x/y");
    showRoomItems();  // the transcript rebuild calls forgetLoadingThumbs
    EXPECT_EQ(cached("l1"), nullptr);
    EXPECT_EQ(cached("x/y")->state, thumb::gone);
    EXPECT_EQ(cached("ok")->state, thumb::ready);
    paint("l1");
    EXPECT_EQ(tasks.size(), 2u);  // a new load after the rebuild
}

TEST_F(ThumbTest, PublishedThumbIsNeverChanged) {
    gotImage(img("s1"), pngOf(4, 4));
    runTasks();
    auto first = cached("s1");
    std::vector<uint8_t> pix = first->pix;
    gotImage(img("s1", "gone"), {});
    EXPECT_EQ(first->state, thumb::ready);
    EXPECT_EQ(first->pix, pix);
    EXPECT_EQ(cached("s1")->state, thumb::gone);
}

// A write cut short (a crash, a full disk) leaves a file that does not
// decode: it is deleted and asked for once more, the placeholder still
// loading; the answer then shows. Had the answer been cut too, it shows gone
// and nothing more is asked.
TEST_F(ThumbTest, DamagedCachedFileIsDeletedAndAskedForOnce) {
    const Bytes png = pngOf(120, 80), jpg = test::makeJPEG(
                                          120, 80, [](int x, int y) { return uint32_t(x << 16 | y << 8); }, false);
    struct tc {
        const char* id;
        const Bytes& whole;
        const char* ext;
    } cases[] = {{"h1", png, ".png"}, {"h2", jpg, ".jpg"}};
    for (const tc& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string file = cacheDir() + "/" + c.id + c.ext;
        writeFile(file, Bytes(c.whole.begin(), c.whole.begin() + long(c.whole.size() / 2)));
        paint(c.id);
        runTasks();
        EXPECT_FALSE(fs::exists(fsPath(file)));
        auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].T, "get_img");
        EXPECT_EQ(out[0].Img, c.id);
        EXPECT_EQ(paint(c.id), placeholder("Chargement…"));
        EXPECT_TRUE(tasks.empty());

        gotImage(img(c.id), c.whole);
        runTasks();
        EXPECT_EQ(paint(c.id), blit(60, 40));
        EXPECT_EQ(readFile(file), c.whole);
    }
    paint("h3");
    runTasks();
    sent();
    gotImage(img("h3"), Bytes(png.begin(), png.begin() + long(png.size() / 2)));
    runTasks();
    EXPECT_EQ(paint("h3"), placeholder("Image effacée du serveur"));
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(sent().empty());
}

// A picture too costly to decode is not damaged: it shows gone, its file is
// kept and nothing is asked, so that the next start tries it again.
TEST_F(ThumbTest, CostlyCachedFileIsKeptAndShowsGone) {
    const Bytes huge = test::pngClaiming(8000, 5001);
    writeFile(cacheDir() + "/k1.png", huge);
    paint("k1");
    runTasks();
    EXPECT_EQ(paint("k1"), placeholder("Image effacée du serveur"));
    EXPECT_EQ(readFile(cacheDir() + "/k1.png"), huge);
    EXPECT_TRUE(sent().empty());
}

// A cache folder that cannot be written: no file appears, not even a
// temporary, and the picture still shows for this run.
TEST_F(ThumbTest, FailedStoreLeavesNothingAndStillShows) {
    fs::remove_all(fsPath(cacheDir()));
    writeFile(cacheDir(), Bytes{'x'});  // a file where the folder should be
    gotImage(img("w1"), pngOf(8, 8));
    runTasks();
    EXPECT_EQ(cached("w1")->state, thumb::ready);
    EXPECT_TRUE(fs::is_regular_file(fsPath(cacheDir())));
    for (auto& e : fs::directory_iterator(fs::path(fsPath(cacheDir())).parent_path()))
        EXPECT_EQ(e.path().filename().string().find("w1"), std::string::npos) << e.path();
    fs::remove(fsPath(cacheDir()));
}

// A write cut short (here by a file size limit, as a full disk would)
// leaves neither a part of the file under its name nor the temporary: the
// next start asks again rather than finding half a picture.
TEST_F(ThumbTest, WriteCutShortLeavesNoFile) {
    const Bytes body = pngOf(200, 200);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = body.size() / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    gotImage(img("c1"), body);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    runTasks();
    EXPECT_EQ(cached("c1")->state, thumb::ready);  // still shown for this run
    for (auto& e : fs::directory_iterator(fsPath(cacheDir())))
        EXPECT_EQ(e.path().filename().string().find("c1"), std::string::npos) << e.path();
}

// Without a test starter the work goes to the program's one worker: answers
// handed over from another thread are stored and shown there, in order.
TEST_F(ThumbTest, TheWorkerStoresAndShowsAnswers) {
    setThumbTaskStarter(nullptr);
    std::thread net([this] {
        for (const char* id : {"n1", "n2", "n3"}) gotImage(img(id), pngOf(30, 20));
    });
    net.join();
    EXPECT_TRUE(test::eventually([] {
        auto t = cached("n3");
        return t && t->state == thumb::ready;
    }));
    for (const char* id : {"n1", "n2", "n3"}) {
        EXPECT_EQ(cached(id)->state, thumb::ready) << id;
        EXPECT_TRUE(fs::exists(fsPath(cacheDir() + "/" + id + ".png"))) << id;
    }
}

}  // namespace
}  // namespace vorlek::testing
