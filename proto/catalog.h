#pragma once
// Message kinds and the value vocabularies shared by client and server.
#include <string_view>

namespace vorlek {

namespace kinds {
// client to home server
inline constexpr std::string_view hello = "hello";
inline constexpr std::string_view ping = "ping";
inline constexpr std::string_view say = "say";
inline constexpr std::string_view image = "image";
inline constexpr std::string_view getImg = "get_img";
inline constexpr std::string_view helpReq = "help_req";
inline constexpr std::string_view helpOffer = "help_offer";
inline constexpr std::string_view helpCancel = "help_cancel";
inline constexpr std::string_view helpAnswer = "help_answer";
inline constexpr std::string_view getUpdate = "get_update";
inline constexpr std::string_view invite = "invite";
inline constexpr std::string_view revoke = "revoke";
inline constexpr std::string_view nick = "nick";
inline constexpr std::string_view dmOpen = "dm_open";
inline constexpr std::string_view roomCreate = "room_create";
inline constexpr std::string_view roomAdd = "room_add";
inline constexpr std::string_view roomLeave = "room_leave";
inline constexpr std::string_view roomRename = "room_rename";
// both ways
inline constexpr std::string_view rcFrame = "rc_frame";
inline constexpr std::string_view rcNote = "rc_note";
inline constexpr std::string_view rcAck = "rc_ack";
inline constexpr std::string_view rcInput = "rc_input";
inline constexpr std::string_view rcEnd = "rc_end";
// home server to client
inline constexpr std::string_view welcome = "welcome";
inline constexpr std::string_view fatal = "fatal";
inline constexpr std::string_view pong = "pong";
inline constexpr std::string_view chat = "chat";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view users = "users";
inline constexpr std::string_view rooms = "rooms";
inline constexpr std::string_view roomOk = "room_ok";
inline constexpr std::string_view nickOk = "nick_ok";
inline constexpr std::string_view nickErr = "nick_err";
inline constexpr std::string_view inviteOk = "invite_ok";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view img = "img";
inline constexpr std::string_view updateData = "update_data";
inline constexpr std::string_view rcWait = "rc_wait";
inline constexpr std::string_view rcAsk = "rc_ask";
inline constexpr std::string_view rcStart = "rc_start";
}  // namespace kinds

// "code" values of refusals, "fatal" and "help_answer".
namespace codes {
inline constexpr std::string_view invite = "invite";
inline constexpr std::string_view inviteBad = "invite_bad";
inline constexpr std::string_view key = "key";
inline constexpr std::string_view yes = "yes";
inline constexpr std::string_view no = "no";
}  // namespace codes

// "code" of an "rc_note" sent while the helped person keeps control, so
// that the home server can tell in its receipt how long; optional, viewers
// ignore it.
namespace noteCodes {
inline constexpr std::string_view pause = "pause";
}  // namespace noteCodes

// netErr codes made by the client itself; never sent on the wire.
namespace netCodes {
inline constexpr std::string_view cert = "cert";
inline constexpr std::string_view home = "home";
inline constexpr std::string_view net = "net";
inline constexpr std::string_view block = "block";
}  // namespace netCodes

// Chat "kind".
namespace chatKinds {
inline constexpr std::string_view text = "text";
inline constexpr std::string_view image = "image";
inline constexpr std::string_view help = "help";
inline constexpr std::string_view system = "system";
}  // namespace chatKinds

// Chat "state" of a help request.
namespace helpStates {
inline constexpr std::string_view open = "open";
inline constexpr std::string_view asking = "asking";
inline constexpr std::string_view active = "active";
inline constexpr std::string_view closed = "closed";
}  // namespace helpStates

// Room "kind".
namespace roomKinds {
inline constexpr std::string_view dm = "dm";
inline constexpr std::string_view group = "group";
}  // namespace roomKinds

// "kind" of "rc_input".
namespace inputKinds {
inline constexpr std::string_view move = "move";
inline constexpr std::string_view down = "down";
inline constexpr std::string_view up = "up";
inline constexpr std::string_view wheel = "wheel";
inline constexpr std::string_view key = "key";
inline constexpr std::string_view combo = "combo";
inline constexpr std::string_view release = "release";
}  // namespace inputKinds

// "c" of a "combo" input.
namespace combos {
inline constexpr std::string_view win = "win";
inline constexpr std::string_view altTab = "alt+tab";
inline constexpr std::string_view taskmgr = "taskmgr";
}  // namespace combos

// "role" of "rc_start": "host" is the controlled PC, anything else views.
namespace roles {
inline constexpr std::string_view host = "host";
}  // namespace roles

inline constexpr int protoVersion = 1;

}  // namespace vorlek
