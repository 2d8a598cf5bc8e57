#pragma once
// The viewer: the helper's side of remote help. Frames are decoded on the
// network thread into the frame buffer; the window (client/win32/) paints
// it and turns mouse and keys into "rc_input".
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/canvas.h"
#include "proto/records.h"
#include "stream/clock.h"
#include "stream/stream.h"

namespace vorlek {

inline constexpr int maxFrameSide = 16000;

// Window effects, installed by the platform layer.
struct viewerEffects {
    // UI thread: makes and shows the window; answers its handle (0: none).
    std::function<uintptr_t(const std::string& sess, const std::string& peer)> openWindow;
    std::function<void(uintptr_t hwnd)> destroyWindow;  // UI thread
    std::function<void(uintptr_t hwnd)> invalidate;     // any thread
    std::function<void(uintptr_t hwnd)> capture;        // UI thread: SetCapture
    std::function<void()> releaseCapture;               // UI thread: ReleaseCapture
};
extern viewerEffects viewerShell;

struct vBtn {
    const char* label;
    const char* combo;
    int w;  // at 96 DPI
};
extern const std::vector<vBtn> vButtons;
// The bar at 96 DPI: its height, the first shortcut's left edge, the gap
// between shortcuts.
inline constexpr int vBarH = 40, vBarPad = 10, vBarGap = 6;

struct barHit {
    std::string name;  // a shortcut name, or "stop"
    bool hit = false;
};

class viewerS {
public:
    viewerS(std::string s, std::string p) : sess(std::move(s)), peer(std::move(p)) {}

    const std::string sess;
    const std::string peer;
    std::atomic<uintptr_t> hwnd{0};

    std::mutex mu;  // guards fb, w, h, got, fid, shown, scratch, dec and the placement
    Bytes fb;       // w × h × 4: blue, green, red, 255
    int w = 0, h = 0;
    bool got = false;
    int64_t fid = 0;    // the last frame decoded into fb
    int64_t shown = 0;  // the frame the last paint showed
    // Each record is decoded here first, so a record that fails leaves fb as
    // it was; a whole-frame record is then swapped in instead of copied.
    Bytes scratch;
    // The JPEG decoder, made at the first frame and freed with the record.
    // Not thread_local: in the mingw build a thread_local with a destructor
    // crashes when its thread ends.
    std::shared_ptr<void> dec;

    // UI thread only.
    std::string note;
    Clock::time_point lastMove{};
    // Where the picture was last painted: written by painting under mu,
    // read by the window procedure on the same thread.
    int ix = 0, iy = 0, iw = 0, ih = 0;
    int64_t traced = 0;              // the last frame reported to rcTrace.shown
    unsigned pressed = 0;            // buttons pressed on the picture and not yet released, bit per button
    std::atomic<bool> ended{false};  // "rc_end" was sent: nothing more goes out

    // Copies a decoded BGRA picture of pw × ph (fourth byte 255, as the
    // decoder writes it) into fb at (ox, oy), dropping what falls right of w
    // or below h. The caller holds mu.
    void blit(const uint8_t* pic, int pw, int ph, int ox, int oy);
    // Fits the picture under the bar of a client area, keeping its
    // proportions, and records the placement. False while nothing arrived.
    // The caller holds mu, so the placement and the frame it is used to
    // stretch come from one hold of the lock.
    bool layout(int clientW, int clientH);
    // UI thread: client point to normalised remote coordinates (0..65535).
    bool toRemote(int px, int py, int& x, int& y) const;
    // Position for a button release: mapped, clamped to the picture's edge
    // when outside it, (0, 0) while nothing is painted.
    void releaseAt(int px, int py, int& x, int& y) const;
    // UI thread: what a press in the bar hits.
    barHit barButton(int x, int y, int clientW) const;
    // Fills in "t" and "sess" and sends; nothing once the session was ended
    // from here.
    void input(Msg m) const;
};

extern std::shared_ptr<viewerS> view;  // guarded by viewMu
extern std::mutex viewMu;

// The viewer window's place: 9/10 of the primary work area (left, top,
// width, height) each way, centred in it; and its title.
struct viewerBox {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const viewerBox&) const = default;
};
viewerBox viewerPlace(int left, int top, int width, int height);
std::string viewerTitle(const std::string& peer);

// The viewer a message of window hwnd belongs to: the current one while its
// window is being created (hwnd not known yet) or when hwnd is its window.
std::shared_ptr<viewerS> viewerFor(uintptr_t hwnd);

bool viewerActive();
void viewerOpen(const std::string& sess, const std::string& peer);  // UI thread
void viewerClose();                                                 // UI thread, sends nothing
void viewerNote(const std::string& s);                              // UI thread
// Network thread: one "rc_frame"; acknowledges every frame it accepts.
void viewerFrame(const Msg& m, Bytes body);

// UI thread: the viewer window's client area of cw × ch onto c: the bar with
// the shortcut buttons and "Terminer", the remote picture fitted under it
// (or the waiting text), and the note strip. Placement and picture are taken
// under one hold of v.mu.
void paintViewer(Canvas& c, viewerS& v, int cw, int ch);
// UI thread, once a paint is on the screen: reports a newly shown frame to
// the timing hooks.
void viewerPainted(viewerS& v);

}  // namespace vorlek
