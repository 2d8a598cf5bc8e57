#pragma once
// The Windows half of remote help: the GDI screen capturer, SendInput
// injection, the red banner and the viewer window. The decisions stay in the
// portable host, banner and viewer units; these only make the platform calls.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "client/capturer.h"
#include "client/host.h"
#include "client/injector.h"

namespace vorlek {

// The whole virtual desktop into a 32-bit top-down section, scaled down to
// maxW (0 or less: no limit). Nothing when the section cannot be made.
std::unique_ptr<capturer> newGdiCapturer(int maxW);

// SendInput, one record per event; results are not examined.
class sendInputInjector : public injector {
public:
    void sendMouse(uint32_t flags, int32_t x, int32_t y, int32_t data) override;
    void sendScan(uint16_t scan, bool ext, bool up) override;
};

// UI thread. "VorlekBanner" (registered with the dialog classes, bannerProc
// set by installRemoteHelp): always on top, never activated, no taskbar
// button, centred at the top of the primary screen, put back on top every
// second.
HWND openBanner(const std::string& text);
LRESULT CALLBACK bannerWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);

// "VorlekMarker": the helper's pointer while control is paused. UI thread,
// except pointMarker, which only posts and may be called from any thread.
void registerMarker();
HWND openMarker(const std::string& name, uint32_t colour);
void pointMarker(HWND marker, markerEvent ev, int32_t x, int32_t y);

// Any thread: whether this program's window is at normalised desktop point
// (x, y), or is the foreground window.
bool ownWindowAt(int32_t x, int32_t y);
bool ownWindowFocused();

// "VorlekView": arrow pointer, no background brush, double clicks.
void registerViewer();
LRESULT CALLBACK viewProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
// Makes and shows the viewer's window: 9/10 of the primary work area,
// centred in it, brought to the foreground.
HWND openViewerWindow(const std::string& peer);

// Runs one message of a window procedure: nothing may unwind through user32.
inline LRESULT guardedMessage(LRESULT (*handle)(HWND, UINT, WPARAM, LPARAM), HWND w, UINT msg, WPARAM wp,
                              LPARAM lp) {
    try {
        return handle(w, msg, wp, lp);
    } catch (...) {
        return 0;
    }
}

// Installs the capturer factory, the injector, the banner, marker and viewer
// windows, the own-window checks and the "Besoin d'aide" button. Before the
// main window is created.
void installRemoteHelp();

}  // namespace vorlek
