#pragma once
// The conversation state and the handling of server events: history, unread
// counts, notifications, help alerts, and sending typed text. Everything here
// runs on the UI thread only; other threads reach it through ui().
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/help.h"
#include "client/shell.h"
#include "proto/records.h"

namespace vorlek {

extern bool online;   // a welcome was applied and the session has not ended
extern bool isAdmin;  // the welcome's "admin"
extern std::vector<User> users;
extern std::unordered_map<std::string, Room> rooms;  // never holds the common room ("")
extern std::string curRoom;                          // "" is the common room
extern std::vector<Chat> allChats;                   // every room, in the order received
// Seq of the last record received; noSeq until a history or a live record
// has set it, so that nothing is persisted from before.
inline constexpr int64_t noSeq = -1;
extern int64_t lastSeq;
extern int64_t unread;  // always the sum of roomUnread
extern std::unordered_map<std::string, int64_t> roomUnread;
extern std::unordered_map<int64_t, dialogID> helpCards;  // open help alerts by seq
extern bool nickAsked;                                   // the nickname dialog was opened automatically once
// What each room's composer held when another room was shown, returned
// texts included; the current room's is in the composer itself.
extern std::unordered_map<std::string, std::string> drafts;

// The history is cut back to the newest historyKeep records when it grows
// past historyMax.
inline constexpr size_t historyMax = 6000;
inline constexpr size_t historyKeep = 5000;

void onWelcome(const Msg& m);
// Every kind the session does not consume itself; unknown kinds are ignored.
void onMessage(const Msg& m);
void onChat(const std::optional<Chat>& c);

// Forgets the current room's unread count, then saveLast.
void clearUnread();
// Persists lastSeq as cfg.Last once the user has seen everything; never
// before a record has set lastSeq.
void saveLast();
void recountUnread();
// The given history replaces allChats whole; the transcript is rebuilt.
void resetChat(const std::vector<Chat>& chats);
// Appends one record to the history (bounded) and hands it to the transcript.
void addChat(const Chat& c);
// Overwrites the newest record with c's seq, in the history and the transcript.
void updateChat(const Chat& c);
// Sends the composer's text to the current room as "say": the text leaves
// the composer for the outbox (client/waiting.h), shown as waiting and kept
// on the disk until its entry comes back; offline it goes after the next
// welcome. Without a nickname the nickname dialog opens instead.
void doSend();
// Something typed would be lost if the program ended now: the composer or a
// room's draft holds text, or a text or picture is still waiting.
bool composerHoldsText();
// Keeps the composer's text as the current room's draft and shows the draft
// of room `to`. Called by switchRoom before curRoom changes.
void swapDraft(const std::string& to);
// Brings the main window back and marks the current room read.
void showMain();

// True when the record was written from this device; a "system" record
// never is.
bool isMine(const Chat& c);

// Installs onWelcome, onMessage, askInvite and rcConnectionLost into the
// session's handlers.
void installAppHandlers();
// Back to the start state (tests; a fresh process starts there).
void resetAppState();

}  // namespace vorlek
