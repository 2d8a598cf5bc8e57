#pragma once
// The notification-area icon's portable side: which icon and tip show the
// client's state, the texts written into the icon record's fixed fields,
// what the right-click menu offers and what each of its commands does.
// client/win32/tray_win.cpp makes the platform calls. UI thread only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlek {

// Icon resource ids, also the indexes of the loaded icons.
namespace trayIcons {
constexpr int connected = 1;
constexpr int unread = 2;
constexpr int offline = 3;
}  // namespace trayIcons

struct trayLook {
    int icon = trayIcons::offline;
    std::string tip;
    bool operator==(const trayLook&) const = default;
};

// Unread messages win over the offline state, which wins over connected.
trayLook trayLookFor(int64_t unread, bool online);
// The look of the current conversation state (unread, online).
trayLook currentTrayLook();

// Sizes of the icon record's text fields in UTF-16 units, terminating zero
// included.
inline constexpr size_t tipUnits = 128;
inline constexpr size_t infoTitleUnits = 64;
inline constexpr size_t infoUnits = 256;

// What copyU16 puts into a field of n units before its zero: the text in
// UTF-16 (invalid bytes as U+FFFD), cut to its first n - 1 units. A text
// holding U+0000 cannot be passed to the shell and gives nothing.
std::u16string fieldUnits(std::string_view text, size_t n);

// Clears the field, then writes fieldUnits(text, N) into it. C is char16_t
// in portable code and wchar_t on Windows.
template <class C, size_t N>
void copyU16(C (&field)[N], std::string_view text) {
    static_assert(sizeof(C) == 2, "a UTF-16 field");
    std::fill(field, field + N, C(0));
    std::u16string u = fieldUnits(text, N);
    std::copy(u.begin(), u.end(), field);
}

// Command numbers of the tray menu; 0 is a separator or a dismissed menu.
namespace trayCmds {
constexpr int open = 1;
constexpr int nick = 2;
constexpr int autostart = 3;
constexpr int quit = 4;
constexpr int stopShare = 5;
constexpr int code = 6;
constexpr int invite = 7;
constexpr int revoke = 8;
}  // namespace trayCmds

struct trayItem {
    int cmd = 0;  // 0: a separator
    std::string label;
    bool checked = false;
    bool operator==(const trayItem&) const = default;
};

// What the menu depends on.
struct trayMenuState {
    bool needInvite = false;  // an invitation code is needed
    bool admin = false;
    bool online = false;
    bool hosting = false;    // this PC is being controlled
    bool autostart = false;  // starts with Windows
};
std::vector<trayItem> trayItems(const trayMenuState& s);
// The state now: flows, conversation, host and the autostart query.
trayMenuState currentTrayMenuState();

// Runs a chosen command. The menu is gone by then, so the command judges the
// state of this moment; 0 and unknown numbers do nothing.
void trayCommand(int cmd);

}  // namespace vorlek
