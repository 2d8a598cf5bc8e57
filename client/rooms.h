#pragma once
// Room names, sidebar order, the room list and switching rooms (UI thread).
#include <string>
#include <vector>

#include "proto/records.h"

namespace vorlek {

// The "nick" of the first user with that id, or "?".
std::string nickByID(const std::string& id);
// The first member that is not this device's user, or "".
std::string dmPeer(const Room& r);
// "Salon commun", the peer's nickname of a "dm" room, a group's name, or "?"
// for a room that is not known.
std::string roomName(const std::string& id);
// The line under the room title in the room header.
std::string roomSubtitle(const std::string& id);
// Groups oldest first, then "dm" rooms by lower-cased name (UTF-8 bytes).
// The common room is not part of the result.
std::vector<Room> sortedRooms();
// Replaces the room map; leaves a room that vanished, drops its unread count.
void setRooms(const std::vector<Room>& list);
// Makes id the current room; an unknown non-empty id is ignored.
void switchRoom(const std::string& id);
// "Vorlek — " and the current room's name, as the main window's title.
void updateTitle();

}  // namespace vorlek
