#pragma once
// Process start-up, single instance, the message loop and orderly exit.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

namespace vorlek {

// Private messages of the main window (WM_APP = 32768).
inline constexpr UINT msgTray = WM_APP + 1;   // 32769, tray icon callback
inline constexpr UINT msgDrain = WM_APP + 2;  // 32770, drainUI
inline constexpr UINT msgShow = WM_APP + 3;   // 32771, a second instance asks to show
inline constexpr UINT msgQuit = WM_APP + 4;   // 32772, quitApp

// Set by createMain once the window and its children exist; zero until then.
// Atomic: the UI waker reads it from other threads.
extern std::atomic<HWND> hMain;

// Exact, case-sensitive match against the arguments after the program path.
bool hasArg(const wchar_t* s);

// Steps that belong to later units. Each is a no-op (or "not handled")
// until its unit installs itself before vorlekMain runs.
struct startHooks {
    std::function<void()> uninstall;
    std::function<void()> repairSwap;       // an update's swap that a power cut interrupted
    std::function<bool()> ensureInstalled;  // true: the installed copy was started instead
    std::function<void()> trayAdd;          // the notification-area icon
    std::function<void()> trayRemove;
    std::function<void()> trayMenu;       // right click on the icon
    std::function<void()> trayRecreated;  // the taskbar restarted: mark the icon absent, add it again
};
startHooks& hooks();

// UI thread: hostStop, viewerClose, trayRemove, then the quit message.
void quitApp();

// The whole start-up of the process, in order; never returns.
[[noreturn]] void vorlekMain();

// Per-monitor DPI aware (v2), so that desktop metrics, screen copies and
// pointer positions are in physical pixels of every monitor.
void declareDpiAwareness();

// The running program file's path; empty when it cannot be determined.
std::wstring ownPath();

// UTF-16 to UTF-8.
std::string toUtf8(const std::wstring& w);

// Platform pieces installed by vorlekMain.
void installDpapi();
std::string platformHostName();

}  // namespace vorlek
