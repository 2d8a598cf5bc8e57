#pragma once
// The record of every remote-help session: the words of the "system" entry
// the family reads in the room where help was asked, and the
// administrator's list (`vorlek-home sessions DIR [--csv]`). Times are shown
// in the server's local time zone.
#include <functional>
#include <string>
#include <vector>

#include "server/store.h"
#include "stream/error.h"

namespace vorlek::home {

// "Léo a aidé Mamie de 14:02 à 14:19 (17 min). Mamie a gardé la main pendant
// 3 min. Arrêtée par Mamie."
std::string sessionSummary(const HelpRecord& r);
// The entry's text: "Aide à distance : " and the summary.
std::string receiptText(const HelpRecord& r);

// The list, newest first: one line per session (date, room, summary), or CSV
// with a header. roomName names a room id for the list.
std::string sessionList(const std::vector<HelpRecord>& records, bool csv,
                        const std::function<std::string(const std::string& room)>& roomName);

// The command: reads DIR's database and writes the list to out.
Error listSessions(const std::string& dir, bool csv, std::string& out);
// `vorlek-home sessions DIR [--csv]`: the list on stdout; the exit code.
int sessionsCommand(const std::string& dir, bool csv);

}  // namespace vorlek::home
