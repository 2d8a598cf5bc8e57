#pragma once
// The main window on Win32: creation, its procedure and the composer's.
#include <windows.h>

namespace vorlek {

extern HWND hEdit;

// Registers the classes, creates the main window, transcript and composer,
// adds the tray icon, lays out, shows unless starting hidden, drains once.
void createMain();
// Moves the children to the geometry of the current client size and strip,
// rebuilds the buttons, invalidates. Nothing before the window exists.
void layoutMainWindow();
bool isFocused();
// GetKeyState's sign bit.
bool keyDown(int vk);

}  // namespace vorlek
