#include "client/viewinput.h"

#include "client/net.h"
#include "client/rctrace.h"
#include "proto/catalog.h"

namespace vorlek {

namespace {

// The signed 16-bit words of a mouse message's position.
int loX(int64_t lp) { return int16_t(uint16_t(lp & 0xFFFF)); }
int hiY(int64_t lp) { return int16_t(uint16_t((lp >> 16) & 0xFFFF)); }

Msg inputMsg(std::string_view kind) {
    Msg m;
    m.Kind = kind;
    return m;
}

void mouse(const viewerS& v, std::string_view kind, int button, int x, int y) {
    Msg m = inputMsg(kind);
    m.Button = button;
    m.X = x;
    m.Y = y;
    v.input(m);
}

// Presses outside the picture send nothing; inside, the mouse is captured so
// the release arrives even when it happens outside the window.
void press(viewerS& v, int button, int px, int py) {
    int x = 0, y = 0;
    if (!v.toRemote(px, py, x, y)) return;
    if (v.hwnd && viewerShell.capture) viewerShell.capture(v.hwnd);
    v.pressed |= 1u << button;
    mouse(v, inputKinds::down, button, x, y);
}

// The capture stays until the last button is up: another button's release
// outside the window must still arrive.
void release(viewerS& v, int button, int px, int py) {
    v.pressed &= ~(1u << button);
    if (!v.pressed && viewerShell.releaseCapture) viewerShell.releaseCapture();
    int x = 0, y = 0;
    v.releaseAt(px, py, x, y);
    mouse(v, inputKinds::up, button, x, y);
}

}  // namespace

void viewerEnd(viewerS& v) {
    if (!v.ended.exchange(true)) {
        Msg m;
        m.T = kinds::rcEnd;
        m.Sess = v.sess;
        sendMsg(m);
    }
    viewerClose();
}

bool viewInput(viewerS& v, uint32_t msg, uint64_t wParam, int64_t lParam, int clientW, Clock::time_point now) {
    using namespace viewMsg;
    const int px = loX(lParam), py = hiY(lParam);
    switch (msg) {
    case closeMsg: viewerEnd(v); return true;
    case killFocus:
        // Nothing may stay held on the controlled PC when the helper
        // switches away.
        v.input(inputMsg(inputKinds::release));
        v.pressed = 0;
        return true;
    case keyDown:
    case sysKeyDown:
    case keyUp:
    case sysKeyUp: {
        Msg m = inputMsg(inputKinds::key);
        m.Scan = (lParam >> 16) & 0xFF;
        m.Ext = ((lParam >> 24) & 1) != 0;
        m.Up = msg == keyUp || msg == sysKeyUp;
        v.input(m);
        return true;  // Alt, F10 and Alt+F4 act on the controlled PC only
    }
    case charMsg:
    case sysChar: return true;
    case mouseMove: {
        int x = 0, y = 0;
        if (!v.toRemote(px, py, x, y) || now - v.lastMove < moveInterval) return true;
        v.lastMove = now;
        Msg m = inputMsg(inputKinds::move);
        m.X = x;
        m.Y = y;
        v.input(m);
        if (rcTrace.moved) rcTrace.moved(x, y);
        return true;
    }
    case lButtonDown: {
        const barHit hit = v.barButton(px, py, clientW);
        if (hit.hit) {
            if (hit.name == "stop") {
                viewerEnd(v);
            } else {
                Msg m = inputMsg(inputKinds::combo);
                m.Combo = hit.name;
                v.input(m);
            }
            return true;
        }
        press(v, 0, px, py);
        return true;
    }
    case lButtonDblClk: press(v, 0, px, py); return true;
    case rButtonDown: press(v, 1, px, py); return true;
    case mButtonDown: press(v, 2, px, py); return true;
    case lButtonUp: release(v, 0, px, py); return true;
    case rButtonUp: release(v, 1, px, py); return true;
    case mButtonUp: release(v, 2, px, py); return true;
    case mouseWheel: {
        Msg m = inputMsg(inputKinds::wheel);
        m.Delta = int16_t(uint16_t((wParam >> 16) & 0xFFFF));
        v.input(m);
        return true;
    }
    default: return false;
    }
}

}  // namespace vorlek
