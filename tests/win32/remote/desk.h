/*
 * Shared helpers for desktop tests: pump and pumpFor dispatch this thread's queued messages so
 * windows paint and timers fire, and colourWindow puts its window at fixed screen coordinates that
 * tests then read back as pixels.
 */
#pragma once
// A top-most window of known colours on the test's desktop: its left half
// pure red, its right half pure blue.
#include <windows.h>

namespace vorlek::test {

// Handles every message already queued and returns once the queue is empty, without waiting.
inline void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Pumps messages for about ms milliseconds.
inline void pumpFor(DWORD ms) {
    const DWORD end = GetTickCount() + ms;
    while (GetTickCount() < end) {
        pump();
        // Sleeping between drains lets other processes and timers run.
        Sleep(10);
    }
}

struct colourWindow {
    static constexpr int x = 100, y = 120, w = 200, h = 150;
    HWND hwnd = nullptr;

    static LRESULT CALLBACK proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(wnd, &ps);
            // With w = 200, red covers columns 0–99 and blue 100–199.
            RECT l{0, 0, w / 2, h}, r{w / 2, 0, w, h};
            HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
            FillRect(dc, &l, red);
            FillRect(dc, &r, blue);
            DeleteObject(red);
            DeleteObject(blue);
            EndPaint(wnd, &ps);
            return 0;
        }
        // Returning 1 claims the background as erased, so nothing is painted before both halves
        // are filled.
        if (msg == WM_ERASEBKGND) return 1;
        return DefWindowProcW(wnd, msg, wp, lp);
    }

    colourWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        wc.lpszClassName = L"TestColours";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(WS_EX_TOPMOST, L"TestColours", L"colours", WS_POPUP | WS_VISIBLE, x, y, w, h,
                               nullptr, nullptr, wc.hInstance, nullptr);
        UpdateWindow(hwnd);
        // Gives the window time to show and paint before a test reads the screen.
        pumpFor(500);
    }
    ~colourWindow() { DestroyWindow(hwnd); }
};

}  // namespace vorlek::test
