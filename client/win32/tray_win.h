#pragma once
// The notification-area icon on Win32: the one icon record, its balloons and
// the right-click menu. What they show is decided in client/tray. UI thread.
#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <string>

namespace vorlek {

// Windows' own record, kept for the life of the process and reused for every
// call; its size is part of the contract with the shell.
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the tray record is 976 bytes");
extern NOTIFYICONDATAW tray;
extern bool trayAdded;  // the icon is in the notification area
extern HICON icons[4];  // by index: 1 connected, 2 unread, 3 offline
// Shell_NotifyIconW; tests record the calls instead. Only NIM_ADD's result
// is checked.
extern std::function<BOOL(DWORD msg, NOTIFYICONDATAW* d)> notifyIcon;

// Loads the icons (a missing one falls back to icon 1; those of an earlier
// call are destroyed), adds the offline icon with the tip "Vorlek" for the
// main window, then refreshes it. When the shell refuses the icon, tries
// again every second until it takes it.
void trayAdd();
// Icon and tip from the unread total and the connection; nothing while absent.
void trayRefresh();
// A balloon from a copy of the record: icon and tip stay as they are.
void balloon(const std::string& title, const std::string& text);
// The menu at the mouse; the chosen command runs once the menu is destroyed.
void trayMenu();
// Removes the icon when it is present, and stops trying to add it.
void trayRemove();
// The taskbar restarted: the icon is added again from scratch.
void trayRecreated();

// Installs the tray's start-up hooks and the shell's tray and exit functions.
void installTray();

}  // namespace vorlek
