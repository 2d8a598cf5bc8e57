/*
 * Lays out, paints and hit-tests the main window from plain state. layoutMain computes the
 * geometry, and paintMainWindow paints it and keeps its buttons in buttons, which hoverAt,
 * pressAt, releaseAt and clickAt then test against. A click is resolved in a fixed order: the
 * invitation strip, a sidebar row through mainHooks, then a button. setOnline and setNotice change
 * what the top strip says and trigger a relayout. A notice is cleared after its timer only if no
 * newer notice has replaced it.
 */
#include "client/mainwin.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "client/app.h"
#include "client/config.h"
#include "client/flows.h"
#include "client/gfx.h"
#include "client/rooms.h"
#include "client/shell.h"
#include "client/text.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"

namespace vorlek {

std::vector<uiBtn> buttons;
int hoverID = 0;
int hoverSide = -1;
bool tracking = false;
std::string offlineErr = "Pas de connexion au serveur, nouvel essai en cours…";
std::string notice;
uint64_t noticeID = 0;
mainHookSet mainHooks;

// The default waits on a detached thread and runs f there, not on the UI thread; setNotice
// therefore wraps its work in ui().
std::function<void(Clock::duration, std::function<void()>)> noticeTimer = [](Clock::duration d,
                                                                             std::function<void()> f) {
    std::thread([d, f = std::move(f)] {
        std::this_thread::sleep_for(scaled(d));
        f();
    }).detach();
};

namespace {

// What the left button went down on; none once released or gone.
std::optional<std::string> pressed;

// Unscaled sizes; dp() scales them at each layout.
constexpr int sideW = 206, composerH = 92, headerH = 46, buttonH = 34, buttonGap = 8;

void relayout() {
    shellCall(shell.layoutMain);
    shellCall(shell.repaintMain);
}

}  // namespace

mainGeom layoutMain(int W, int H, int st, bool group) {
    mainGeom g;
    g.W = W;
    g.H = H;
    g.sw = dp(sideW);
    g.ch = dp(composerH);
    g.hh = dp(headerH);
    g.st = st;
    // Clamped at 0 for a short window: with H = 100 at unit scale, 100 − 92 − 0 − 46 = −38 gives a
    // chat height of 0.
    int chatH = H - g.ch - st - g.hh;
    g.chat = {g.sw, st + g.hh, W - g.sw, chatH < 0 ? 0 : chatH};

    const int bh = dp(buttonH);
    const int y = H - dp(12) - bh;
    int x = W - dp(12);
    const struct {
        int id, w;
        const char* label;
    } row[] = {{btnIDs::send, 88, "Envoyer"},
               {btnIDs::help, 130, "Besoin d'aide"},
               {btnIDs::snip, 120, "Capture d'écran"}};
    // Placed right to left from 12 dp inside the right edge, each followed by an 8 dp gap. At unit
    // scale with W = 860, send spans 760–848, help 622–752 and snip 494–614.
    for (const auto& b : row) {
        x -= dp(b.w);
        g.buttons.push_back({b.id, {x, y, dp(b.w), bh}, b.label});
        x -= dp(buttonGap);
    }
    g.edit = {g.sw + dp(20), H - g.ch + dp(9), W - g.sw - dp(40), g.ch - bh - dp(30)};
    // Nick and manage come after the three row buttons, so buttonAt reaches them last.
    g.buttons.push_back({btnIDs::nick, {0, H - dp(52), g.sw, dp(52)}, ""});
    if (group) g.buttons.push_back({btnIDs::manage, {W - dp(14) - dp(76), st + dp(9), dp(76), dp(28)}, "Gérer"});
    return g;
}

void paintMain(Canvas& c, const mainGeom& g, const mainView& v) {
    const int W = g.W, H = g.H, sw = g.sw, st = g.st;
    c.fillRect(0, 0, W, H, colPaper);
    if (st > 0) {
        c.fillRect(sw, 0, W - sw, st, colAccent);
        c.text(v.strip, sw + dp(14), 0, W - sw - dp(28), st, fontID::small, colWhite, textFlags::leftEllipsis);
    }
    if (mainHooks.paintSide) mainHooks.paintSide(c, sw, H);
    else c.fillRect(0, 0, sw, H, colSide);
    if (mainHooks.paintHeader) mainHooks.paintHeader(c, sw, st, W - sw);
    else c.fillRect(sw, st, W - sw, g.hh, colPaper);

    const int ny = H - dp(52);
    if (v.hoverID == btnIDs::nick) c.fillRect(0, ny, sw, dp(52), colSideLo);
    c.fillRect(dp(12), ny, sw - dp(24), 1, colSideLo);
    c.text(v.nick.empty() ? "Sans surnom" : v.nick, dp(16), ny + dp(7), sw - dp(24), dp(21), fontID::bold,
           colSideTxt, textFlags::leftEllipsis);
    c.text("Changer de surnom", dp(16), ny + dp(27), sw - dp(24), dp(17), fontID::small, colSideDim,
           textFlags::left);

    c.fillRect(sw, H - g.ch, W - sw, 1, colLine);
    c.roundRectLine(sw + dp(12), H - g.ch + dp(6), W - sw - dp(24), g.ch - dp(34) - dp(24), dp(10), colWhite,
                    colLine);

    for (const uiBtn& b : g.buttons) {
        // Nick and manage are hit-tested only: the nick area is drawn above, and manage is drawn
        // by the header.
        if (b.id == btnIDs::nick || b.id == btnIDs::manage) continue;
        bool hot = b.id == v.hoverID;
        uint32_t fill = b.id == btnIDs::send ? (hot ? colAccentD : colAccent) : (hot ? colBtnH : colBtn);
        uint32_t ink = b.id == btnIDs::send ? colWhite : colInk;
        c.roundRect(b.r.x, b.r.y, b.r.w, b.r.h, dp(8), fill);
        c.text(b.label, b.r.x, b.r.y, b.r.w, b.r.h, fontID::btn, ink, textFlags::centredBoth);
    }
}

uiRect firstPlacement(const screenInfo& scr) {
    uiRect r{0, 0, dp(860), dp(620)};
    const uiRect& wa = scr.work;
    // A high DPI on a small screen: nothing may end up behind the taskbar.
    r.w = std::max(0, std::min(r.w, wa.w));
    r.h = std::max(0, std::min(r.h, wa.h));
    r.x = std::clamp((scr.w - r.w) / 2, wa.x, wa.x + wa.w - r.w);
    r.y = std::clamp((scr.h - r.h) / 2, wa.y, wa.y + wa.h - r.h);
    return r;
}

void paintMainWindow(Canvas& c, int W, int H) {
    mainGeom g = layoutMain(W, H, topStrip(), curRoomIsGroup());
    // Kept so that later hit tests use exactly the rectangles of this paint.
    buttons = g.buttons;
    paintMain(c, g, currentView());
}

int buttonAt(const std::vector<uiBtn>& list, int x, int y) {
    for (const uiBtn& b : list)
        if (b.r.contains(x, y)) return b.id;
    return 0;
}

std::string placeholder(const std::string& nick) {
    // A nickname made only of spaces counts as none.
    if (!trimSpace(nick).empty()) return "Écris ton message…";
    return "Clique sur « Changer de surnom » pour commencer";
}

int topStrip() { return (!online || !notice.empty()) ? dp(30) : 0; }

mainView currentView() {
    mainView v;
    v.strip = notice.empty() ? offlineErr : notice;
    {
        // cfg is read under cfgMu.
        std::lock_guard lk(cfgMu);
        v.nick = cfg.Nick;
    }
    v.hoverID = hoverID;
    return v;
}

bool curRoomIsGroup() {
    // The header draws "Gérer" by the same test.
    auto it = rooms.find(curRoom);
    return it != rooms.end() && isGroup(it->second);
}

void setOnline(bool on, const Error& err) {
    online = on;
    if (!on) {
        offlineErr = "Pas de connexion au serveur, nouvel essai en cours…";
        // Follows the cause chain, and the first net-kind error decides. The invitation codes set
        // needInvite, and any other net error gives its own text. Without one the generic reason
        // stays. needInvite is never cleared here.
        for (const Error* e = &err; e; e = e->cause.get()) {
            if (e->kind != ErrKind::net) continue;
            if (e->code == codes::key || e->code == codes::invite || e->code == codes::inviteBad) {
                needInvite = true;
                offlineErr = "Il faut un code d'invitation : clique ici pour le saisir.";
            } else {
                offlineErr = e->text + " Nouvel essai en cours…";
            }
            break;
        }
    }
    shellCall(shell.trayRefresh);
    relayout();
}

void setNotice(const std::string& text) {
    notice = text;
    // Each notice takes a new id; the timer's callback clears the strip only while this id is
    // still the latest.
    uint64_t mine = ++noticeID;
    noticeTimer(std::chrono::seconds(7), [mine] {
        ui([mine] {
            if (noticeID != mine) return;  // a newer notice owns the strip
            notice.clear();
            relayout();
        });
    });
    relayout();
}

bool hoverAt(int x, int y) {
    int id = buttonAt(buttons, x, y);
    int row = mainHooks.sideAt ? mainHooks.sideAt(x, y) : -1;
    // No change means no repaint.
    if (id == hoverID && row == hoverSide) return false;
    hoverID = id;
    hoverSide = row;
    return true;
}

bool mouseLeft() {
    tracking = false;
    pressed.reset();
    if (hoverID == 0 && hoverSide == -1) return false;
    hoverID = 0;
    hoverSide = -1;
    return true;
}

namespace {

// Only while an invitation is needed, inside the strip's height and to the right of the sidebar.
bool onInviteStrip(int x, int y) { return needInvite && y < topStrip() && x > dp(sideW); }

// What a click at (x, y) would act on, "" for nothing; a row by what it
// stands for, so that rows rebuilt between press and release still match.
std::string targetAt(int x, int y) {
    if (onInviteStrip(x, y)) return "strip";
    // A row keyed through sideKey still matches after the rows are rebuilt; without the hook its
    // index is used.
    if (int row = mainHooks.sideAt ? mainHooks.sideAt(x, y) : -1; row >= 0)
        return "row " + (mainHooks.sideKey ? mainHooks.sideKey(row) : std::to_string(row));
    if (int id = buttonAt(buttons, x, y)) return "button " + std::to_string(id);
    return "";
}

}  // namespace

void pressAt(int x, int y) { pressed = targetAt(x, y); }

void releaseAt(int x, int y) {
    // The press is used up before the comparison, so a second release does nothing. An empty
    // target, meaning nothing was pressed, never clicks.
    std::optional<std::string> was = std::move(pressed);
    pressed.reset();
    if (!was || was->empty() || *was != targetAt(x, y)) return;
    clickAt(x, y);
}

void clickAt(int x, int y) {
    if (onInviteStrip(x, y)) {
        askInvite("");
        return;
    }
    if (int row = mainHooks.sideAt ? mainHooks.sideAt(x, y) : -1; row >= 0) {
        if (mainHooks.sideClick) mainHooks.sideClick(row);
        return;
    }
    switch (buttonAt(buttons, x, y)) {
    case btnIDs::snip:
        if (mainHooks.startSnip) mainHooks.startSnip();
        break;
    case btnIDs::help:
        if (mainHooks.askHelp) mainHooks.askHelp();
        break;
    case btnIDs::send: doSend(); break;
    case btnIDs::nick: askNick(""); break;
    case btnIDs::manage:
        if (mainHooks.roomMenu) mainHooks.roomMenu(curRoom);
        break;
    default: break;
    }
}

composerAction composerKey(unsigned msg, uint64_t key, bool shiftDown) {
    constexpr unsigned keyDownMsg = 256, charMsg = 258, wheelMsg = 522, pasteMsg = 770;
    // Key 13 without shift sends on the key-down message, and its character message is swallowed,
    // so the same keystroke does not also reach the edit field; with shift both pass.
    if (msg == keyDownMsg && key == 13 && !shiftDown) return composerAction::send;
    if (msg == charMsg && key == 13 && !shiftDown) return composerAction::swallow;
    if (msg == charMsg && key == 1) return composerAction::selectAll;
    if (msg == wheelMsg) return composerAction::forwardWheel;
    if (msg == pasteMsg) return composerAction::paste;
    return composerAction::pass;
}

}  // namespace vorlek
