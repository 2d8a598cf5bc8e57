#pragma once
// Room names, sidebar order, the room list, switching rooms, and the group
// operations started from the sidebar and the room header (UI thread).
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

// Any room kind but "dm" is a group.
bool isGroup(const Room& r);
// The "dm" room whose other member is userID, or "" when there is none.
std::string dmWith(const std::string& userID);

// Asks for a new group's name and members, then sends "room_create".
// Nothing while offline; a notice when nobody else uses Vorlek.
void newGroup();
// Asks which people to add to a group, then sends "room_add" (never with
// nobody ticked); a notice when everybody is already in it.
void addMembers(const std::string& roomID);

// One entry of a popup menu; cmd 0 is a separator.
struct menuItem {
    int cmd = 0;
    std::string label;
    bool operator==(const menuItem&) const = default;
};
// The group menu of a room: adding and renaming for its owner, then leaving.
// Empty (no menu) for a room that is not a known group.
std::vector<menuItem> roomMenuItems(const std::string& roomID);
// Acts on the command chosen in that menu; 0 (dismissed) does nothing, and
// so does a command the room no longer allows (gone, not a group, not owned).
void roomMenuCommand(const std::string& roomID, int cmd);

}  // namespace vorlek
