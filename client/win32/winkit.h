#pragma once
// Thin wrappers over window creation and a few shell services. UI thread.
#include <windows.h>

#include <string>

#include "client/mainwin.h"

namespace vorlek {

// UTF-8 to a UTF-16 string for the W calls (invalid bytes become U+FFFD,
// U+0000 is dropped).
std::wstring u16(const std::string& s);
// UTF-16 back to UTF-8, up to the first zero.
std::string fromU16(const wchar_t* w, size_t n);

HINSTANCE hinstance();
// The header of a 32-bit picture of w x h whose rows run top to bottom.
BITMAPINFO topDownBitmap(int w, int h);
// Class style, procedure, system cursor id, background brush (may be null);
// the program's icon 1, large and 16 px. The result is not checked.
void registerClass(const wchar_t* name, WNDPROC proc, int cursorID, HBRUSH background, UINT style);
// Icon resource id of the program file at size x size (0: the stored size).
HICON loadIcon(int id, int size);
HWND createWindow(DWORD exStyle, const wchar_t* cls, const std::string& title, DWORD style, int x, int y, int w,
                  int h, HWND parent, int childID);
std::string windowText(HWND w);
void setText(HWND w, const std::string& s);
// A warning box titled "Vorlek" with an OK button; returns when closed.
void messageBox(const std::string& text);
// The default program for a path or address; the result is ignored.
void shellOpen(const std::string& target);
int metric(int index);
// The primary screen's size and its work area.
screenInfo screenGeometry();
RECT clientRect(HWND w);
// The whole client area, never erased first.
void invalidate(HWND w);
LRESULT defProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
// TrackPopupMenu at at with TPM_RETURNCMD | TPM_RIGHTBUTTON: the chosen
// command, 0 when dismissed. While it runs menuOpen answers true (an update
// waits for it).
int trackMenu(HMENU m, POINT at, HWND owner);
bool menuOpen();

// A window procedure's handling, run so that no exception unwinds through
// user32 (one that escapes answers 0).
template <class F>
LRESULT guarded(F&& handle) noexcept {
    try {
        return handle();
    } catch (...) {
        return 0;
    }
}

}  // namespace vorlek
