#pragma once
// The dialogs as data: every window and control rectangle computed before
// anything is created (input dialogs, cards stacked in the corner of the
// work area, pick dialogs in one or two columns), and the bookkeeping of the
// open dialogs (one ending per dialog, the callback after the window is
// gone). client/win32/dialogs_win.cpp creates the windows. UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/canvas.h"
#include "client/mainwin.h"
#include "proto/records.h"

namespace vorlek {

// Control ids.
namespace ctlIDs {
constexpr int confirm = 1, cancel = 2, other = 3;
constexpr int title = 100, label = 101, edit = 102, nameCaption = 103;
constexpr int firstCheck = 200;
}  // namespace ctlIDs

enum class ctlKind { label, edit, button, check };

struct ctlPlan {
    ctlKind kind = ctlKind::label;
    int id = 0;
    uiRect r;
    std::string text;
    fontID font = fontID::body;
    uint32_t style = 0;  // besides WS_CHILD | WS_VISIBLE
    int limit = 0;       // edit fields: most characters, 0 for the default
    bool operator==(const ctlPlan&) const = default;
};

struct dialogPlan {
    std::string title;
    uiRect win;  // window position and size on the screen
    uint32_t exStyle = 0, style = 0;
    int H = 0;  // client height of the content
    std::vector<ctlPlan> controls;
};

// Input dialogs (withEdit, no card) and cards (card, no edit). The label is
// measured with the body font at the inner width; stacked is the number of
// open dialogs without an edit field (cards move up by their own height
// plus 8 for each). A card with an other button is wider and has it
// between yes (right) and no (left).
dialogPlan buildDialog(Canvas& measurer, const screenInfo& scr, const std::string& title, const std::string& label,
                       bool withEdit, const std::string& initial, const std::string& yes, const std::string& no,
                       bool card, int stacked, const std::string& other = {});
// One check box per person, filled column by column; two columns past 8.
dialogPlan buildPick(const screenInfo& scr, const std::string& title, const std::string& label, bool withName,
                     const std::vector<User>& people, const std::string& yes);

// Window handles as the portable code sees them.
using winID = uint64_t;

// One open dialog.
struct dialog {
    winID hwnd = 0;
    winID edit = 0;
    std::function<void(bool ok, const std::string& text)> onDone;
    bool closed = false;
    std::vector<winID> checks;
    std::vector<std::string> checkIDs;
    std::vector<std::string> picked;

    // Collects the answer, destroys the window, then calls back (once).
    void finish(bool ok);
    // The other button of a three-way card: onOther instead of onDone.
    std::function<void()> onOther;
    void finishOther();
    // Destroys the window without calling back.
    void close();
};

extern std::unordered_map<winID, std::shared_ptr<dialog>> dialogs;
// The open input or pick dialog, which gets the dialog keys; 0 for none.
extern winID activeDlg;
// Open dialogs without an edit field (cards, pick dialogs without a name).
int stackedDialogs();

// What finish and close need from the platform.
struct dialogPlatform {
    std::function<std::string(winID)> text;
    std::function<bool(winID)> checked;
    std::function<void(winID)> destroy;
};
extern dialogPlatform dlgPlatform;

}  // namespace vorlek
