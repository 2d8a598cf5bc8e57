#pragma once
#include <windows.h>

namespace vorlek {

LRESULT CALLBACK snipWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
// Sets snipProc (before the dialog classes are registered), the overlay's
// platform functions and the main window's capture button.
void installSnipWindow();

}  // namespace vorlek
