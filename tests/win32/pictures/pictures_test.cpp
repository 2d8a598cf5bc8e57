// Pictures on a real Windows desktop (Wine): what installPictures plugs in,
// the clipboard both ways, and a snip dragged over a window of known colours
// arriving in the outgoing queue as the same pixels.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstring>
#include <mutex>

#include "client/waiting.h"
#include "client/app.h"
#include "client/chatview.h"
#include "client/config.h"
#include "client/imagedecode.h"
#include "client/mainwin.h"
#include "client/net.h"
#include "client/shell.h"
#include "client/snip.h"
#include "client/uiqueue.h"
#include "clipboard_win.h"
#include "dialogs_win.h"
#include "pictures_install.h"
#include "remote_win.h"
#include "snip_win.h"
#include "startup.h"
#include "tests/win32/remote/desk.h"
#include "winkit.h"

namespace vorlek {
namespace {

class Pictures : public ::testing::Test {
protected:
    std::vector<std::string> notices;
    HWND owner = nullptr;

    void SetUp() override {
        installPictures();
        shell.setNotice = [this](const std::string& t) { notices.push_back(t); };
        registerClass(L"VorlekPicturesOwner", DefWindowProcW, 32512, nullptr, 0);
        owner = createWindow(0, L"VorlekPicturesOwner", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, 0);
        hMain = owner;
    }
    void TearDown() override {
        hMain = nullptr;
        DestroyWindow(owner);
        shell = {};
        setConnected(false);
        clearOut();
        online = false;
        resetWaiting();
    }
    // The snip tool started for real, connected and named; its overlay once shown.
    HWND openOverlay() {
        setCapturerFactory(newGdiCapturer);  // installed by installRemoteHelp in the program
        registerDialogs();
        online = true;
        {
            std::lock_guard lk(cfgMu);
            cfg.Nick = "Moi";
        }
        setConnected(true);
        Msg welcome;  // a connection's welcome: the outbox sends once per connection
        welcome.T = "welcome";
        waitingWelcome(welcome);
        startSnip();
        HWND o = nullptr;
        for (int i = 0; i < 300 && !o; i++) {
            test::pumpFor(10);
            drainUI();
            o = FindWindowW(L"VorlekSnip", L"Capture");
        }
        return o;
    }
    // The next frame queued, waited for: the picture task hands the encoded
    // picture to the UI thread, which sends it.
    static bool nextOut(outFrame& f) {
        for (int i = 0; i < 500; i++) {
            drainUI();
            if (popOut(f)) return true;
            Sleep(10);
        }
        return false;
    }
    void putClipboard(const std::vector<std::pair<UINT, std::vector<uint8_t>>>& items) {
        ASSERT_TRUE(OpenClipboard(owner));
        EmptyClipboard();
        for (const auto& [fmt, bytes] : items) {
            HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
            std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
            GlobalUnlock(g);
            SetClipboardData(fmt, g);
        }
        CloseClipboard();
    }
};

std::vector<uint8_t> dib2x1() {
    std::vector<uint8_t> b(40 + 8, 0);
    b[0] = 40, b[4] = 2, b[8] = 1, b[12] = 1, b[14] = 24;
    b[40] = 10, b[41] = 20, b[42] = 30, b[43] = 40, b[44] = 50, b[45] = 60;
    return b;
}

TEST_F(Pictures, EverySeamIsInstalled) {
    EXPECT_TRUE(mainHooks.pasteImage);
    EXPECT_TRUE(mainHooks.startSnip);
    EXPECT_TRUE(shell.copyText);
    EXPECT_TRUE(chatWin.paintThumb);
    EXPECT_TRUE(chatWin.findImage);
    EXPECT_TRUE(chatWin.forgetLoadingThumbs);
    EXPECT_TRUE(handlers.gotImage);
    EXPECT_EQ(snipProc, snipWndProc);
    for (auto* f : {&snipWin.hideMain, &snipWin.releaseMouse}) EXPECT_TRUE(*f);
    EXPECT_TRUE(snipWin.open);
    EXPECT_TRUE(snipWin.destroy);
    EXPECT_TRUE(snipWin.invalidate);
    EXPECT_TRUE(snipWin.captureMouse);
}

TEST_F(Pictures, PasteTakesAPictureUnlessTextIsThere) {
    putClipboard({{CF_DIB, dib2x1()}});
    auto got = clipboardDIB();
    ASSERT_TRUE(got);
    const std::vector<uint8_t> put = dib2x1();
    ASSERT_GE(got->size(), put.size());
    EXPECT_TRUE(std::equal(put.begin(), put.end(), got->begin()));
    // Offline: handled, the picture waits for the connection without a
    // notice; and the clipboard was closed again.
    EXPECT_TRUE(pasteImage());
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(waitingCount(), 1u);
    ASSERT_TRUE(OpenClipboard(owner));
    CloseClipboard();

    std::vector<uint8_t> text = {'h', 0, 'i', 0, 0, 0};
    putClipboard({{CF_DIB, dib2x1()}, {CF_UNICODETEXT, text}});
    EXPECT_FALSE(pasteImage());
    putClipboard({});
    EXPECT_FALSE(pasteImage());
    std::vector<uint8_t> bad = dib2x1();
    bad[14] = 8;
    putClipboard({{CF_DIB, bad}});
    EXPECT_TRUE(pasteImage());
    EXPECT_EQ(notices.back(), "Format d'image non reconnu.");
}

// Files copied in the file manager (CF_HDROP, no picture, no text): the
// paste is taken with a short notice instead of doing nothing.
TEST_F(Pictures, PastedFilesGiveANotice) {
    const std::wstring files = L"C:\\photo.jpg";
    std::vector<uint8_t> drop(sizeof(DROPFILES) + (files.size() + 2) * sizeof(wchar_t), 0);
    auto* df = reinterpret_cast<DROPFILES*>(drop.data());
    df->pFiles = sizeof(DROPFILES);
    df->fWide = TRUE;
    std::memcpy(drop.data() + sizeof(DROPFILES), files.data(), files.size() * sizeof(wchar_t));
    putClipboard({{CF_HDROP, drop}});
    EXPECT_TRUE(pasteImage());
    EXPECT_EQ(notices, std::vector<std::string>{"Seules les images se collent ici, pas les fichiers."});
    std::vector<uint8_t> text = {'h', 0, 'i', 0, 0, 0};
    putClipboard({{CF_HDROP, drop}, {CF_UNICODETEXT, text}});
    EXPECT_FALSE(pasteImage());  // the text is pasted
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(Pictures, CopyTextPutsUtf16WithCrLf) {
    shellCall(shell.copyText, std::string("a\nb\xF0\x9F\x98\x80"));
    ASSERT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    ASSERT_TRUE(OpenClipboard(owner));
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    ASSERT_TRUE(h);
    const auto* p = static_cast<const wchar_t*>(GlobalLock(h));
    std::wstring got(p);
    GlobalUnlock(h);
    CloseClipboard();
    EXPECT_EQ(got, (std::wstring{L'a', L'\r', L'\n', L'b', wchar_t(0xD83D), wchar_t(0xDE00)}));
}

TEST_F(Pictures, SnipOverTheRealScreen) {
    test::colourWindow colours;
    HWND overlay = openOverlay();
    ASSERT_TRUE(overlay) << (notices.empty() ? "" : notices.back());
    RECT r;
    GetWindowRect(overlay, &r);
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    EXPECT_EQ(r.left, vx);
    EXPECT_EQ(r.top, vy);
    EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_EQ(GetWindowLongW(overlay, GWL_EXSTYLE) & 0x88, 0x88);
    UpdateWindow(overlay);  // paints through the GDI canvas

    // Drag over the red half of the colour window, in overlay coordinates.
    const int x0 = test::colourWindow::x + 10 - vx, y0 = test::colourWindow::y + 10 - vy;
    auto at = [](int x, int y) { return LPARAM(MAKELONG(x, y)); };
    SendMessageW(overlay, WM_LBUTTONDOWN, MK_LBUTTON, at(x0, y0));
    SendMessageW(overlay, WM_MOUSEMOVE, MK_LBUTTON, at(x0 + 20, y0 + 20));
    UpdateWindow(overlay);
    // Inside the selection the desktop shows at full brightness, outside it
    // darkened.
    HDC dc = GetDC(overlay);
    EXPECT_EQ(GetPixel(dc, x0 + 10, y0 + 10), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, x0 + 40, y0 + 10), RGB(127, 0, 0));
    ReleaseDC(overlay, dc);
    SendMessageW(overlay, WM_LBUTTONUP, 0, at(x0 + 40, y0 + 30));
    EXPECT_FALSE(IsWindow(overlay));

    outFrame f;
    ASSERT_TRUE(nextOut(f));
    EXPECT_EQ(f.m.T, "image");
    auto img = decodeImage(f.body.data(), f.body.size());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, 40);
    EXPECT_EQ(img->h, 30);
    for (size_t i = 0; i < img->rgba.size(); i += 4)
        ASSERT_EQ((std::vector<uint8_t>(img->rgba.begin() + long(i), img->rgba.begin() + long(i) + 3)),
                  (std::vector<uint8_t>{255, 0, 0}))
            << i / 4;
}

// The overlay's keys and mouse capture when another window has the
// foreground: Escape still ends the snip, and a drag whose capture another
// window takes ends without sending.
TEST_F(Pictures, SnipKeysAndCaptureWhenAnotherWindowIsInFront) {
    test::colourWindow other;
    auto press = [](WORD vk) {
        INPUT in[2] = {};
        in[0].type = in[1].type = INPUT_KEYBOARD;
        in[0].ki.wVk = in[1].ki.wVk = vk;
        in[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, in, sizeof(INPUT));
    };

    HWND overlay = openOverlay();
    ASSERT_TRUE(overlay) << (notices.empty() ? "" : notices.back());
    SetForegroundWindow(other.hwnd);
    SetFocus(other.hwnd);
    test::pumpFor(200);
    ASSERT_NE(GetForegroundWindow(), overlay);
    press(VK_ESCAPE);
    for (int i = 0; i < 200 && IsWindow(overlay); i++) test::pumpFor(10);
    EXPECT_FALSE(IsWindow(overlay)) << "Escape did not reach the overlay";

    overlay = openOverlay();
    ASSERT_TRUE(overlay);
    auto at = [](int x, int y) { return LPARAM(MAKELONG(x, y)); };
    SendMessageW(overlay, WM_LBUTTONDOWN, MK_LBUTTON, at(10, 10));
    SendMessageW(overlay, WM_MOUSEMOVE, MK_LBUTTON, at(200, 150));
    EXPECT_TRUE(snip.dragging);
    SetCapture(other.hwnd);  // another window takes the mouse mid-drag
    EXPECT_FALSE(snip.dragging);
    ReleaseCapture();
    SendMessageW(overlay, WM_LBUTTONUP, 0, at(200, 150));
    EXPECT_TRUE(IsWindow(overlay)) << "the lost drag was sent";
    outFrame f;
    EXPECT_FALSE(popOut(f));
    // Enter, also with another window in front: the whole desktop.
    SetForegroundWindow(other.hwnd);
    test::pumpFor(100);
    press(VK_RETURN);
    for (int i = 0; i < 200 && IsWindow(overlay); i++) test::pumpFor(10);
    EXPECT_FALSE(IsWindow(overlay)) << "Enter did not reach the overlay";
    ASSERT_TRUE(nextOut(f));
    EXPECT_EQ(f.m.T, "image");
}

}  // namespace
}  // namespace vorlek
