/*
 * Runs a screen snip from the button to a sent image, through the shared snip state and the
 * platform functions in snipWin. startSnip hides the main window, and a quarter second later
 * openSnip grabs the desktop and opens the overlay. snipDown, snipMove and snipUp track a drag
 * that paintSnip draws. finishSnip cuts the selection before closeSnip frees the pixels and
 * restores the window.
 */
#include "client/snip.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "client/app.h"
#include "client/capturer.h"
#include "client/config.h"
#include "client/flows.h"
#include "client/gfx.h"
#include "client/imagesend.h"
#include "client/shell.h"
#include "client/uiqueue.h"

namespace vorlek {

snipState snip;
snipWindowFns snipWin;

namespace {

constexpr int vkReturn = 13, vkEscape = 27;
constexpr int minSide = 8;  // a selection must be larger than this both ways

// Uses the platform's timer when installed; otherwise a detached thread sleeps 250 ms and posts f
// with ui, so f still runs on the UI thread.
void after250(std::function<void()> f) {
    if (snipWin.later) {
        snipWin.later(std::move(f));
        return;
    }
    std::thread([f = std::move(f)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ui(std::move(f));
    }).detach();
}

void repaintSnip() {
    if (snip.hwnd && snipWin.invalidate) snipWin.invalidate(snip.hwnd);
}

}  // namespace

snipSel snipRect(const snipState& s) {
    snipSel r;
    // Normalises either drag direction and clips to the picture: a drag from x0 = 50 to x = -20
    // gives x0 0, x1 50.
    r.x0 = std::max(0, std::min(s.x0, s.x));
    r.x1 = std::min(s.w, std::max(s.x0, s.x));
    r.y0 = std::max(0, std::min(s.y0, s.y));
    r.y1 = std::min(s.h, std::max(s.y0, s.y));
    return r;
}

std::vector<uint8_t> dimPixels(const uint8_t* pix, size_t n) {
    std::vector<uint8_t> d(n);
    // The test i + 3 < n skips a trailing partial pixel, whose bytes stay zero; a byte of 200
    // becomes 100.
    for (size_t i = 0; i + 3 < n; i += 4) {
        d[i] = pix[i] >> 1;
        d[i + 1] = pix[i + 1] >> 1;
        d[i + 2] = pix[i + 2] >> 1;
        d[i + 3] = 255;
    }
    return d;
}

picture cutSnip(const snipState& s, const snipSel& r) {
    picture p;
    // An empty selection, or pixels fewer than w × h × 4, gives an empty picture.
    if (r.empty() || s.pix.size() < size_t(s.w) * size_t(s.h) * 4) return p;
    p.w = r.x1 - r.x0;
    p.h = r.y1 - r.y0;
    p.rgba.resize(size_t(p.w) * size_t(p.h) * 4);
    uint8_t* dst = p.rgba.data();
    for (int y = r.y0; y < r.y1; y++) {
        const uint8_t* src = s.pix.data() + (size_t(y) * size_t(s.w) + size_t(r.x0)) * 4;
        for (int x = r.x0; x < r.x1; x++, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 255;
        }
    }
    return p;
}

uiRect snipHintRect(int primaryW) {
    const int P = dp(610);
    // The pill is dp(610) wide and centred in primaryW: 1920 at scale 1 puts it at x = 655, dp(20)
    // from the top.
    return {(primaryW - P) / 2, dp(20), P, dp(36)};
}

void paintSnip(Canvas& cv, const snipState& s, int primaryW) {
    if (!s.dim.empty()) cv.blitBGRA(s.dim.data(), s.w, s.h, 0, 0, s.w, s.h, 0, 0, s.w, s.h);
    if (s.dragging) {
        snipSel r = snipRect(s);
        if (!r.empty()) {
            const int sw = r.x1 - r.x0, sh = r.y1 - r.y0;
            // The source starts at the selection's first row and spans its
            // whole height: GDI counts a partial top-down source's y from the
            // bottom (measured under Wine), so sy stays 0.
            if (!s.pix.empty())
                cv.blitBGRA(s.pix.data() + size_t(r.y0) * size_t(s.w) * 4, s.w, sh, r.x0, 0, sw, sh, r.x0, r.y0,
                            sw, sh);
            // Two pixels at every DPI.
            cv.fillRect(r.x0, r.y0, sw, 2, colAccent);
            // The frame is drawn inside the selection's edges on the overlay only; cutSnip reads
            // s.pix, so the frame never reaches the picture.
            cv.fillRect(r.x0, r.y1 - 2, sw, 2, colAccent);
            cv.fillRect(r.x0, r.y0, 2, sh, colAccent);
            cv.fillRect(r.x1 - 2, r.y0, 2, sh, colAccent);
        }
    }
    uiRect h = snipHintRect(primaryW);
    cv.roundRect(h.x, h.y, h.w, h.h, dp(18), colSide);
    cv.text(snipHint, h.x, h.y, h.w, h.h, fontID::body, colSideTxt, textFlags::centredBoth);
}

void startSnip() {
    if (!online) {
        shellCall(shell.setNotice, std::string("Pas de connexion au serveur de la maison."));
        return;
    }
    if (askNickIfMissing()) return;
    if (snip.hwnd) return;
    // Visibility is read before hideMain, so restoreAfterSnip knows whether to bring the window
    // back.
    snip.wasVisible = shellCall(shell.isVisible);
    snipRoom = curRoom;
    if (snipWin.hideMain) snipWin.hideMain();
    after250(openSnip);
}

void openSnip() {
    // startSnip only checks hwnd, which is set here, so two presses within 250 ms queue two
    // openSnip calls; the second stops here.
    if (snip.hwnd) return;
    std::unique_ptr<capturer> c = newCapturer(0);
    if (!c || !c->grab(false)) {
        if (c) c->free();
        restoreAfterSnip();
        shellCall(shell.setNotice, std::string("Capture d'écran impossible."));
        return;
    }
    snip.w = c->w;
    snip.h = c->h;
    const size_t n = size_t(c->w) * size_t(c->h) * 4;
    // The w × h × 4 bytes are copied, and the origin kept, before the capturer is freed.
    snip.pix.assign(c->pix, c->pix + n);
    snip.dim = dimPixels(snip.pix.data(), n);
    const int sx = c->sx, sy = c->sy;
    c->free();
    snip.dragging = false;
    snip.hwnd = snipWin.open ? snipWin.open(sx, sy, snip.w, snip.h) : 0;
    if (!snip.hwnd) {
        // No overlay could be made: nothing to select on.
        snip.pix.clear();
        snip.dim.clear();
        restoreAfterSnip();
        shellCall(shell.setNotice, std::string("Capture d'écran impossible."));
    }
}

void closeSnip() {
    if (snip.hwnd) {
        uintptr_t h = snip.hwnd;
        // hwnd is zeroed before destroy, so snipKey and repaintSnip ignore anything arriving while
        // the window goes.
        snip.hwnd = 0;
        if (snipWin.destroy) snipWin.destroy(h);
    }
    snip.dragging = false;
    snip.pix = {};
    snip.dim = {};
    restoreAfterSnip();
}

void finishSnip(int x0, int y0, int x1, int y1) {
    // The cut comes before closeSnip, which drops snip.pix.
    picture p = cutSnip(snip, {x0, y0, x1, y1});
    closeSnip();
    if (!p.rgba.empty()) sendImage(std::move(p));
}

void restoreAfterSnip() {
    if (snip.wasVisible) showMain();
}

void snipKey(int vk) {
    if (!snip.hwnd) return;
    if (vk == vkReturn) finishSnip(0, 0, snip.w, snip.h);
    else if (vk == vkEscape) closeSnip();
}

void snipDown(int x, int y) {
    snip.x0 = snip.x = x;
    snip.y0 = snip.y = y;
    snip.dragging = true;
    if (snipWin.captureMouse) snipWin.captureMouse(snip.hwnd);
}

void snipMove(int x, int y) {
    if (!snip.dragging) return;
    snip.x = x;
    snip.y = y;
    repaintSnip();
}

void snipUp(int x, int y) {
    // Releasing the capture reports its loss at once: the drag ends first.
    const bool wasDragging = snip.dragging;
    snip.dragging = false;
    if (snipWin.releaseMouse) snipWin.releaseMouse();
    if (!wasDragging) return;
    snip.x = x;
    snip.y = y;
    snipSel r = snipRect(snip);
    // Both sides must exceed minSide: 9 × 9 is sent, 8 × 200 is not, and the overlay stays for
    // another drag.
    if (r.x1 - r.x0 > minSide && r.y1 - r.y0 > minSide) finishSnip(r.x0, r.y0, r.x1, r.y1);
    else repaintSnip();
}

void snipCaptureLost() {
    // Once snipUp has ended the drag, the capture loss it causes changes nothing.
    if (!snip.dragging) return;
    snip.dragging = false;
    repaintSnip();
}

void installSnip() { mainHooks.startSnip = startSnip; }

}  // namespace vorlek
