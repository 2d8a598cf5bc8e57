#include "client/rooms.h"

#include <algorithm>
#include <mutex>

#include "client/app.h"
#include "client/config.h"
#include "client/shell.h"
#include "client/text.h"
#include "proto/catalog.h"

namespace vorlek {

namespace {

std::string myID() {
    std::lock_guard lk(cfgMu);
    return cfg.ID;
}

}  // namespace

std::string nickByID(const std::string& id) {
    for (const User& u : users)
        if (u.ID == id) return u.Nick;
    return "?";
}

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
            out += m == me ? "toi" : nickByID(m);
        }
    return out;
}

std::vector<Room> sortedRooms() {
    std::vector<Room> groups;
    std::vector<std::pair<std::string, Room>> dms;  // lower-cased name, room
    for (const auto& [id, r] : rooms) {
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
    for (auto& [key, r] : dms) groups.push_back(std::move(r));
    return groups;
}

void updateTitle() { shellCall(shell.setTitle, "Vorlek — " + roomName(curRoom)); }

void switchRoom(const std::string& id) {
    if (!id.empty() && !rooms.contains(id)) return;
    curRoom = id;
    roomUnread.erase(id);
    recountUnread();
    shellCall(shell.showRoomItems);
    updateTitle();
    shellCall(shell.repaintMain);
    shellCall(shell.focusComposer);
}

void setRooms(const std::vector<Room>& list) {
    std::unordered_map<std::string, Room> next;
    for (const Room& r : list) next[r.ID] = r;
    rooms = std::move(next);
    if (!curRoom.empty() && !rooms.contains(curRoom)) switchRoom("");
    std::erase_if(roomUnread, [](const auto& e) { return !e.first.empty() && !rooms.contains(e.first); });
    recountUnread();
    updateTitle();
    shellCall(shell.repaintMain);
}

}  // namespace vorlek
