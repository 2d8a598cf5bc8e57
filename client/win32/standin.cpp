// Stand-in main window until the real one lands: it carries the private
// messages so that the UI queue, a second start and the uninstaller work.
#include <windows.h>

#include "client/app.h"
#include "client/uiqueue.h"
#include "startup.h"

namespace vorlek {
namespace {

LRESULT CALLBACK standInProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case msgDrain:
        drainUI();
        return 0;
    case msgShow:
        ShowWindow(h, IsIconic(h) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(h);
        showMain();
        return 0;
    case msgQuit:
        quitApp();
        return 0;
    case WM_CLOSE:
        // Closing hides; the process lives on in the notification area.
        ShowWindow(h, SW_HIDE);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT rc;
        GetClientRect(h, &rc);
        HBRUSH paper = CreateSolidBrush(RGB(0xFF, 0xFA, 0xF0));
        FillRect(dc, &rc, paper);
        DeleteObject(paper);
        EndPaint(h, &ps);
        return 0;
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

void createStandInMain() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = standInProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hIcon = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, 0));
    wc.lpszClassName = L"VorlekMain";
    RegisterClassExW(&wc);
    hMain = CreateWindowExW(0, L"VorlekMain", L"Vorlek", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                            900, 640, nullptr, nullptr, inst, nullptr);
    if (hMain) setUIWaker([] { PostMessageW(hMain, msgDrain, 0, 0); });
    if (hMain && !startHidden) {
        ShowWindow(hMain, SW_SHOW);
        UpdateWindow(hMain);
    }
    drainUI();
}

}  // namespace vorlek
