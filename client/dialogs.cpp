/*
 * Lays out confirmation cards, input dialogs and pick lists as plans of window rectangles and
 * controls, computed from screen sizes and measured label heights, and keeps the live dialogs
 * keyed by window. The platform side reads results and destroys windows through the dlgPlatform
 * callbacks. finish and finishOther read what the user entered, then close; close drops the dialog
 * from the registry and destroys its window, and only after that is the callback run. Each of them
 * keeps its own shared reference, so the record outlives its removal from dialogs.
 */
#include "client/dialogs.h"

#include <algorithm>

#include "client/gfx.h"

namespace vorlek {

// Owns every open dialog; removing an entry may release the last reference to it.
std::unordered_map<winID, std::shared_ptr<dialog>> dialogs;
winID activeDlg = 0;
dialogPlatform dlgPlatform;

namespace {

// Window styles.
constexpr uint32_t cardExStyle = 0x08000088;   // topmost, tool window, never activated
constexpr uint32_t cardStyle = 0x80800000;     // popup with a border, no caption
constexpr uint32_t inputExStyle = 0x00000008;  // topmost
constexpr uint32_t inputStyle = 0x80C80000;    // popup with caption and close box
// Control styles besides WS_CHILD | WS_VISIBLE.
constexpr uint32_t editStyle = 0x00810080;  // border, tab stop, horizontal scrolling
constexpr uint32_t buttonStyle = 0x10000;   // tab stop
constexpr uint32_t defButtonStyle = 0x10001;
constexpr uint32_t checkStyle = 0x10003;  // tab stop, automatic check box
// Labels show "&" as typed (SS_NOPREFIX): names, help texts and the
// server's reasons are shown unchanged, as they were measured.
constexpr uint32_t labelStyle = 0x80;

// A check box has no such style: its "&" is written twice to show as one.
std::string checkText(const std::string& s) {
    std::string out;
    // Example: "R&D" becomes "R&&D".
    for (char c : s) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

// Gives a shared copy, or null when the window is not registered.
std::shared_ptr<dialog> lookup(winID h) {
    auto it = dialogs.find(h);
    return it == dialogs.end() ? nullptr : it->second;
}

// Centres on the whole screen, not the work area: with scr.w 1920 and w 416, x is 752.
uiRect centred(const screenInfo& scr, int w, int h) { return {(scr.w - w) / 2, (scr.h - h) / 2, w, h}; }

}  // namespace

dialogPlan buildDialog(Canvas& measurer, const screenInfo& scr, const std::string& title, const std::string& label,
                       bool withEdit, const std::string& initial, const std::string& yes, const std::string& no,
                       bool card, int stacked, const std::string& other) {
    const int cw = other.empty() ? dp(400) : dp(460), pad = dp(18), inner = cw - 2 * pad;
    // The label is measured at the inner width, and a short or empty label still gets dp(20) of
    // height.
    const int th = std::max(measurer.measure(label, fontID::body, inner).h, dp(20));
    const int y = pad + (card ? dp(28) : 0);
    const int editY = y + th + dp(10);
    // Without an edit field, the buttons take the place the edit would have had.
    const int btnY = withEdit ? editY + dp(30) + dp(14) : editY;
    dialogPlan d;
    d.title = title;
    d.H = btnY + dp(32) + pad;
    if (card) {
        d.exStyle = cardExStyle;
        d.style = cardStyle;
        d.win = {scr.work.x + scr.work.w - cw - dp(16), scr.work.y + scr.work.h - d.H - dp(16), cw, d.H};
        // Each card already stacked moves this one up by its own height plus dp(8), so cards grow
        // upward from the work area's bottom-right corner.
        d.win.y -= stacked * (d.H + dp(8));
        d.controls.push_back(
            {ctlKind::label, ctlIDs::title, {pad, pad - dp(2), inner, dp(28)}, title, fontID::btn, labelStyle});
    } else {
        d.exStyle = inputExStyle;
        d.style = inputStyle;
        d.win = centred(scr, cw + dp(16), d.H + dp(40));
    }
    d.controls.push_back(
        {ctlKind::label, ctlIDs::label, {pad, y, inner, th + dp(2)}, label, fontID::body, labelStyle});
    if (withEdit)
        d.controls.push_back(
            {ctlKind::edit, ctlIDs::edit, {pad, editY, inner, dp(30)}, initial, fontID::body, editStyle});
    // The confirm button is right-aligned at the padding, and wider for that one long label.
    const int bw = yes == "Envoyer la demande" ? dp(170) : dp(120);
    const int bx = cw - pad - bw;
    d.controls.push_back({ctlKind::button,
                          ctlIDs::confirm,
                          {bx, btnY, bw, dp(32)},
                          yes,
                          fontID::btn,
                          withEdit ? defButtonStyle : buttonStyle});
    // nx is where a 120-wide button would start, dp(8) left of confirm. The other button starts 30
    // further left and is 150 wide, so it too ends dp(8) before confirm; nx then moves 158 left,
    // which puts cancel's right edge dp(8) before the other button.
    int nx = bx - dp(120) - dp(8);
    if (!other.empty()) {
        d.controls.push_back({ctlKind::button,
                              ctlIDs::other,
                              {nx - dp(30), btnY, dp(150), dp(32)},
                              other,
                              fontID::btn,
                              buttonStyle});
        nx -= dp(150) + dp(8);
    }
    if (!no.empty())
        d.controls.push_back(
            {ctlKind::button, ctlIDs::cancel, {nx, btnY, dp(120), dp(32)}, no, fontID::btn, buttonStyle});
    return d;
}

dialogPlan buildPick(const screenInfo& scr, const std::string& title, const std::string& label, bool withName,
                     const std::vector<User>& people, const std::string& yes) {
    const int pad = dp(18), cw = dp(420), rowH = dp(28);
    const int n = static_cast<int>(people.size());
    // Up to 8 people fit in one column, more are split into two; rows rounds up. With 11 people
    // that gives 2 columns of 6 rows, and zero people give no rows.
    const int cols = n <= 8 ? 1 : 2;
    const int rows = (n + cols - 1) / cols;
    const int colW = (cw - 2 * pad) / cols;
    const int listY = pad + dp(44) + (withName ? dp(40) : 0);
    const int by = listY + rows * rowH + dp(16);
    dialogPlan d;
    d.title = title;
    d.H = by + dp(32) + pad;
    d.exStyle = inputExStyle;
    d.style = inputStyle;
    d.win = centred(scr, cw + dp(16), d.H + dp(40));
    d.controls.push_back(
        {ctlKind::label, ctlIDs::label, {pad, pad, cw - 2 * pad, dp(40)}, label, fontID::body, labelStyle});
    if (withName) {
        d.controls.push_back({ctlKind::label,
                              ctlIDs::nameCaption,
                              {pad, pad + dp(48), dp(120), dp(24)},
                              "Nom du groupe :",
                              fontID::body,
                              labelStyle});
        d.controls.push_back({ctlKind::edit,
                              ctlIDs::edit,
                              {pad + dp(124), pad + dp(44), cw - 2 * pad - dp(124), dp(28)},
                              "",
                              fontID::body,
                              editStyle,
                              30});
    }
    for (int i = 0; i < n; i++) {
        const User& u = people[static_cast<size_t>(i)];
        // Filled column by column: with 6 rows, person 7 goes in column 1, row 1.
        int column = i / rows, row = i % rows;
        d.controls.push_back({ctlKind::check,
                              ctlIDs::firstCheck + i,
                              {pad + colW * column, listY + rowH * row, colW - dp(8), rowH},
                              checkText(u.Online ? u.Nick + "  (en ligne)" : u.Nick),
                              fontID::body,
                              checkStyle});
    }
    d.controls.push_back({ctlKind::button,
                          ctlIDs::confirm,
                          {cw - pad - dp(150), by, dp(150), dp(32)},
                          yes,
                          fontID::btn,
                          defButtonStyle});
    // Cancel is 120 wide and ends dp(8) left of the 150-wide confirm.
    d.controls.push_back({ctlKind::button,
                          ctlIDs::cancel,
                          {cw - pad - dp(150) - dp(128), by, dp(120), dp(32)},
                          "Annuler",
                          fontID::btn,
                          buttonStyle});
    return d;
}

int stackedDialogs() {
    int n = 0;
    // Counts every dialog without an edit field, not only cards.
    for (const auto& [h, d] : dialogs) n += d->edit == 0;
    return n;
}

void dialog::finish(bool ok) {
    // After close the record is inert, so a second finish does nothing.
    if (closed) return;
    std::string text;
    // The text and the check states are read before close, because the window is destroyed there.
    if (edit != 0 && dlgPlatform.text) text = dlgPlatform.text(edit);
    picked.clear();
    // Pairs checks with checkIDs only as far as the shorter of the two goes.
    for (size_t i = 0; i < checks.size() && i < checkIDs.size(); i++)
        if (dlgPlatform.checked && dlgPlatform.checked(checks[i])) picked.push_back(checkIDs[i]);
    // Keeps this record alive through close and the callback.
    auto self = lookup(hwnd);
    close();
    // Runs after close, so the callback no longer finds this dialog in dialogs or in activeDlg.
    if (onDone) onDone(ok, text);
}

void dialog::finishOther() {
    if (closed) return;
    auto self = lookup(hwnd);
    close();
    // Without onOther, it counts as a refusal with no text.
    if (onOther) onOther();
    else if (onDone) onDone(false, {});
}

void dialog::close() {
    if (closed) return;
    // Set first, so any later call to close, finish or finishOther returns at once.
    closed = true;
    if (activeDlg == hwnd) activeDlg = 0;
    // erase may drop the registry's last reference while this method is still running; this copy
    // holds the object until it returns.
    auto self = lookup(hwnd);
    dialogs.erase(hwnd);
    if (dlgPlatform.destroy) dlgPlatform.destroy(hwnd);
}

}  // namespace vorlek
