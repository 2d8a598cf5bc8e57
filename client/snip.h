#pragma once
// The snip tool: the desktop frozen and darkened in an overlay, a dragged
// rectangle (or Enter for everything) cut out and sent to the room the snip
// started in. UI thread only, except the 250 ms wait and the sending.
#include <cstdint>
#include <functional>
#include <vector>

#include "client/canvas.h"
#include "client/mainwin.h"
#include "client/picture.h"

namespace vorlek {

struct snipState {
    uintptr_t hwnd = 0;        // the overlay; 0 while no snip is shown
    std::vector<uint8_t> pix;  // the desktop, w × h, top-down, blue, green, red, fourth byte
    std::vector<uint8_t> dim;  // the same with blue, green, red halved, fourth byte 255
    int w = 0, h = 0;
    int x0 = 0, y0 = 0;  // where the drag started (overlay client coordinates)
    int x = 0, y = 0;    // the pointer's latest position
    bool dragging = false;
    bool wasVisible = false;  // the main window was visible when the snip started
};
extern snipState snip;

// The selection as a half-open rectangle in picture pixels, normalised and
// clipped to the picture.
struct snipSel {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    bool operator==(const snipSel&) const = default;
};
snipSel snipRect(const snipState& s);

// n bytes of BGRx pixels with blue, green, red shifted right by one and the
// fourth byte 255.
std::vector<uint8_t> dimPixels(const uint8_t* pix, size_t n);
// The rectangle of s.pix as an opaque RGBA picture.
picture cutSnip(const snipState& s, const snipSel& r);

// The hint pill for a primary screen primaryW pixels wide, in overlay
// coordinates.
uiRect snipHintRect(int primaryW);
inline constexpr const char* snipHint =
    "Trace un rectangle à la souris  ·  Entrée : tout l'écran  ·  Échap : annuler";
// The whole overlay: the darkened desktop, the selection at full brightness
// with its 2-pixel frame while dragging, the hint last.
void paintSnip(Canvas& cv, const snipState& s, int primaryW);

// What the snip needs from the platform; client/win32 installs it. Unset
// functions do nothing (open answers 0: no overlay).
struct snipWindowFns {
    std::function<void()> hideMain;
    // Creates "VorlekSnip" at (x, y) of w × h, shows it, brings it to the
    // foreground and gives it the focus.
    std::function<uintptr_t(int x, int y, int w, int h)> open;
    std::function<void(uintptr_t)> destroy;
    std::function<void(uintptr_t)> invalidate;
    std::function<void(uintptr_t)> captureMouse;
    std::function<void()> releaseMouse;
    // Runs f on the UI thread 250 ms later (unset: a short task that sleeps
    // and posts f to the UI work queue).
    std::function<void(std::function<void()> f)> later;
};
extern snipWindowFns snipWin;

// The main window's capture button.
void startSnip();
// A quarter of a second after startSnip: captures and shows the overlay.
void openSnip();
// Ends the snip without sending; the main window comes back if it was visible.
void closeSnip();
// Cuts (x0, y0)-(x1, y1), ends the snip and starts the sending.
void finishSnip(int x0, int y0, int x1, int y1);
void restoreAfterSnip();

// The overlay's input, positions in overlay client coordinates.
void snipKey(int vk);
void snipDown(int x, int y);
void snipMove(int x, int y);
void snipUp(int x, int y);
// The mouse capture went elsewhere (focus lost, another window took it): a
// drag in progress ends without sending, and the overlay stays.
void snipCaptureLost();

// Installs startSnip as the main window's capture button.
void installSnip();

}  // namespace vorlek
