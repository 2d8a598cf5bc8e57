// Plugs the Windows half of remote help into the portable units' seams.
#include "client/help.h"
#include "client/host.h"
#include "client/mainwin.h"
#include "client/viewer.h"
#include "dialogs_win.h"
#include "remote_win.h"
#include "winkit.h"

namespace vorlek {

namespace {
// The portable units keep every window as a uintptr_t handle; this turns one back into the HWND
// that each Win32 call below needs.
HWND hwndOf(uintptr_t h) { return reinterpret_cast<HWND>(h); }
}  // namespace

void installRemoteHelp() {
    // Static, so the pointer handed to setInjector stays valid for the life of the process rather
    // than ending with this call.
    static sendInputInjector injector;
    setInjector(&injector);
    setCapturerFactory(newGdiCapturer);

    // Set here, before the dialog classes are registered, since the banner class is registered
    // along with them.
    bannerProc = bannerWndProc;
    hostShell.openBanner = [](const std::string& text) { return reinterpret_cast<uintptr_t>(openBanner(text)); };
    hostShell.closeBanner = [](uintptr_t b) { DestroyWindow(hwndOf(b)); };
    hostShell.repaintBanner = [](uintptr_t b) { InvalidateRect(hwndOf(b), nullptr, FALSE); };
    // The marker class must be registered before hostShell.openMarker can create a window of it.
    registerMarker();
    hostShell.openMarker = [](const std::string& name, uint32_t colour) {
        return reinterpret_cast<uintptr_t>(openMarker(name, colour));
    };
    // May run on any thread: pointMarker only posts, and repeated moves collapse into the newest
    // position.
    hostShell.pointMarker = [](uintptr_t m, markerEvent ev, int32_t x, int32_t y) {
        pointMarker(hwndOf(m), ev, x, y);
    };
    hostShell.closeMarker = [](uintptr_t m) { DestroyWindow(hwndOf(m)); };
    // These let the host see that injected input would land on this program's own windows.
    hostShell.ownWindowAt = ownWindowAt;
    hostShell.ownWindowFocused = ownWindowFocused;

    registerViewer();
    viewerShell.openWindow = [](const std::string&, const std::string& peer) {
        return reinterpret_cast<uintptr_t>(openViewerWindow(peer));
    };
    viewerShell.destroyWindow = [](uintptr_t w) { DestroyWindow(hwndOf(w)); };
    // Called from the network thread as frames land: only invalidates, the
    // paint runs on the UI thread.
    viewerShell.invalidate = [](uintptr_t w) { InvalidateRect(hwndOf(w), nullptr, FALSE); };
    // Capturing the mouse keeps drag and release events coming to the viewer when the pointer
    // leaves it.
    viewerShell.capture = [](uintptr_t w) { SetCapture(hwndOf(w)); };
    viewerShell.releaseCapture = [] { ReleaseCapture(); };

    // The "Besoin d'aide" button of the main window starts a request for help.
    mainHooks.askHelp = askHelp;
}

}  // namespace vorlek
