#include "client/tray.h"

#include "client/app.h"
#include "client/flows.h"
#include "client/gfx.h"
#include "client/host.h"
#include "client/net.h"
#include "client/shell.h"
#include "client/text.h"
#include "client/waiting.h"
#include "proto/catalog.h"

namespace vorlek {

trayLook trayLookFor(int64_t unreadCount, bool isOnline) {
    if (unreadCount > 0)
        return {trayIcons::unread, "Vorlek — " + plural(unreadCount, "nouveau message", "nouveaux messages")};
    if (!isOnline) return {trayIcons::offline, "Vorlek — hors ligne"};
    return {trayIcons::connected, "Vorlek"};
}

trayLook currentTrayLook() { return trayLookFor(unread, online); }

std::u16string fieldUnits(std::string_view text, size_t n) {
    // toUtf16 drops U+0000; the shell would stop at it, so such a text is refused whole.
    if (n == 0 || text.find('\0') != std::string_view::npos) return {};
    std::u16string u = toUtf16(text);
    if (u.size() > n - 1) u.resize(n - 1);
    return u;
}

std::vector<trayItem> trayItems(const trayMenuState& s) {
    std::vector<trayItem> items{{trayCmds::open, "Ouvrir Vorlek"}, {trayCmds::nick, "Changer de surnom…"}};
    if (s.needInvite) items.push_back({trayCmds::code, "Saisir un code d'invitation…"});
    if (s.admin && s.online) {
        items.push_back({});
        items.push_back({trayCmds::invite, "Inviter quelqu'un…"});
        items.push_back({trayCmds::revoke, "Retirer quelqu'un…"});
    }
    if (s.hosting) items.push_back({trayCmds::stopShare, "Arrêter le partage d'écran"});
    items.push_back({});
    items.push_back({trayCmds::autostart, "Lancer au démarrage de Windows", s.autostart});
    items.push_back({trayCmds::quit, "Quitter"});
    return items;
}

trayMenuState currentTrayMenuState() {
    trayMenuState s;
    s.needInvite = needInvite;
    s.admin = isAdmin;
    s.online = online;
    s.hosting = hostActive();
    s.autostart = shellCall(shell.autostartOn);
    return s;
}

namespace {

// The administrator's commands, judged on the state of this moment: nothing
// for someone who is no administrator any more, and a notice instead of a
// request that cannot leave.
void adminCommand(int cmd) {
    if (!isAdmin) return;
    if (!online) {
        shellCall(shell.setNotice, std::string(noHomeConnection));
        return;
    }
    if (cmd == trayCmds::revoke) {
        askRevoke();
        return;
    }
    Msg m;
    m.T = kinds::invite;
    // The server's answer opens the code card.
    if (!sendRequest(m)) shellCall(shell.setNotice, std::string(noHomeConnection));
}

}  // namespace

void trayCommand(int cmd) {
    switch (cmd) {
    case trayCmds::open: showMain(); break;
    case trayCmds::nick: askNick(""); break;
    case trayCmds::code:
        if (needInvite) askInvite("");  // a code accepted while the menu was open needs no other
        break;
    case trayCmds::invite:
    case trayCmds::revoke: adminCommand(cmd); break;
    case trayCmds::stopShare: hostUserStop(); break;
    case trayCmds::autostart: shellCall(shell.setAutostart, !shellCall(shell.autostartOn)); break;
    case trayCmds::quit: shellCall(shell.quitApp); break;
    }
}

}  // namespace vorlek
