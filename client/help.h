#pragma once
// Help requests and consent, as the client sees them: asking for help, the
// alert to the others, the transcript card's button, the consent card on
// "rc_ask", and the reactions to "rc_wait", "rc_start", "rc_end" and to the
// loss of the connection. UI thread only, except where stated.
#include <atomic>
#include <string>

#include "client/shell.h"
#include "proto/records.h"
#include "stream/clock.h"

namespace vorlek {

// The open consent card, or 0. Atomic: rcBusy reads it on other threads.
extern std::atomic<dialogID> consent;
// The session the user accepted on this connection, or empty. hostStart
// starts only this one and uses it up; paused from the start when the user
// chose "Regarder seulement".
extern std::string acceptedSess;
extern bool acceptedPaused;

// When this PC last asked for help, offered it, or heard of a session of its
// own ("rc_ask", "rc_wait", "rc_start"): an update waits a while after it.
extern Clock::time_point lastHelpTalk;

// The main window's "Besoin d'aide" button: asks for the words and sends
// "help_req" to the current room.
void askHelp();
// The alert on a new foreign help entry in state "open" (from onChat).
void openHelpAlert(const Chat& c);
// The button of a help entry's card in the transcript: "help_cancel" for
// the asker's own open entry, "help_offer" for anyone else's; nothing once
// the entry is no longer open.
void helpCardButton(const Chat& c);

// "rc_ask": the urgent consent card. "Accepter" and "Regarder seulement"
// record the session in acceptedSess (the second with acceptedPaused) and
// answer "yes"; "Refuser" or closing answers "no".
void onAsk(const Msg& m);
void onRcWait(const Msg& m);
void onRcStart(const Msg& m);
void onRcEnd(const Msg& m);
// The connection ended: withdraws the consent card, forgets the acceptance,
// stops hosting and viewing.
void rcConnectionLost();

}  // namespace vorlek
