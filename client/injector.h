#pragma once
// The input injector seam: one synthetic mouse event, one key event by scan
// code. The Windows injector (SendInput) lives in client/win32/; tests
// install recorders. Results are not examined: injection may silently fail
// (secure desktop) and nothing is retried.
#include <cstdint>

namespace vorlek {

struct injector {
    virtual ~injector() = default;
    virtual void sendMouse(uint32_t flags, int32_t x, int32_t y, int32_t data) = 0;
    virtual void sendScan(uint16_t scan, bool ext, bool up) = 0;
};

// Flags of one keyboard record injected by scan code: KEYEVENTF_SCANCODE,
// plus KEYEVENTF_EXTENDEDKEY and KEYEVENTF_KEYUP as asked.
constexpr uint32_t scanKeyFlags(bool ext, bool up) { return 0x0008u | (ext ? 0x0001u : 0u) | (up ? 0x0002u : 0u); }
// The code MapVirtualKeyW (MAPVK_VSC_TO_VK_EX) is given for a scan code.
constexpr uint32_t scanToVkQuery(uint16_t scan, bool ext) { return uint32_t(scan) | (ext ? 0xE000u : 0u); }

// The installed injector (none: events go nowhere). Set at start-up, before
// any hosted session; the caller keeps it alive.
void setInjector(injector* inj);

void sendMouse(uint32_t flags, int32_t x, int32_t y, int32_t data);
void sendScan(uint16_t scan, bool ext, bool up);

}  // namespace vorlek
