// Remote input injected with SendInput, one record per call. Keys go by scan
// code, so the helper's key acts as the key at the same place on this PC's
// layout; the virtual-key code is filled in for programs that read it.
#include "remote_win.h"

namespace vorlek {

static_assert(sizeof(INPUT) == 40, "SendInput is given the 64-bit record size");

void sendInputInjector::sendMouse(uint32_t flags, int32_t x, int32_t y, int32_t data) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = x;
    in.mi.dy = y;
    in.mi.mouseData = static_cast<DWORD>(data);
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof in);
}

void sendInputInjector::sendScan(uint16_t scan, bool ext, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wScan = scan;
    in.ki.dwFlags = scanKeyFlags(ext, up);
    in.ki.wVk = LOWORD(MapVirtualKeyW(scanToVkQuery(scan, ext), MAPVK_VSC_TO_VK_EX));
    SendInput(1, &in, sizeof in);
}

}  // namespace vorlek
