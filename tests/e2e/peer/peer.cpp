// A second member of the family without a screen: the client's own session
// code, run natively. It joins with an invitation code, takes a nickname,
// asks the server for new invitation codes, and prints what it receives:
//
//   e2e-peer ADDR PIN INVITE NICK INVITES [EXPECT]
//
// prints "welcome", "invite: CODE" (one per code asked for) and
// "chat: FROM: TEXT" lines, flushed as they come; ends with code 0 once a chat
// with the text EXPECT arrived (or at once without EXPECT after the codes),
// with code 1 after 180 s.
//
// With E2E_PEER_SAY naming a file: whenever that file appears, its text is
// said in the common room and the file removed. With E2E_PEER_PICTURE naming
// a file: whenever it appears, the picture it names is made and sent to the
// common room ("hostile-jpeg": the 6320 x 6320 progressive 4:4:4 JPEG of
// tests/support/hostile_pictures.h), and the file removed. Image entries
// print as "image: FROM: ID".
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "client/config.h"
#include "client/net.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"
#include "tests/support/hostile_pictures.h"

using namespace vorlek;
using namespace std::chrono_literals;

namespace {

// Says the file's text (without a final newline) once the session takes it.
void sayFromFile(const char* path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Msg m;
    m.T = kinds::say;
    m.Text = text;
    if (sendMsg(m)) std::filesystem::remove(path, ec);
}

// Sends the picture the file names, once the session takes it.
void sendFromFile(const char* path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::ifstream in(path);
    std::string what;
    in >> what;
    static Bytes hostile;  // made once: it takes a few seconds
    if (what != "hostile-jpeg") return;
    if (hostile.empty()) hostile = test::hostileJPEG();
    Msg m;
    m.T = kinds::image;
    if (sendMsg(m, hostile)) std::filesystem::remove(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: e2e-peer ADDR PIN INVITE NICK INVITES [EXPECT]\n");
        return 2;
    }
    const std::string nick = argv[4], expect = argc > 6 ? argv[6] : "";
    const int wanted = std::atoi(argv[5]);
    // Its own application directory: a fresh device.
    char tmpl[] = "/tmp/vorlek-e2e-peer-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    setenv("LOCALAPPDATA", tmpl, 1);
    unsetenv("VORLEK_SERVER");
    serverAddr = argv[1];
    certPin = argv[2];
    relayURL.clear();
    setPendingInvite(argv[3]);
    loadConfig();

    int codes = 0;
    bool done = false;
    auto say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    handlers.onWelcome = [&](const Msg& m) {
        say("welcome");
        if (m.Nick.empty()) {
            Msg n;
            n.T = kinds::nick;
            n.Nick = nick;
            sendMsg(n);
        }
        for (int i = 0; i < wanted; i++) {
            Msg inv;
            inv.T = kinds::invite;
            sendMsg(inv);
        }
        if (wanted == 0 && expect.empty()) done = true;
    };
    handlers.onMessage = [&](const Msg& m) {
        if (m.T == kinds::inviteOk) {
            say("invite: " + m.Code);
            if (++codes >= wanted && expect.empty()) done = true;
        } else if (m.T == kinds::chat && m.Chat && !m.Chat->Img.empty()) {
            say("image: " + m.Chat->From + ": " + m.Chat->Img);
        } else if (m.T == kinds::chat && m.Chat) {
            say("chat: " + m.Chat->From + ": " + m.Chat->Text);
            if (!expect.empty() && m.Chat->Text == expect) done = true;
        }
    };
    handlers.setOnline = [&](bool, const Error& e) { say("offline: " + e.text); };
    std::thread(netLoop).detach();

    const char* sayFile = std::getenv("E2E_PEER_SAY");
    const char* pictureFile = std::getenv("E2E_PEER_PICTURE");
    auto end = std::chrono::steady_clock::now() + 180s;
    while (!done && std::chrono::steady_clock::now() < end) {
        drainUI();
        if (sayFile) sayFromFile(sayFile);
        if (pictureFile) sendFromFile(pictureFile);
        std::this_thread::sleep_for(20ms);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    // The network thread is never joined, as in the program itself.
    std::fflush(stdout);
    std::_Exit(done ? 0 : 1);
}
