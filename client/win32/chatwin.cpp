#include "chatwin.h"

#include "client/gfx.h"
#include "gdicanvas.h"
#include "winkit.h"

namespace vorlek {

HWND hChat = nullptr;

LRESULT CALLBACK chatProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return guarded([&]() -> LRESULT {
        switch (msg) {
        case WM_ERASEBKGND: return 1;
        case WM_PAINT:
            paintBuffered(w, [](Canvas& c, int cw, int ch) { c.fillRect(0, 0, cw, ch, colPaper); });
            return 0;
        }
        return defProc(w, msg, wp, lp);
    });
}

HWND createChatWindow(HWND parent) {
    hChat = createWindow(0, L"VorlekChat", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, 10, 10, parent, 10);
    return hChat;
}

}  // namespace vorlek
