// Remote input on the helped PC: the session check, clamping, the kinds, the
// held keys and buttons, and what the helped person keeps for themselves.
// While control is paused nothing of the helper's reaches Windows: the
// pointer becomes the marker. Input aimed at Vorlek's own windows is never
// injected, so the helper cannot answer its cards or write in its name.
#include <algorithm>

#include "client/host.h"
#include "client/injector.h"
#include "proto/catalog.h"

namespace vorlek {

namespace {

// Mouse flags of the injected events.
constexpr uint32_t mouseMoveAbs = 0xC001;  // MOVE | VIRTUALDESK | ABSOLUTE
constexpr uint32_t mouseWheel = 0x0800;
struct buttonFlags {
    uint32_t down, up;
};
constexpr buttonFlags buttonTable[] = {{0x0002, 0x0004}, {0x0008, 0x0010}, {0x0020, 0x0040}};

const std::vector<uint32_t>* comboKeys(std::string_view c) {
    static const std::vector<uint32_t> win{0x15B}, altTab{0x38, 0x0F}, taskmgr{0x1D, 0x2A, 0x01};
    if (c == combos::win) return &win;
    if (c == combos::altTab) return &altTab;
    if (c == combos::taskmgr) return &taskmgr;
    return nullptr;
}

int32_t clampNorm(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, 65535)); }

void scanOf(uint32_t code, bool up) { sendScan(uint16_t(code & 0xFF), (code & 0x100) != 0, up); }

bool ownWindowAt(int32_t x, int32_t y) { return hostShell.ownWindowAt && hostShell.ownWindowAt(x, y); }
bool ownWindowFocused() { return hostShell.ownWindowFocused && hostShell.ownWindowFocused(); }

bool anyHeld(const std::map<int, bool>& buttons) {
    return std::any_of(buttons.begin(), buttons.end(), [](const auto& b) { return b.second; });
}

// Paused: the helper shows instead of driving. hostMu held.
void point(hostS& s, const std::string& kind, int32_t x, int32_t y) {
    if (!s.marker || !hostShell.pointMarker) return;
    if (kind == inputKinds::move) hostShell.pointMarker(s.marker, markerEvent::move, x, y);
    else if (kind == inputKinds::down) hostShell.pointMarker(s.marker, markerEvent::ring, x, y);
}

// One button event; false when it was aimed at a Vorlek window and dropped.
// hostMu held.
bool button(hostS& s, bool down, int b, int32_t x, int32_t y) {
    const buttonFlags& f = buttonTable[b];
    if (ownWindowAt(x, y)) {
        auto it = s.buttons.find(b);
        if (down || it == s.buttons.end() || !it->second) return false;
        // A button held from elsewhere is freed where the pointer is: its
        // moves onto Vorlek's windows were not injected.
        it->second = false;
        sendMouse(f.up, 0, 0, 0);
        return true;
    }
    s.buttons[b] = down;
    sendMouse((down ? f.down : f.up) | mouseMoveAbs, x, y, 0);
    return true;
}

// Not paused. False when the input was aimed at a Vorlek window and dropped.
// hostMu held.
bool inject(hostS& s, const Msg& m, int32_t x, int32_t y) {
    const std::string& k = m.Kind;
    if (k == inputKinds::move) {
        // A drag onto Vorlek's windows would end in a release there.
        if (anyHeld(s.buttons) && ownWindowAt(x, y)) return true;
        sendMouse(mouseMoveAbs, x, y, 0);
    } else if (k == inputKinds::down || k == inputKinds::up) {
        if (m.Button < 0 || m.Button > 2) return true;
        return button(s, k == inputKinds::down, int(m.Button), x, y);
    } else if (k == inputKinds::wheel) {
        sendMouse(mouseWheel, 0, 0, int32_t(std::clamp<int64_t>(m.Delta, INT32_MIN, INT32_MAX)));
    } else if (k == inputKinds::key) {
        if (m.Scan < 1 || m.Scan > 255) return true;
        // Releases always pass, so nothing stays held.
        if (!m.Up && ownWindowFocused()) return false;
        s.keys[uint32_t(m.Scan) | (m.Ext ? 0x100u : 0u)] = !m.Up;
        sendScan(uint16_t(m.Scan), m.Ext, m.Up);
    } else if (k == inputKinds::combo) {
        // The shortcuts act on Windows itself; Alt+Tab is the helper's way
        // out when Vorlek has the focus.
        if (const auto* keys = comboKeys(m.Combo)) sendCombo(*keys);
    } else if (k == inputKinds::release) {
        s.releaseAll();
    }
    return true;
}

}  // namespace

void hostS::releaseAll() {
    for (auto& [code, held] : keys)
        if (held) scanOf(code, true);
    keys.clear();
    for (auto& [b, held] : buttons)
        if (held && b >= 0 && b < 3) sendMouse(buttonTable[b].up, 0, 0, 0);
    buttons.clear();
}

void hostInput(const Msg& m) {
    std::shared_ptr<hostS> tell;
    {
        std::lock_guard lk(hostMu);
        if (!host || m.Sess != host->sess) return;
        hostS& s = *host;
        const int32_t x = clampNorm(m.X), y = clampNorm(m.Y);
        if (s.paused) {
            point(s, m.Kind, x, y);
            // Nothing is held while paused; a release stays harmless.
            if (m.Kind == inputKinds::release) s.releaseAll();
            return;
        }
        if (!inject(s, m, x, y)) tell = host;
    }
    // The note is sent outside hostMu: no lock is taken under it.
    if (tell) tell->tellOwnWindows();
}

void sendCombo(const std::vector<uint32_t>& codes) {
    for (uint32_t c : codes) scanOf(c, false);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) scanOf(*it, true);
}

}  // namespace vorlek
