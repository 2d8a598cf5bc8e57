/*
 * Turns help-session records into French text. sessionSummary writes the one-sentence account that
 * receiptText prefixes and sessionList prints as one line per record, or as CSV under a header
 * row. listSessions opens the data folder's database, lists its help records and names each room
 * through a lambda: common room, stored name, or its members' nicknames. sessionsCommand prints
 * the list or the error. Record times are milliseconds since the epoch, shown in the server's
 * local time zone.
 */
#include "server/receipts.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <functional>

namespace vorlek::home {

namespace {

std::tm localOf(int64_t ms) {
    // Dividing by 1000 truncates to whole seconds before the local-time conversion.
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string format(int64_t ms, const char* fmt) {
    const std::tm tm = localOf(ms);
    char b[64];
    // strftime returns 0 when the result does not fit in 64 bytes, which gives an empty string.
    return std::strftime(b, sizeof b, fmt, &tm) ? std::string(b) : std::string();
}

// Same local calendar day means the same year and day of year: 23:50 and 00:10 the next morning
// differ.
bool sameDay(int64_t a, int64_t b) {
    const std::tm x = localOf(a), y = localOf(b);
    return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

// "moins d'une minute", "17 min", "1 h 05".
std::string duration(int64_t ms) {
    if (ms < 60000) return "moins d'une minute";
    // Rounds to the nearest minute: 3,930,000 ms is 65.5 min, (3,930,000 + 30,000) / 60,000 = 66,
    // shown as "1 h 06".
    const int64_t min = (ms + 30000) / 60000;
    if (min < 60) return std::to_string(min) + " min";
    const int64_t m = min % 60;
    return std::to_string(min / 60) + " h " + (m < 10 ? "0" : "") + std::to_string(m);
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles inner quotes:
// a"b becomes "a""b".
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string sessionSummary(const HelpRecord& r) {
    std::string s = r.helperNick + " a aidé " + r.askerNick;
    // A session that crosses midnight also shows the day and month at both ends.
    if (sameDay(r.started, r.ended)) s += " de " + format(r.started, "%H:%M") + " à " + format(r.ended, "%H:%M");
    else s += " du " + format(r.started, "%d/%m à %H:%M") + " au " + format(r.ended, "%d/%m à %H:%M");
    const int64_t total = r.ended - r.started;
    s += " (" + duration(total) + ").";
    // Less than a second is a click on and off, not a pause worth telling.
    if (r.pausedMs >= 1000) {
        s += " " + r.askerNick + " a gardé la main ";
        // A pause within one second of the whole session counts as all of it: a total of 600,000
        // ms with 599,200 ms paused reads "tout du long".
        s += r.pausedMs + 1000 >= total ? std::string("tout du long.") : "pendant " + duration(r.pausedMs) + ".";
    }
    // Who stopped the session takes precedence over the end reason; the reason is appended as
    // stored.
    if (!r.endedBy.empty()) s += " Arrêtée par " + r.endedBy + ".";
    else if (!r.endReason.empty()) s += " Fin : " + r.endReason;
    return s;
}

std::string receiptText(const HelpRecord& r) { return "Aide à distance : " + sessionSummary(r); }

std::string sessionList(const std::vector<HelpRecord>& records, bool csv,
                        const std::function<std::string(const std::string& room)>& roomName) {
    std::string out;
    if (csv) out = "start,end,helper,helped,room,seconds,paused_seconds,ended_by,end_reason\n";
    for (const HelpRecord& r : records) {
        const std::string room = roomName(r.room);
        if (!csv) {
            out += format(r.started, "%Y-%m-%d") + "  " + room + "  " + sessionSummary(r) + "\n";
            continue;
        }
        // Each field but the last is followed by a comma, and the end reason closes the row; the
        // seconds are truncated to whole numbers.
        for (const std::string& f : {format(r.started, "%Y-%m-%d %H:%M:%S"), format(r.ended, "%Y-%m-%d %H:%M:%S"),
                                     r.helperNick, r.askerNick, room, std::to_string((r.ended - r.started) / 1000),
                                     std::to_string(r.pausedMs / 1000), r.endedBy})
            out += csvField(f) + ",";
        out += csvField(r.endReason) + "\n";
    }
    return out;
}

Error listSessions(const std::string& dir, bool csv, std::string& out) {
    const std::string path = dir + "/vorlek.db";
    struct stat st;
    // A missing database file means the folder was never initialized, so the error names the init
    // command.
    if (::stat(path.c_str(), &st) != 0)
        return Error(ErrKind::io, dir + " is not a vorlek-home data folder (run: vorlek-home init " + dir + ")");
    Store db;
    if (Error e = db.open(path)) return e;
    auto name = [&db](const std::string& id) -> std::string {
        if (id.empty()) return "Salon commun";
        auto r = db.room(id);
        if (!r) return id;
        if (!r->Name.empty()) return r->Name;
        std::string people;
        // A room with no Members list gets no names and falls back to its id; a member with no
        // user record shows as its id.
        for (const std::string& m : r->Members ? *r->Members : std::vector<std::string>{}) {
            auto u = db.user(m);
            people += (people.empty() ? "" : " et ") + (u ? u->nick : m);
        }
        return people.empty() ? id : people;
    };
    out = sessionList(db.helpRecords(), csv, name);
    return {};
}

// Exit status 1 with the error on stderr, or 0 with the list on stdout.
int sessionsCommand(const std::string& dir, bool csv) {
    std::string out;
    if (Error e = listSessions(dir, csv, out)) {
        std::fprintf(stderr, "vorlek-home: %s\n", e.text.c_str());
        return 1;
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

}  // namespace vorlek::home
