/*
 * Keeps the room map behind the sidebar and room header. Names, subtitles and sidebar order are
 * all looked up in it, and setRooms replaces it as a whole, leaving the current room if that room
 * vanished. switchRoom moves the draft, unread count and window state to another room through a
 * fixed order of shell calls. The group operations open shell dialogs whose callbacks send
 * requests later and capture only the room id. The user's id is read under cfgMu; the room and
 * user lists are read without a lock.
 */
#include "client/rooms.h"

#include <algorithm>
#include <mutex>

#include "client/app.h"
#include "client/config.h"
#include "client/net.h"
#include "client/shell.h"
#include "client/text.h"
#include "client/waiting.h"
#include "proto/catalog.h"

namespace vorlek {

namespace {

// Copied out under cfgMu so that callers compare against it without holding the lock.
std::string myID() {
    std::lock_guard lk(cfgMu);
    return cfg.ID;
}

void setNotice(const std::string& text) { shellCall(shell.setNotice, text); }

bool isOwner(const Room& r) { return r.Owner == myID(); }

// Everybody but the user, in list order, minus those already in members.
std::vector<User> otherUsers(const std::vector<std::string>* members) {
    // Read once, so every user in the loop is compared against the same id without relocking.
    std::string me = myID();
    std::vector<User> out;
    for (const User& u : users) {
        if (u.ID == me) continue;
        // A null members list excludes nobody; newGroup passes null to offer every other user.
        if (members && std::find(members->begin(), members->end(), u.ID) != members->end()) continue;
        out.push_back(u);
    }
    return out;
}

Msg roomMsg(std::string_view t, const std::string& roomID) {
    Msg m;
    m.T = t;
    m.Room = roomID;
    return m;
}

}  // namespace

std::string nickByID(const std::string& id) {
    for (const User& u : users)
        if (u.ID == id) return u.Nick;
    return "?";
}

// For members [me, bob] this gives bob; a null Members list, or one holding only the user, gives
// "".
std::string dmPeer(const Room& r) {
    if (!r.Members) return "";
    std::string me = myID();
    for (const std::string& m : *r.Members)
        if (m != me) return m;
    return "";
}

std::string roomName(const std::string& id) {
    if (id.empty()) return "Salon commun";
    auto it = rooms.find(id);
    if (it == rooms.end()) return "?";
    // A "dm" room shows the peer's current nickname, so a nickname change appears without any room
    // update.
    if (it->second.Kind == roomKinds::dm) return nickByID(dmPeer(it->second));
    return it->second.Name;
}

std::string roomSubtitle(const std::string& id) {
    if (id.empty()) return "Toute la famille";
    auto it = rooms.find(id);
    if (it == rooms.end()) return "";
    if (it->second.Kind == roomKinds::dm) return "Conversation à deux";
    std::string me = myID();
    std::string out;
    if (it->second.Members)
        for (const std::string& m : *it->second.Members) {
            if (!out.empty()) out += ", ";
            // Example: members [a, me, b] with nicknames Ann and Bob give "Ann, toi, Bob".
            out += m == me ? "toi" : nickByID(m);
        }
    return out;
}

std::vector<Room> sortedRooms() {
    std::vector<Room> groups;
    std::vector<std::pair<std::string, Room>> dms;  // lower-cased name, room
    for (const auto& [id, r] : rooms) {
        // The lower-cased display name is computed once per room here, not inside the comparator
        // on every comparison.
        if (r.Kind == roomKinds::dm) dms.emplace_back(lowerUTF8(roomName(id)), r);
        else groups.push_back(r);
    }
    // Ties are broken by id only so that the order does not depend on the map.
    std::sort(groups.begin(), groups.end(), [](const Room& a, const Room& b) {
        if (a.Created != b.Created) return a.Created < b.Created;
        return a.ID < b.ID;
    });
    // std::string compares as unsigned bytes, which is UTF-8 code point order.
    std::sort(dms.begin(), dms.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.ID < b.second.ID;
    });
    // Groups come first and "dm" rooms after them; moving avoids copying each room a second time.
    for (auto& [key, r] : dms) groups.push_back(std::move(r));
    return groups;
}

void updateTitle() { shellCall(shell.setTitle, "Vorlek — " + roomName(curRoom)); }

void switchRoom(const std::string& id) {
    if (!id.empty() && !rooms.contains(id)) return;
    // swapDraft runs while curRoom still names the room being left, so this order must be kept.
    swapDraft(id);
    curRoom = id;
    composerChanged();
    // The unread entry is dropped before the recount so that the total shrinks by this room's
    // count.
    roomUnread.erase(id);
    recountUnread();
    shellCall(shell.showRoomItems);
    updateTitle();
    shellCall(shell.repaintMain);
    shellCall(shell.focusComposer);
}

void setRooms(const std::vector<Room>& list) {
    std::unordered_map<std::string, Room> next;
    // If the list holds two rooms with the same id, the later one wins.
    for (const Room& r : list) next[r.ID] = r;
    rooms = std::move(next);
    // switchRoom runs after the new map is installed, so its lookups and the title it sets use the
    // new rooms.
    if (!curRoom.empty() && !rooms.contains(curRoom)) switchRoom("");
    // Entries of rooms no longer in the map are dropped, but the common room's entry (empty id) is
    // kept.
    std::erase_if(roomUnread, [](const auto& e) { return !e.first.empty() && !rooms.contains(e.first); });
    recountUnread();
    updateTitle();
    shellCall(shell.repaintMain);
}

bool isGroup(const Room& r) { return r.Kind != roomKinds::dm; }

std::string dmWith(const std::string& userID) {
    // In sidebar order, so that the room chosen is the one listed first.
    for (const Room& r : sortedRooms())
        if (!isGroup(r) && dmPeer(r) == userID) return r.ID;
    return "";
}

void newGroup() {
    // While offline this returns silently, unlike the case with nobody to invite, which shows a
    // notice.
    if (!online) return;
    std::vector<User> people = otherUsers(nullptr);
    if (people.empty()) {
        setNotice("Personne d'autre n'utilise encore Vorlek.");
        return;
    }
    // The server judges the name and the members.
    shellCall(shell.pickDialog, std::string("Nouveau groupe"),
              std::string("Donne un nom au groupe et coche les personnes à y inviter. Tu pourras en ajouter "
                          "d'autres ensuite."),
              true, people, std::string("Créer le groupe"),
              [](const std::string& name, const std::vector<std::string>& ids) {
                  Msg m;
                  m.T = kinds::roomCreate;
                  // Only the name is trimmed; an empty selection is still sent, and the server
                  // decides.
                  m.Text = trimSpace(name);
                  m.IDs = ids;
                  sendRequest(m);
              });
}

void addMembers(const std::string& roomID) {
    auto it = rooms.find(roomID);
    const std::vector<std::string>* members =
        it != rooms.end() && it->second.Members ? &*it->second.Members : nullptr;
    std::vector<User> people = otherUsers(members);
    if (people.empty()) {
        setNotice("Tout le monde fait déjà partie de ce groupe.");
        return;
    }
    shellCall(shell.pickDialog, "Ajouter au groupe « " + roomName(roomID) + " »",
              std::string("Coche les personnes à ajouter. Elles verront les prochains messages du groupe."), false,
              people, std::string("Ajouter"), [roomID](const std::string&, const std::vector<std::string>& ids) {
                  // Closing the dialog with nobody ticked sends no request.
                  if (ids.empty()) return;
                  Msg m = roomMsg(kinds::roomAdd, roomID);
                  m.IDs = ids;
                  sendRequest(m);
              });
}

std::vector<menuItem> roomMenuItems(const std::string& roomID) {
    auto it = rooms.find(roomID);
    if (it == rooms.end() || !isGroup(it->second)) return {};
    std::vector<menuItem> out;
    if (isOwner(it->second)) {
        // The command numbers 1, 2 and 3 must match those that roomMenuCommand tests; 0 with an
        // empty label is the separator.
        out.push_back({1, "Ajouter des membres…"});
        out.push_back({2, "Renommer le groupe…"});
        out.push_back({0, ""});
    }
    out.push_back({3, "Quitter le groupe"});
    return out;
}

void roomMenuCommand(const std::string& roomID, int cmd) {
    // The room list may have changed while the menu was open: act only on a
    // group that is still there, and that is still the user's for the
    // owner's commands.
    auto it = rooms.find(roomID);
    if (it == rooms.end() || !isGroup(it->second)) return;
    if ((cmd == 1 || cmd == 2) && !isOwner(it->second)) return;
    // The name is copied here, while the iterator is still valid, and passed to the dialogs as
    // their text.
    const std::string name = it->second.Name;
    if (cmd == 1) {
        addMembers(roomID);
    } else if (cmd == 2) {
        // The text goes as typed: the server checks the length.
        shellCall(shell.inputDialog, std::string("Renommer le groupe"),
                  std::string("Nouveau nom du groupe (2 à 30 caractères) :"), name, std::string("Renommer"),
                  [roomID](bool ok, const std::string& text) {
                      if (!ok) return;
                      Msg m = roomMsg(kinds::roomRename, roomID);
                      m.Text = text;
                      sendRequest(m);
                  });
    } else if (cmd == 3) {
        shellCall(shell.choiceCard, "Quitter « " + name + " » ?",
                  std::string("Tu ne verras plus les messages de ce groupe. Il faudra que quelqu'un du groupe te "
                              "rajoute pour revenir."),
                  std::string("Quitter"), std::string("Annuler"), true, [roomID](bool ok) {
                      if (ok) sendRequest(roomMsg(kinds::roomLeave, roomID));
                  });
    }
}

}  // namespace vorlek
