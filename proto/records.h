#pragma once
// The four wire records. Field order is the JSON key order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlek {

struct User {
    std::string ID;       // "id"
    std::string Nick;     // "nick"
    std::string Host;     // "host", omitted when empty
    bool Online = false;  // "online"
    bool operator==(const User&) const = default;
};

struct Room {
    std::string ID;     // "id"
    std::string Name;   // "name", omitted when empty
    std::string Kind;   // "kind": "dm" or "group"
    std::string Owner;  // "owner", omitted when empty
    // "members": an absent list is written as null, an empty one as [].
    std::optional<std::vector<std::string>> Members;
    int64_t Created = 0;  // "created", omitted when 0
    bool operator==(const Room&) const = default;
};

struct Chat {
    int64_t Seq = 0;     // "seq", always written
    int64_t Time = 0;    // "time", always written
    std::string Kind;    // "kind", always written
    std::string FromID;  // "from_id"
    std::string From;    // "from"
    std::string Text;    // "text"
    std::string Img;     // "img"
    int64_t ImgW = 0;    // "img_w"
    int64_t ImgH = 0;    // "img_h"
    std::string Room;    // "room"
    std::string State;   // "state"
    std::string Helper;  // "helper"
    // "ckey": the sender's own key for the request that made the entry; sent
    // back only to that device, omitted when empty.
    std::string CKey;
    bool operator==(const Chat&) const = default;
};

struct Msg {
    std::string T;                       // "t", always written
    std::string Token;                   // "token"
    std::string Key;                     // "key"
    std::string Invite;                  // "invite"
    bool Admin = false;                  // "admin"
    std::string Via;                     // "via"
    int64_t Proto = 0;                   // "proto"
    std::string ID;                      // "id"
    std::string Nick;                    // "nick"
    std::string Host;                    // "host"
    int64_t Ver = 0;                     // "ver"
    int64_t Last = 0;                    // "last"
    std::string Text;                    // "text"
    std::string Code;                    // "code"
    std::string Img;                     // "img"
    int64_t W = 0;                       // "w"
    int64_t H = 0;                       // "h"
    std::vector<::vorlek::User> Users;   // "users"
    std::string Room;                    // "room"
    std::vector<::vorlek::Room> Rooms;   // "rooms"
    std::vector<std::string> IDs;        // "ids"
    std::vector<::vorlek::Chat> Chats;   // "chats"
    std::optional<::vorlek::Chat> Chat;  // "chat"
    int64_t Unread = 0;                  // "unread"
    int64_t Latest = 0;                  // "latest"
    std::string Sig;                     // "sig"
    int64_t Seq = 0;                     // "seq"
    std::string Sess;                    // "sess"
    std::string Peer;                    // "peer"
    std::string Role;                    // "role"
    std::string Reason;                  // "reason"
    int64_t FrameID = 0;                 // "fid"
    bool Full = false;                   // "full"
    std::string Kind;                    // "kind"
    int64_t X = 0;                       // "x"
    int64_t Y = 0;                       // "y"
    int64_t Button = 0;                  // "b"
    int64_t Delta = 0;                   // "d"
    int64_t Scan = 0;                    // "s"
    bool Ext = false;                    // "e"
    bool Up = false;                     // "u"
    std::string Combo;                   // "c"
    std::string CKey;                    // "ckey": a client's key on "say", "image" and their "error"
    bool CKeys = false;                  // "ckeys": the welcome of a server that keeps keys
    bool operator==(const Msg&) const = default;
};

}  // namespace vorlek
