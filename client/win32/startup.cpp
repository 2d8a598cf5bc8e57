// The process entry: the start-up sequence, single instance, the message
// loop and the exit.
#include "startup.h"

#include <shellapi.h>

#include <chrono>
#include <thread>
#include <vector>

#include "client/config.h"
#include "client/host.h"
#include "client/mainwin.h"
#include "client/net.h"
#include "client/uiqueue.h"
#include "client/update.h"
#include "client/viewer.h"
#include "client/waiting.h"
#include "dialogs_win.h"
#include "gdicanvas.h"
#include "mainwin_win.h"
#include "winkit.h"

namespace vorlek {

std::atomic<HWND> hMain{nullptr};

namespace {

std::vector<std::wstring> args;  // after the program path
HANDLE instanceMutex = nullptr;  // held for the life of the process

void readArgs() {
    int n = 0;
    LPWSTR* v = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; v && i < n; i++) args.emplace_back(v[i]);
    if (v) LocalFree(v);
}

void readSystemDpi() {
    using fn = UINT(WINAPI*)();
    if (auto f = reinterpret_cast<fn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")))) {
        UINT d = f();
        if (d >= 96) dpi = static_cast<int>(d);
    }
}

// Ends the process when another instance runs (after showing it).
void singleInstance() {
    bool afterUpdate = hasArg(L"--after-update");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    for (;;) {
        HANDLE m = CreateMutexW(nullptr, FALSE, L"Local\\VorlekUnique");
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            // Created, or failed for another reason: run as the only instance.
            instanceMutex = m;
            return;
        }
        if (m) CloseHandle(m);
        if (afterUpdate && std::chrono::steady_clock::now() < deadline) {
            Sleep(200);
            continue;
        }
        if (HWND w = FindWindowW(L"VorlekMain", nullptr)) {
            // Lets the running instance take the foreground when it shows itself.
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            AllowSetForegroundWindow(pid);
            PostMessageW(w, msgShow, 0, 0);
        }
        ExitProcess(0);
    }
}

// What an update waits after: keys, buttons and the wheel, not a pointer merely passing over.
bool isPersonInput(UINT msg) {
    switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: return true;
    }
    return false;
}

// An update leaves the previous program file as ".old"; it is unlocked once
// the old process has gone.
void cleanOld() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::wstring p = ownPath();
        if (!p.empty()) DeleteFileW((p + L".old").c_str());
    }).detach();
}

}  // namespace

std::wstring ownPath() {
    std::wstring p(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, p.data(), static_cast<DWORD>(p.size()));
        if (n == 0) return {};
        if (n < p.size()) {
            p.resize(n);
            return p;
        }
        p.resize(p.size() * 2);
    }
}

void declareDpiAwareness() {
    // Resolved at run time: older systems lack the call, and the result is ignored anyway.
    using fn = BOOL(WINAPI*)(HANDLE);
    if (auto f = reinterpret_cast<fn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))))
        f(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
}

startHooks& hooks() {
    static startHooks h;
    return h;
}

bool hasArg(const wchar_t* s) {
    for (const auto& a : args)
        if (a == s) return true;
    return false;
}

std::string toUtf8(const std::wstring& w) { return fromU16(w.data(), w.size()); }

std::string platformHostName() {
    wchar_t buf[256];
    DWORD n = 256;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return {};
    return toUtf8(std::wstring(buf, n));
}

void quitApp() {
    keepWaitingNow();  // "Quitter", the uninstaller and an update's hand-over all end here
    hostStop();
    viewerClose();
    if (hooks().trayRemove) hooks().trayRemove();
    PostQuitMessage(0);
}

void vorlekMain() {
    readArgs();
    declareDpiAwareness();
    if (hasArg(L"--uninstall")) {
        if (hooks().uninstall) hooks().uninstall();
        ExitProcess(0);
    }
    singleInstance();
    readSystemDpi();
    installDpapi();
    hostName = platformHostName;
    loadConfig();
    if (hooks().repairSwap) hooks().repairSwap();
    if (!hasArg(L"--no-install") && hooks().ensureInstalled && hooks().ensureInstalled()) ExitProcess(0);
    cleanOld();
    {
        std::lock_guard lk(cfgMu);
        startHidden = hasArg(L"--tray") && !cfg.Nick.empty();
    }
    // Every closure posted from now on wakes the main window once it exists.
    setUIWaker([] {
        if (HWND h = hMain.load()) PostMessageW(h, msgDrain, 0, 0);
    });
    handlers.setOnline = setOnline;

    initFonts();
    createMain();
    restoreWaiting();  // shown as waiting before the first welcome settles them
    std::thread(netLoop).detach();

    MSG m;
    for (;;) {
        BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r == 0 || r == -1) break;
        if (isPersonInput(m.message)) noteWindowUse();
        if (HWND d = activeDialog(); d && IsDialogMessageW(d, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (hooks().trayRemove) hooks().trayRemove();
    waitConfigSaved();  // the last seen message and nickname reach the disk
    keepWaitingNow();
    // Other threads are not joined: the network thread may be blocked for long.
    ExitProcess(0);
}

}  // namespace vorlek
