#include "dialogs_win.h"

#include "client/dialogs.h"
#include "client/gfx.h"
#include "client/text.h"
#include "gdicanvas.h"
#include "winkit.h"

namespace vorlek {

WNDPROC bannerProc = DefWindowProcW;
WNDPROC snipProc = DefWindowProcW;

namespace {

HBRUSH dlgBrush = nullptr;

HWND hwndOf(winID id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }
winID idOf(HWND h) { return static_cast<winID>(reinterpret_cast<uintptr_t>(h)); }

std::shared_ptr<dialog> find(HWND h) {
    auto it = dialogs.find(idOf(h));
    return it == dialogs.end() ? nullptr : it->second;
}

LRESULT dlgMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CLOSE:
        if (auto d = find(w)) d->finish(false);
        return 0;
    case WM_COMMAND: {
        int id = static_cast<int16_t>(LOWORD(wp));
        if (id != ctlIDs::confirm && id != ctlIDs::cancel && id != ctlIDs::other) break;
        if (auto d = find(w)) {
            if (id == ctlIDs::other) d->finishOther();
            else d->finish(id == ctlIDs::confirm);
        }
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wp), colWhite);
        return reinterpret_cast<LRESULT>(dlgBrush);
    }
    return defProc(w, msg, wp, lp);
}

LRESULT CALLBACK dlgProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    return guarded([&] { return dlgMessage(w, msg, wp, lp); });
}

const wchar_t* classOf(ctlKind k) {
    switch (k) {
    case ctlKind::label: return L"STATIC";
    case ctlKind::edit: return L"EDIT";
    default: return L"BUTTON";
    }
}

// Creates the window and its controls (not shown) and enters it in dialogs.
std::shared_ptr<dialog> create(const dialogPlan& plan) {
    HWND h = createWindow(plan.exStyle, L"VorlekDlg", plan.title, plan.style, plan.win.x, plan.win.y, plan.win.w,
                          plan.win.h, nullptr, 0);
    auto d = std::make_shared<dialog>();
    d->hwnd = idOf(h);
    for (const ctlPlan& c : plan.controls) {
        HWND ctl = createWindow(0, classOf(c.kind), c.text, WS_CHILD | WS_VISIBLE | c.style, c.r.x, c.r.y, c.r.w,
                                c.r.h, h, c.id);
        SendMessageW(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(fontHandle(c.font)), TRUE);
        if (c.kind == ctlKind::edit) {
            d->edit = idOf(ctl);
            if (c.limit > 0) SendMessageW(ctl, EM_SETLIMITTEXT, static_cast<WPARAM>(c.limit), 0);
            SendMessageW(ctl, EM_SETSEL, 0, -1);  // the initial text, selected whole
        } else if (c.kind == ctlKind::check) {
            d->checks.push_back(idOf(ctl));
        }
    }
    dialogs[d->hwnd] = d;
    return d;
}

// The label is measured as it will be drawn: on the screen's device context.
dialogPlan measuredDialog(const std::string& title, const std::string& label, bool withEdit,
                          const std::string& initial, const std::string& yes, const std::string& no, bool card,
                          const std::string& other = {}) {
    HDC dc = GetDC(nullptr);
    gdiCanvas c(dc);
    dialogPlan plan =
        buildDialog(c, screenGeometry(), title, label, withEdit, initial, yes, no, card, stackedDialogs(), other);
    ReleaseDC(nullptr, dc);
    return plan;
}

// True (and the open one raised) when an input or pick dialog is open.
bool busy() {
    if (activeDlg == 0) return false;
    SetForegroundWindow(hwndOf(activeDlg));
    return true;
}

void showActive(const dialog& d, HWND focus) {
    activeDlg = d.hwnd;
    HWND h = hwndOf(d.hwnd);
    ShowWindow(h, SW_SHOW);
    SetForegroundWindow(h);
    if (focus) SetFocus(focus);
}

}  // namespace

void registerDialogs() {
    dlgBrush = brush(colWhite);
    registerClass(L"VorlekDlg", dlgProc, 32512, dlgBrush, 0);
    registerClass(L"VorlekBanner", bannerProc, 32512, nullptr, 0);
    registerClass(L"VorlekSnip", snipProc, 32515, nullptr, 0);
    dlgPlatform.text = [](winID edit) { return windowText(hwndOf(edit)); };
    dlgPlatform.checked = [](winID box) { return SendMessageW(hwndOf(box), BM_GETCHECK, 0, 0) == BST_CHECKED; };
    dlgPlatform.destroy = [](winID w) { DestroyWindow(hwndOf(w)); };
    shell.inputDialog = inputDialog;
    shell.choiceCard = choiceCard;
    shell.threeWayCard = threeWayCard;
    shell.pickDialog = pickDialog;
    shell.closeDialog = closeDialog;
    shell.dialogOrMenuOpen = [] { return !dialogs.empty() || menuOpen(); };
}

void inputDialog(const std::string& title, const std::string& label, const std::string& initial,
                 const std::string& yes, std::function<void(bool ok, const std::string& text)> done) {
    if (busy()) return;
    auto d = create(measuredDialog(title, label, true, initial, yes, "Annuler", false));
    d->onDone = std::move(done);
    showActive(*d, hwndOf(d->edit));
}

namespace {

// Cards come up on top without taking the focus; a card that is not urgent
// flashes.
dialogID showCard(const dialog& d, bool urgent) {
    HWND h = hwndOf(d.hwnd);
    ShowWindow(h, SW_SHOWNOACTIVATE);
    SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (!urgent) FlashWindow(h, TRUE);
    return d.hwnd;
}

}  // namespace

dialogID choiceCard(const std::string& title, const std::string& body, const std::string& yes,
                    const std::string& no, bool urgent, std::function<void(bool ok)> done) {
    auto d = create(measuredDialog(title, body, false, "", yes, no, true));
    if (done) d->onDone = [done = std::move(done)](bool ok, const std::string&) { done(ok); };
    return showCard(*d, urgent);
}

dialogID threeWayCard(const std::string& title, const std::string& body, const std::string& yes,
                      const std::string& other, const std::string& no, bool urgent,
                      std::function<void(cardAnswer)> done) {
    auto d = create(measuredDialog(title, body, false, "", yes, no, true, other));
    if (done) {
        d->onDone = [done](bool ok, const std::string&) { done(ok ? cardAnswer::yes : cardAnswer::no); };
        d->onOther = [done] { done(cardAnswer::other); };
    }
    return showCard(*d, urgent);
}

void pickDialog(const std::string& title, const std::string& label, bool withName, const std::vector<User>& people,
                const std::string& yes,
                std::function<void(const std::string& name, const std::vector<std::string>& ids)> done) {
    if (busy()) return;
    auto d = create(buildPick(screenGeometry(), title, label, withName, people, yes));
    for (const User& u : people) d->checkIDs.push_back(u.ID);
    dialog* self = d.get();  // alive while its callback runs (finish holds it)
    d->onDone = [self, done = std::move(done)](bool ok, const std::string& text) {
        if (ok && done) done(trimSpace(text), self->picked);
    };
    showActive(*d, withName ? hwndOf(d->edit) : nullptr);
}

void closeDialog(dialogID id) {
    auto it = dialogs.find(id);
    if (it != dialogs.end()) it->second->close();
}

HWND activeDialog() { return hwndOf(activeDlg); }

}  // namespace vorlek
