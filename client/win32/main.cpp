// Placeholder start-up: one main window of class "VorlekMain" until the real
// start-up replaces this file. Like the real program it ends with exit code 0
// on the private quit message 32772, which the Windows smoke test relies on.
#include <windows.h>

#include "settings.h"

namespace {

constexpr UINT msgShow = 32771;
constexpr UINT msgQuit = 32772;

LRESULT CALLBACK mainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case msgShow:
        ShowWindow(h, IsIconic(h) ? SW_RESTORE : SW_SHOW);
        SetForegroundWindow(h);
        return 0;
    case msgQuit:
    case WM_CLOSE:
        DestroyWindow(h);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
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
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0xC9, 0x5A, 0x34));
        wchar_t text[64];
        wsprintfW(text, L"Vorlek %hs", vorlek::build::version);
        DrawTextW(dc, text, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(h, &ps);
        return 0;
    }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, LPWSTR, int show) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = mainProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hIcon = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, 0));
    wc.hIconSm = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
    wc.lpszClassName = L"VorlekMain";
    if (!RegisterClassExW(&wc)) return 1;

    HWND h = CreateWindowExW(0, L"VorlekMain", L"Vorlek", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, 900, 640, nullptr, nullptr, inst, nullptr);
    if (!h) return 1;
    ShowWindow(h, show);
    UpdateWindow(h);

    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
