/*
 * Wraps the Win32 W calls used by the client's windows so that callers work in UTF-8: u16 and
 * fromU16 convert at each boundary, and the text-taking helpers convert just before their call.
 * Classes, windows and icons are all tied to the running executable's module handle from
 * hinstance. trackMenu keeps a count of popup menus in progress, which menuOpen reads, so other
 * code can tell that a menu loop is running.
 */
#include "winkit.h"

#include <shellapi.h>

#include <cwchar>

#include "client/gfx.h"

namespace vorlek {

std::wstring u16(const std::string& s) {
    // wchar_t is 16 bits on Windows, so each UTF-16 unit is copied unchanged into the wstring.
    std::u16string u = toUtf16(s);
    return std::wstring(u.begin(), u.end());
}

std::string fromU16(const wchar_t* w, size_t n) {
    // Stops at the first zero within n units, so a fixed buffer's unused tail is left out:
    // "ab\0\0" with n 4 converts 2 units.
    n = wcsnlen(w, n);
    if (n == 0) return {};
    // The first call only measures the UTF-8 length; the second writes into a string of exactly
    // that size, and a failed measure of 0 yields an empty string.
    int len = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(len > 0 ? len : 0), '\0');
    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    return out;
}

HINSTANCE hinstance() { return GetModuleHandleW(nullptr); }

BITMAPINFO topDownBitmap(int w, int h) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height makes row 0 the top row, so pixel (x, y) sits at byte offset (y*w + x)*4.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

namespace {
int menusOpen = 0;  // nested when a menu's loop runs a closure that opens another
}  // namespace

int trackMenu(HMENU m, POINT at, HWND owner) {
    // Counted before the call, because TrackPopupMenu runs its own message loop, and work
    // dispatched from it may ask menuOpen.
    ++menusOpen;
    struct closing {
        // The destructor lowers the count on every way out of trackMenu, including an exception.
        ~closing() { --menusOpen; }
    } c;
    return static_cast<int>(TrackPopupMenu(m, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr));
}

bool menuOpen() { return menusOpen > 0; }

HICON loadIcon(int id, int size) {
    return static_cast<HICON>(LoadImageW(hinstance(), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
}

void registerClass(const wchar_t* name, WNDPROC proc, int cursorID, HBRUSH background, UINT style) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hInstance = hinstance();
    // A null instance takes cursorID from the system's predefined cursors, not from the program's
    // resources.
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(cursorID));
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    wc.hIcon = loadIcon(1, 0);
    wc.hIconSm = loadIcon(1, 16);
    RegisterClassExW(&wc);
}

HWND createWindow(DWORD exStyle, const wchar_t* cls, const std::string& title, DWORD style, int x, int y, int w,
                  int h, HWND parent, int childID) {
    return CreateWindowExW(exStyle, cls, u16(title).c_str(), style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(childID)), hinstance(), nullptr);
}

std::string windowText(HWND w) {
    int n = GetWindowTextLengthW(w);
    // One extra unit leaves room for the terminator that GetWindowTextW writes; got, not n, bounds
    // the conversion.
    std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
    int got = GetWindowTextW(w, buf.data(), n + 1);
    return fromU16(buf.data(), static_cast<size_t>(got > 0 ? got : 0));
}

void setText(HWND w, const std::string& s) { SetWindowTextW(w, u16(s).c_str()); }

void messageBox(const std::string& text) {
    MessageBoxW(nullptr, u16(text).c_str(), L"Vorlek", MB_OK | MB_ICONWARNING);
}

void shellOpen(const std::string& target) {
    ShellExecuteW(nullptr, L"open", u16(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

int metric(int index) { return static_cast<int>(GetSystemMetrics(index)); }

screenInfo screenGeometry() {
    screenInfo s;
    s.w = metric(SM_CXSCREEN);
    s.h = metric(SM_CYSCREEN);
    RECT wa{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
    // Converts the work area's edges to an origin plus width and height.
    s.work = {wa.left, wa.top, wa.right - wa.left, wa.bottom - wa.top};
    return s;
}

RECT clientRect(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return r;
}

void invalidate(HWND w) { InvalidateRect(w, nullptr, FALSE); }

LRESULT defProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, msg, wp, lp); }

}  // namespace vorlek
