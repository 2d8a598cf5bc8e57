/*
 * Keeps the server's SQLite database. It opens the file, brings the schema up to the current
 * version through numbered migrations, and serves Store methods for members and devices, rooms and
 * membership, chat entries and their resend keys, invitation codes, help-session records, pictures
 * and builds. Each method prepares its own statement through the local Stmt wrapper. Stmt binds
 * values in order and turns SQLite failures into Error values, with constraint violations reported
 * as invalid. Multi-step changes such as retiring or restoring a member, replacing room members
 * and dropping pictures run inside savepoints, so they apply entirely or not at all. open must
 * succeed first, since every method uses the connection it makes.
 */
#include "server/store.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include <sqlite3.h>

#include "server/crypto.h"
#include "server/text.h"
#include "server/log.h"
#include "server/names.h"

namespace vorlek::home {
namespace {

// One prepared statement; binds by position from 1, finalized on scope exit.
class Stmt {
public:
    // If preparing fails, the statement pointer stays null and the SQLite message is logged here.
    // After that, step reports no row and run returns an io error.
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) {
            logLine(std::string("database: ") + sqlite3_errmsg(db));
            s_ = nullptr;
        }
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // Each bind fills the next position, so chained binds must follow the order of the ? marks;
    // with ?1/?2 forms the first bind fills ?1. SQLITE_TRANSIENT makes SQLite copy the bytes, so a
    // temporary string, such as the one the const char* overload builds, may die right after the
    // call.
    Stmt& bind(const std::string& v) {
        sqlite3_bind_text(s_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(const char* v) { return bind(std::string(v)); }
    Stmt& bind(int64_t v) {
        sqlite3_bind_int64(s_, ++n_, v);
        return *this;
    }
    // Booleans are stored as the integers 0 and 1, matching the admin, revoked and chosen columns
    // that readers test with != 0.
    Stmt& bind(bool v) { return bind(static_cast<int64_t>(v ? 1 : 0)); }
    Stmt& bindNull() {
        sqlite3_bind_null(s_, ++n_);
        return *this;
    }
    // Ready to run again with new values.
    void reset() {
        // Resetting alone would keep the old values bound. Clearing them and zeroing n_ makes the
        // next chain of binds start again at position 1, which loops that reuse one statement
        // (recentByAuthor, chats, dropImages) depend on.
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
        n_ = 0;
        rc_ = 0;
    }
    // True while there is a row.
    bool step() {
        if (!s_) return false;
        // A failure other than SQLITE_DONE is kept in rc_, so run can still report it after step
        // has returned false. A row or a normal end leaves rc_ untouched.
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) rc_ = rc;
        return false;
    }
    // Runs a statement without rows.
    Error run() {
        // run steps once, so a statement that yields a row still counts as success. A constraint
        // failure, such as two members with the same folded name or a repeated primary key,
        // returns invalid without logging. Any other failure is logged and returns io.
        if (!s_) return Error(ErrKind::io, "database: bad statement");
        step();
        if (rc_ == SQLITE_CONSTRAINT) return Error(ErrKind::invalid, sqlite3_errmsg(db_));
        if (rc_ != 0) {
            logLine(std::string("database: ") + sqlite3_errmsg(db_));
            return Error(ErrKind::io, sqlite3_errmsg(db_));
        }
        return {};
    }
    // A NULL column, such as the nick_fold of an unnamed member, reads as an empty string. The
    // length comes from sqlite3_column_bytes, so embedded zero bytes survive.
    std::string text(int i) const {
        auto p = sqlite3_column_text(s_, i);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, i)))
                 : std::string();
    }
    int64_t i64(int i) const { return sqlite3_column_int64(s_, i); }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
    // Parameters bound since the last reset; the next bind goes to position n_ + 1.
    int n_ = 0;
    // Error code of the last failed step, 0 when there is none.
    int rc_ = 0;
};

// sqlite3_exec runs every statement in the string in turn, which is why the multi-statement schema
// and migration strings go through here rather than through Stmt. The message SQLite allocates is
// copied into the Error and then freed.
Error exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        Error e(ErrKind::io, std::string("database: ") + (msg ? msg : "?"));
        sqlite3_free(msg);
        return e;
    }
    return {};
}

// The version 1 schema, run only on a file at version 0. nick_fold has no default, so a member
// without a name holds NULL there. UNIQUE lets any number of NULLs coexist, while two equal folded
// names collide.
const char* schemaV1 = R"sql(
CREATE TABLE users(
  id TEXT PRIMARY KEY,
  key_hash TEXT NOT NULL DEFAULT '',
  nick TEXT NOT NULL DEFAULT '',
  nick_fold TEXT UNIQUE,
  host TEXT NOT NULL DEFAULT '',
  admin INTEGER NOT NULL DEFAULT 0,
  revoked INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  last_seen INTEGER NOT NULL DEFAULT 0);
CREATE TABLE rooms(
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  owner TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL);
CREATE TABLE members(
  room TEXT NOT NULL,
  user TEXT NOT NULL,
  pos INTEGER NOT NULL,
  PRIMARY KEY(room, user));
CREATE INDEX members_user ON members(user);
CREATE TABLE chats(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  kind TEXT NOT NULL,
  from_id TEXT NOT NULL DEFAULT '',
  from_nick TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL DEFAULT '',
  img TEXT NOT NULL DEFAULT '',
  img_w INTEGER NOT NULL DEFAULT 0,
  img_h INTEGER NOT NULL DEFAULT 0,
  room TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL DEFAULT '',
  helper TEXT NOT NULL DEFAULT '',
  helper_id TEXT NOT NULL DEFAULT '');
CREATE INDEX chats_room ON chats(room, seq);
CREATE TABLE images(
  id TEXT PRIMARY KEY,
  room TEXT NOT NULL,
  owner TEXT NOT NULL,
  size INTEGER NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE invites(
  code_hash TEXT PRIMARY KEY,
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL,
  admin INTEGER NOT NULL DEFAULT 0,
  used_by TEXT NOT NULL DEFAULT '',
  used_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE builds(
  version INTEGER PRIMARY KEY,
  sig TEXT NOT NULL,
  file TEXT NOT NULL,
  created INTEGER NOT NULL);
PRAGMA user_version = 1;
)sql";

// Each step brings the schema from version i + 1 to i + 2.
const char* migrations[] = {
    // Restoring codes name the member they may re-key.
    "ALTER TABLE invites ADD COLUMN for_user TEXT NOT NULL DEFAULT '';"
    "PRAGMA user_version = 2;",
    // Histories are chosen from each author's entries by their escaped size,
    // read from this index alone; authors' names come from users.
    "ALTER TABLE chats ADD COLUMN text_size INTEGER NOT NULL DEFAULT 0;"
    "UPDATE chats SET text_size = json_text_size(text);"
    "CREATE INDEX chats_author ON chats(from_id, seq, room, text_size);"
    "CREATE INDEX images_owner ON images(owner);"
    "PRAGMA user_version = 3;",
    // Names fold with NFKC now ("Ｃarol" = "carol"); a name that would then
    // clash keeps its old fold.
    "UPDATE OR IGNORE users SET nick_fold = fold_name(nick) WHERE nick_fold IS NOT NULL;"
    "PRAGMA user_version = 4;",
    // A retired member remembers the device it was, so that a restoring
    // code can bring it back there.
    "ALTER TABLE users ADD COLUMN device TEXT NOT NULL DEFAULT '';"
    "PRAGMA user_version = 5;",
    // Whether the member chose the group (made it, or wrote or changed
    // something in it) rather than was put there by someone else. Before,
    // owning a group or having written in it is all that tells.
    "ALTER TABLE members ADD COLUMN chosen INTEGER NOT NULL DEFAULT 0;"
    "UPDATE members SET chosen = 1 WHERE "
    "EXISTS (SELECT 1 FROM rooms r WHERE r.id = members.room AND r.owner = members.user) OR "
    "EXISTS (SELECT 1 FROM chats c WHERE c.room = members.room AND c.from_id = members.user);"
    "PRAGMA user_version = 6;",
    // Every remote-help session that ran, for the administrator's list.
    "CREATE TABLE help_sessions("
    "  id TEXT PRIMARY KEY, help_seq INTEGER NOT NULL, room TEXT NOT NULL,"
    "  asker_id TEXT NOT NULL, asker_nick TEXT NOT NULL, helper_id TEXT NOT NULL, helper_nick TEXT NOT NULL,"
    "  started INTEGER NOT NULL, ended INTEGER NOT NULL, paused_ms INTEGER NOT NULL,"
    "  ended_by TEXT NOT NULL, end_reason TEXT NOT NULL, receipt_seq INTEGER NOT NULL);"
    "CREATE INDEX help_sessions_ended ON help_sessions(ended);"
    "PRAGMA user_version = 7;",
    // The administrator's status shows where each device last came from;
    // pictures age out oldest first.
    "ALTER TABLE users ADD COLUMN last_from TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX images_created ON images(created);"
    "PRAGMA user_version = 8;",
    // The keys devices put on their posts, so that a post sent again is
    // answered with the entry it already made. They stay with the device,
    // not with the member a withdrawn device was.
    "CREATE TABLE chat_keys(device TEXT NOT NULL, ckey TEXT NOT NULL, seq INTEGER NOT NULL,"
    " PRIMARY KEY(device, ckey)) WITHOUT ROWID;"
    "CREATE INDEX chat_keys_seq ON chat_keys(device, seq);"
    "PRAGMA user_version = 9;",
};

// SQL function fold_name(text), called by the version 4 migration; a NULL argument folds as the
// empty string.
void foldNameFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string f = foldCase(std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
    sqlite3_result_text(ctx, f.data(), static_cast<int>(f.size()), SQLITE_TRANSIENT);
}

// SQL function json_text_size(text), called by the version 3 migration to fill text_size for
// entries written before that column existed. addChat computes the same value in C++ for new
// entries.
void jsonTextSizeFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(jsonTextSize(text)));
}
// Eight migrations give version 9. A fresh file goes from 0 to 1 through schemaV1, then runs
// migrations[0] to migrations[7]; a file at version 4 runs migrations[3] onward.
constexpr int64_t schemaVersion = 1 + std::size(migrations);

// Column indexes follow the order of USER_COLS below; changing one means changing the other.
UserRec readUser(const Stmt& s) {
    UserRec u;
    u.id = s.text(0);
    u.keyHash = s.text(1);
    u.nick = s.text(2);
    u.host = s.text(3);
    u.admin = s.i64(4) != 0;
    u.revoked = s.i64(5) != 0;
    u.lastSeen = s.i64(6);
    u.lastFrom = s.text(7);
    return u;
}
#define USER_COLS "id, key_hash, nick, host, admin, revoked, last_seen, last_from"

#define CHAT_COLS "seq, time, kind, from_id, from_nick, text, img, img_w, img_h, room, state, helper, helper_id"
// Reads CHAT_COLS in order. Column 12, helper_id, is not stored in Chat but is handed to nameFrom
// by the caller.
Chat readChat(const Stmt& s) {
    Chat c;
    c.Seq = s.i64(0);
    c.Time = s.i64(1);
    c.Kind = s.text(2);
    c.FromID = s.text(3);
    c.From = s.text(4);
    c.Text = s.text(5);
    c.Img = s.text(6);
    c.ImgW = s.i64(7);
    c.ImgH = s.i64(8);
    c.Room = s.text(9);
    c.State = s.text(10);
    c.Helper = s.text(11);
    return c;
}

// Entries carry their author's and helper's current names; the names
// stored with them are those of members who no longer exist.
void nameFrom(Chat& c, const std::string& helperId, const std::unordered_map<std::string, std::string>& names) {
    // Only ids found in the map are renamed. The map holds members with a non-empty nick, so an
    // author or helper without one keeps the name stored with the entry.
    if (auto it = names.find(c.FromID); it != names.end()) c.From = it->second;
    if (auto it = names.find(helperId); it != names.end()) c.Helper = it->second;
}

// Rooms the user may see: the common room and every room they belong to.
#define VISIBLE "(room = '' OR room IN (SELECT room FROM members WHERE user = ?))"

}  // namespace

Store::~Store() {
    if (db_) sqlite3_close(db_);
}

Error Store::open(const std::string& path) {
    // sqlite3_open_v2 may leave a handle even on failure, which is why the message is read from
    // db_ and the destructor closes any handle that is set.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return Error(ErrKind::io, "cannot open " + path + ": " + sqlite3_errmsg(db_));
    sqlite3_busy_timeout(db_, 5000);  // the CLI may write beside a serving process
    // FULL: every commit reaches the disk before the answer goes out, so an
    // entry echoed to its author survives a power cut too, not only a killed
    // process (see README, "Storage").
    if (Error e = exec(db_,
                       "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                       "PRAGMA foreign_keys = ON;"))
        return e;
    // Both functions must exist before the migrations run, since migrations 2 and 3 call them.
    // They are registered on every open because SQL functions live only on the connection.
    sqlite3_create_function(db_, "json_text_size", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, jsonTextSizeFn,
                            nullptr, nullptr);
    sqlite3_create_function(db_, "fold_name", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, foldNameFn, nullptr,
                            nullptr);
    int64_t version = 0;
    {
        // user_version is 0 for a new or empty file, which selects the full schema below.
        Stmt s(db_, "PRAGMA user_version");
        if (s.step()) version = s.i64(0);
    }
    // A file whose version is above what this code knows is refused rather than used with unknown
    // columns.
    if (version > schemaVersion) return Error(ErrKind::invalid, "database made by a newer vorlek-home");
    for (; version < schemaVersion; ++version) {
        if (Error e = exec(db_, "BEGIN IMMEDIATE")) return e;
        Error e = exec(db_, version == 0 ? schemaV1 : migrations[version - 1]);
        exec(db_, e ? "ROLLBACK" : "COMMIT");
        if (e) return e;
    }
    return {};
}

std::optional<UserRec> Store::user(const std::string& id) {
    Stmt s(db_, "SELECT " USER_COLS " FROM users WHERE id = ?");
    s.bind(id);
    if (!s.step()) return std::nullopt;
    return readUser(s);
}

// The argument must already be folded; it is compared as-is with nick_fold.
std::optional<UserRec> Store::userByNick(const std::string& nickFold) {
    Stmt s(db_, "SELECT " USER_COLS " FROM users WHERE nick_fold = ?");
    s.bind(nickFold);
    if (!s.step()) return std::nullopt;
    return readUser(s);
}

// A new member has an empty nick and a NULL nick_fold, so it never clashes with a named member.
// Both created and last_seen take u.lastSeen.
Error Store::addUser(const UserRec& u) {
    Stmt s(db_,
           "INSERT INTO users(id, key_hash, nick, host, admin, created, last_seen) "
           "VALUES(?, ?, '', ?, ?, ?, ?)");
    return s.bind(u.id).bind(u.keyHash).bind(u.host).bind(u.admin).bind(u.lastSeen).bind(u.lastSeen).run();
}

Error Store::setKey(const std::string& id, const std::string& keyHash) {
    // Also clears revoked, so a revoked device given a new key becomes active again.
    Stmt s(db_, "UPDATE users SET key_hash = ?, revoked = 0 WHERE id = ?");
    return s.bind(keyHash).bind(id).run();
}

// Moves everything of member `from` to the id `to` (no user holds `to`).
Error Store::moveMember(const std::string& from, const std::string& to) {
    Error e;
    // The six updates stop at the first error and leave the earlier ones applied; callers wrap
    // this in a savepoint to undo them. Rows in chat_keys, help_sessions and invites keep the old
    // id. ?1 is the new id and ?2 the old one, matching the bind order to, from.
    for (const char* sql :
         {"UPDATE users SET id = ?1 WHERE id = ?2", "UPDATE members SET user = ?1 WHERE user = ?2",
          "UPDATE rooms SET owner = ?1 WHERE owner = ?2", "UPDATE chats SET from_id = ?1 WHERE from_id = ?2",
          "UPDATE chats SET helper_id = ?1 WHERE helper_id = ?2",
          "UPDATE images SET owner = ?1 WHERE owner = ?2"}) {
        if ((e = Stmt(db_, sql).bind(to).bind(from).run())) break;
    }
    return e;
}

Error Store::retireDevice(const std::string& id) {
    // Not a valid device id (it has a dot), so no hello can ever name it.
    // The name stays reserved: nobody else may take it while the member
    // can still be restored.
    const std::string gone = "retired." + randomHex(16);
    // SAVEPOINT opens a transaction when none is active and nests inside one started by begin().
    // The update saves the device id in the device column before the row moves to its new id;
    // restoreRetired reads it from there.
    if (Error e = exec(db_, "SAVEPOINT retire")) return e;
    Error e = Stmt(db_, "UPDATE users SET key_hash = '', revoked = 1, device = ?1 WHERE id = ?1").bind(id).run();
    if (!e) e = moveMember(id, gone);
    // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE is still needed to
    // close it.
    exec(db_, e ? "ROLLBACK TO retire; RELEASE retire" : "RELEASE retire");
    return e;
}

Error Store::restoreRetired(const std::string& retiredId, const std::string& keyHash) {
    // Only a row with a non-empty device column counts as retired. An unknown id and a member who
    // was never retired are both refused before anything is written.
    auto r = user(retiredId);
    if (!r) return Error(ErrKind::invalid, "no such member");
    std::string device;
    {
        Stmt s(db_, "SELECT device FROM users WHERE id = ?");
        s.bind(retiredId);
        if (s.step()) device = s.text(0);
    }
    if (device.empty()) return Error(ErrKind::invalid, "not a retired member");
    if (Error e = exec(db_, "SAVEPOINT restore")) return e;
    Error e;
    // Whoever holds the device now (someone who joined with its id) steps aside.
    if (user(device)) {
        // The holder is retired exactly as retireDevice does it, which frees its id. Example:
        // device abc was retired to retired.<hex>, then a newcomer joined as abc. Restoring moves
        // the newcomer to a second retired id, then moves the first one back to abc.
        const std::string gone = "retired." + randomHex(16);
        e = Stmt(db_, "UPDATE users SET key_hash = '', revoked = 1, device = ?1 WHERE id = ?1").bind(device).run();
        if (!e) e = moveMember(device, gone);
    }
    if (!e) e = moveMember(retiredId, device);
    // The row now lives under the device id, so the final update targets device, not retiredId. It
    // installs the new key, lifts revoked and clears device, so the member no longer counts as
    // retired.
    if (!e)
        e = Stmt(db_, "UPDATE users SET key_hash = ?, revoked = 0, device = '' WHERE id = ?")
                .bind(keyHash)
                .bind(device)
                .run();
    exec(db_, e ? "ROLLBACK TO restore; RELEASE restore" : "RELEASE restore");
    return e;
}

// Empty for an unknown id and for a member who was never retired.
std::string Store::retiredFrom(const std::string& id) {
    Stmt s(db_, "SELECT device FROM users WHERE id = ?");
    s.bind(id);
    return s.step() ? s.text(0) : std::string();
}

// Only this member's open codes change. used_by becomes 'withdrawn', so findInvite no longer
// accepts them and openInvites no longer lists them; codes already used keep their record.
Error Store::dropRestoringCodes(const std::string& id, int64_t now) {
    return Stmt(db_, "UPDATE invites SET used_by = 'withdrawn', used_at = ? WHERE for_user = ? AND used_by = ''")
        .bind(now)
        .bind(id)
        .run();
}

// Unlike retireDevice, the row keeps its id, name and everything it owns; only the key is removed.
Error Store::revoke(const std::string& id) {
    Stmt s(db_, "UPDATE users SET key_hash = '', revoked = 1 WHERE id = ?");
    return s.bind(id).run();
}

Error Store::setSeen(const std::string& id, const std::string& host, int64_t now, const std::string& from) {
    // An empty `from` leaves last_from as it was, so status keeps the last known address.
    if (from.empty())
        return Stmt(db_, "UPDATE users SET host = ?, last_seen = ? WHERE id = ?")
            .bind(host)
            .bind(now)
            .bind(id)
            .run();
    Stmt s(db_, "UPDATE users SET host = ?, last_seen = ?, last_from = ? WHERE id = ?");
    return s.bind(host).bind(now).bind(from).bind(id).run();
}

std::vector<UserRec> Store::devices() {
    std::vector<UserRec> out;
    // Rows whose id starts with 'retired.' are left out; '.' is not a LIKE wildcard. Active
    // devices come before revoked ones. Within each group, unnamed devices (NULL nick_fold) come
    // first, since SQLite orders NULL below any text.
    Stmt s(db_, "SELECT " USER_COLS " FROM users WHERE id NOT LIKE 'retired.%' ORDER BY revoked, nick_fold, id");
    while (s.step()) out.push_back(readUser(s));
    return out;
}

Error Store::setNick(const std::string& id, const std::string& nick, const std::string& nickFold) {
    Stmt s(db_, "UPDATE users SET nick = ?, nick_fold = ? WHERE id = ?");
    return s.bind(nick).bind(nickFold).bind(id).run();
}

bool Store::hasAdmin() {
    // True when at least one admin row is not revoked.
    Stmt s(db_, "SELECT 1 FROM users WHERE admin = 1 AND revoked = 0");
    return s.step();
}

std::vector<UserRec> Store::namedUsers() {
    std::vector<UserRec> out;
    // There is no revoked filter, so revoked and retired members who kept a name are included.
    // This makes it the list of names still taken.
    Stmt s(db_, "SELECT " USER_COLS " FROM users WHERE nick_fold IS NOT NULL AND nick != ''");
    while (s.step()) out.push_back(readUser(s));
    return out;
}

std::vector<UserRec> Store::users() {
    std::vector<UserRec> out;
    // Only active, named members, in folded-name order.
    Stmt s(db_, "SELECT " USER_COLS " FROM users WHERE revoked = 0 AND nick != '' ORDER BY nick_fold");
    while (s.step()) out.push_back(readUser(s));
    return out;
}

Error Store::addInvite(const std::string& codeHash, int64_t now, int64_t expires, bool admin,
                       const std::string& forUser) {
    // Only the hash of a code is stored; findInvite and useInvite look it up by the same hash. An
    // empty forUser makes an ordinary invitation rather than a restoring code.
    Stmt s(db_,
           "INSERT INTO invites(code_hash, created, expires, admin, for_user) "
           "VALUES(?, ?, ?, ?, ?)");
    return s.bind(codeHash).bind(now).bind(expires).bind(admin).bind(forUser).run();
}

std::optional<InviteRec> Store::findInvite(const std::string& codeHash, int64_t now) {
    // A code is open while unused and strictly before its expiry. With expires = 1000, now = 999
    // finds it and now = 1000 does not.
    Stmt s(db_,
           "SELECT admin, for_user FROM invites WHERE code_hash = ? AND used_by = '' "
           "AND expires > ?");
    s.bind(codeHash).bind(now);
    if (!s.step()) return std::nullopt;
    return InviteRec{s.i64(0) != 0, s.text(1)};
}

std::vector<OpenInvite> Store::openInvites(int64_t now) {
    std::vector<OpenInvite> out;
    // The LEFT JOIN keeps codes with no member, or whose member row is gone, and gives them an
    // empty name. The for_user != '' condition stops an ordinary code from matching a row whose id
    // is empty. The code that expires soonest comes first.
    Stmt s(db_,
           "SELECT i.created, i.expires, i.admin, COALESCE(u.nick, '') FROM invites i "
           "LEFT JOIN users u ON u.id = i.for_user AND i.for_user != '' "
           "WHERE i.used_by = '' AND i.expires > ? ORDER BY i.expires");
    s.bind(now);
    while (s.step()) out.push_back({s.i64(0), s.i64(1), s.i64(2) != 0, s.text(3)});
    return out;
}

bool Store::useInvite(const std::string& codeHash, int64_t now, const std::string& by) {
    // The used_by = '' guard makes redeeming one-shot. Of two calls with the same code, only the
    // first changes a row, so only it returns true. Expiry plays no part here; findInvite checks
    // it.
    Stmt u(db_, "UPDATE invites SET used_by = ?, used_at = ? WHERE code_hash = ? AND used_by = ''");
    return !u.bind(by).bind(now).bind(codeHash).run() && sqlite3_changes(db_) == 1;
}

std::optional<Room> Store::room(const std::string& id) {
    Room r;
    {
        Stmt s(db_, "SELECT id, name, kind, owner, created FROM rooms WHERE id = ?");
        s.bind(id);
        if (!s.step()) return std::nullopt;
        r.ID = s.text(0);
        r.Name = s.text(1);
        r.Kind = s.text(2);
        r.Owner = s.text(3);
        r.Created = s.i64(4);
    }
    // Members come back in the order setMembers stored them. emplace makes Members present, though
    // empty, for a room with no member rows.
    Stmt m(db_, "SELECT user FROM members WHERE room = ? ORDER BY pos");
    m.bind(id);
    r.Members.emplace();
    while (m.step()) r.Members->push_back(m.text(0));
    return r;
}

std::vector<Room> Store::roomsOf(const std::string& user) {
    std::vector<std::string> ids;
    {
        // Ids are collected and this statement closed before each room is loaded with room()'s own
        // two queries. Rooms created at the same time are ordered by id.
        Stmt s(db_,
               "SELECT r.id FROM rooms r JOIN members m ON m.room = r.id WHERE m.user = ? "
               "ORDER BY r.created, r.id");
        s.bind(user);
        while (s.step()) ids.push_back(s.text(0));
    }
    std::vector<Room> out;
    for (auto& id : ids)
        if (auto r = room(id)) out.push_back(std::move(*r));
    return out;
}

std::optional<std::string> Store::findDm(const std::string& a, const std::string& b) {
    // Returns one direct-message room that has both users as members, or nothing.
    Stmt s(db_,
           "SELECT r.id FROM rooms r JOIN members x ON x.room = r.id AND x.user = ? "
           "JOIN members y ON y.room = r.id AND y.user = ? WHERE r.kind = 'dm' LIMIT 1");
    s.bind(a).bind(b);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

Error Store::addRoom(const Room& r) {
    {
        Stmt s(db_, "INSERT INTO rooms(id, kind, name, owner, created) VALUES(?, ?, ?, ?, ?)");
        if (Error e = s.bind(r.ID).bind(r.Kind).bind(r.Name).bind(r.Owner).bind(r.Created).run()) return e;
    }
    // Members are written after the room row. The owner's chosen mark comes last, and choose does
    // nothing when the owner is not among the members.
    if (Error e = setMembers(r.ID, r.Members ? *r.Members : std::vector<std::string>{})) return e;
    return r.Owner.empty() ? Error() : choose(r.ID, r.Owner);
}

Error Store::setMembers(const std::string& room, const std::vector<std::string>& members) {
    // Those who stay keep whether they chose the group.
    std::vector<std::string> chose;
    {
        // The chosen flags are read before the delete below, which would erase them.
        Stmt s(db_, "SELECT user FROM members WHERE room = ? AND chosen = 1");
        s.bind(room);
        while (s.step()) chose.push_back(s.text(0));
    }
    if (Error e = exec(db_, "SAVEPOINT members")) return e;
    // All rows are replaced, so pos runs 0, 1, 2 and so on in list order. A user named twice in
    // the list breaks PRIMARY KEY(room, user), which fails as invalid and rolls the whole change
    // back. A newly added user starts with chosen = 0.
    Error e = Stmt(db_, "DELETE FROM members WHERE room = ?").bind(room).run();
    int64_t pos = 0;
    for (auto& u : members) {
        if (e) break;
        const bool c = std::find(chose.begin(), chose.end(), u) != chose.end();
        e = Stmt(db_, "INSERT INTO members(room, user, pos, chosen) VALUES(?, ?, ?, ?)")
                .bind(room)
                .bind(u)
                .bind(pos++)
                .bind(c)
                .run();
    }
    exec(db_, e ? "ROLLBACK TO members; RELEASE members" : "RELEASE members");
    return e;
}

Error Store::choose(const std::string& room, const std::string& user) {
    {
        // Most calls find it chosen already and write nothing.
        Stmt s(db_, "SELECT chosen FROM members WHERE room = ? AND user = ?");
        s.bind(room).bind(user);
        // Nothing is written when the user is not a member of the room (no row) or already has
        // chosen = 1.
        if (!s.step() || s.i64(0) != 0) return {};
    }
    return Stmt(db_, "UPDATE members SET chosen = 1 WHERE room = ? AND user = ?").bind(room).bind(user).run();
}

Error Store::setRoomName(const std::string& room, const std::string& name) {
    return Stmt(db_, "UPDATE rooms SET name = ? WHERE id = ?").bind(name).bind(room).run();
}

Error Store::setOwner(const std::string& room, const std::string& owner) {
    return Stmt(db_, "UPDATE rooms SET owner = ? WHERE id = ?").bind(owner).bind(room).run();
}

bool Store::isMember(const std::string& room, const std::string& user) {
    Stmt s(db_, "SELECT 1 FROM members WHERE room = ? AND user = ?");
    s.bind(room).bind(user);
    return s.step();
}

int64_t Store::groupCount(const std::string& user, bool chosen) {
    // Counts only rooms of kind 'group', leaving direct messages out. With chosen false, it counts
    // the groups others put the user in.
    Stmt s(db_,
           "SELECT COUNT(*) FROM members m JOIN rooms r ON r.id = m.room "
           "WHERE m.user = ? AND r.kind = 'group' AND m.chosen = ?");
    s.bind(user).bind(chosen);
    return s.step() ? s.i64(0) : 0;
}

Error Store::addChat(Chat& c, const std::string& helperId) {
    Stmt s(db_,
           "INSERT INTO chats(time, kind, from_id, from_nick, text, img, img_w, img_h, room, "
           "state, helper, helper_id, text_size) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // text_size uses the same jsonTextSize as the version 3 migration, so old and new rows agree.
    s.bind(c.Time)
        .bind(c.Kind)
        .bind(c.FromID)
        .bind(c.From)
        .bind(c.Text)
        .bind(c.Img)
        .bind(c.ImgW)
        .bind(c.ImgH)
        .bind(c.Room)
        .bind(c.State)
        .bind(c.Helper)
        .bind(helperId)
        .bind(static_cast<int64_t>(jsonTextSize(c.Text)));
    if (Error e = s.run()) return e;
    // seq is AUTOINCREMENT, so the rowid read back is the entry's seq and is never reused, even
    // after rows are deleted.
    c.Seq = sqlite3_last_insert_rowid(db_);
    return {};
}

Error Store::addKeyedChat(Chat& c, const std::string& ckey) {
    // BEGIN IMMEDIATE takes the write lock at once. It fails inside a transaction opened by
    // begin(), so this must be called outside one. If the (device, key) pair already exists, the
    // key insert fails as invalid and the rollback removes the entry just added, so a resent post
    // never makes a second entry.
    if (Error e = exec(db_, "BEGIN IMMEDIATE")) return e;
    Error e = addChat(c);
    if (!e)
        e = Stmt(db_, "INSERT INTO chat_keys(device, ckey, seq) VALUES(?, ?, ?)")
                .bind(c.FromID)
                .bind(ckey)
                .bind(c.Seq)
                .run();
    if (!e) e = exec(db_, "COMMIT");
    // Also runs when COMMIT itself fails, so the transaction never stays open.
    if (e) exec(db_, "ROLLBACK");
    return e;
}

std::optional<int64_t> Store::keyedSeq(const std::string& device, const std::string& ckey) {
    Stmt s(db_, "SELECT seq FROM chat_keys WHERE device = ? AND ckey = ?");
    s.bind(device).bind(ckey);
    if (!s.step()) return std::nullopt;
    return s.i64(0);
}

void Store::fillKeys(const std::string& device, std::vector<Chat>& chats) {
    if (chats.empty()) return;
    std::unordered_map<int64_t, std::string> keys;
    // The lower bound is the first entry's seq, so chats must be in ascending seq order, or keys
    // of earlier entries are missed. Only entries written by this device get a key.
    Stmt s(db_, "SELECT seq, ckey FROM chat_keys WHERE device = ? AND seq >= ?");
    s.bind(device).bind(chats.front().Seq);
    while (s.step()) keys.emplace(s.i64(0), s.text(1));
    if (keys.empty()) return;
    for (Chat& c : chats)
        if (auto it = keys.find(c.Seq); it != keys.end() && c.FromID == device) c.CKey = it->second;
}

std::optional<Chat> Store::chat(int64_t seq) {
    // A single seq always takes the range path in chats: the span is 1 and the count 1 × 4 ≥ 1.
    auto one = chats({seq});
    if (one.empty()) return std::nullopt;
    return std::move(one[0]);
}

Error Store::setHelp(int64_t seq, const std::string& state, const std::string& helper,
                     const std::string& helperId) {
    return Stmt(db_, "UPDATE chats SET state = ?, helper = ?, helper_id = ? WHERE seq = ?")
        .bind(state)
        .bind(helper)
        .bind(helperId)
        .bind(seq)
        .run();
}

std::vector<AuthorEntries> Store::recentByAuthor(const std::string& user, int limit) {
    std::vector<AuthorEntries> out;
    {
        // UNION removes duplicates. Every author gets a list, which stays empty when it wrote
        // nothing the user can see.
        Stmt a(db_, "SELECT id FROM users UNION SELECT ''");  // '': the server's own entries
        while (a.step()) out.push_back({a.text(0), {}});
    }
    // One statement serves every author. After reset, the binds fill from_id, the user in VISIBLE
    // and the limit. Each author gets up to `limit` visible entries with their sizes, newest
    // first.
    Stmt s(db_, "SELECT seq, text_size FROM chats WHERE from_id = ? AND " VISIBLE " ORDER BY seq DESC LIMIT ?");
    for (auto& a : out) {
        s.reset();
        s.bind(a.author).bind(user).bind(static_cast<int64_t>(limit));
        while (s.step()) a.entries.push_back({s.i64(0), s.i64(1)});
    }
    return out;
}

std::vector<Chat> Store::chats(const std::vector<int64_t>& seqs) {
    std::unordered_map<std::string, std::string> names;
    {
        // Names are reloaded on each call, so entries always carry current nicks.
        Stmt u(db_, "SELECT id, nick FROM users WHERE nick != ''");
        while (u.step()) names.emplace(u.text(0), u.text(1));
    }
    std::vector<Chat> out;
    out.reserve(seqs.size());
    auto take = [&](Stmt& s) {
        out.push_back(readChat(s));
        nameFrom(out.back(), s.text(12), names);
    };
    if (seqs.empty()) return out;
    const int64_t lo = seqs.front(), hi = seqs.back();
    // Example: seqs 10, 11, 13, 20 span 11 rows and 4 × 4 = 16 ≥ 11, so one range read serves
    // them. Seqs 10 and 100 give 8 < 91, so two point lookups run instead. The is_sorted test
    // comes first, so an unsorted list never reaches the span test.
    if (std::is_sorted(seqs.begin(), seqs.end()) && static_cast<int64_t>(seqs.size()) * 4 >= hi - lo + 1) {
        // Mostly contiguous: one pass; rows not asked for are stepped over
        // without reading their columns.
        Stmt s(db_, "SELECT " CHAT_COLS " FROM chats WHERE seq BETWEEN ? AND ? ORDER BY seq");
        s.bind(lo).bind(hi);
        size_t k = 0;
        while (k < seqs.size() && s.step()) {
            int64_t seq = s.i64(0);
            while (k < seqs.size() && seqs[k] < seq) ++k;
            if (k < seqs.size() && seqs[k] == seq) take(s);
        }
        return out;
    }
    // Point path: results follow the input order, and seqs with no row are left out.
    Stmt s(db_, "SELECT " CHAT_COLS " FROM chats WHERE seq = ?");
    for (int64_t seq : seqs) {
        s.reset();
        s.bind(seq);
        if (s.step()) take(s);
    }
    return out;
}

int64_t Store::maxSeq() {
    // 0 for an empty table.
    Stmt s(db_, "SELECT COALESCE(MAX(seq), 0) FROM chats");
    return s.step() ? s.i64(0) : 0;
}

// Groups the calls between begin and commit into one transaction. The savepoint methods nest
// inside it, but addKeyedChat's BEGIN cannot.
Error Store::begin() { return exec(db_, "BEGIN"); }
Error Store::commit() { return exec(db_, "COMMIT"); }

int64_t Store::unread(const std::string& user, int64_t last) {
    Stmt s(db_,
           "SELECT COUNT(*) FROM chats WHERE seq > ? AND from_id != ? AND kind != 'system' "
           "AND " VISIBLE);
    // Counts visible entries after `last`, leaving out the user's own and system entries. user is
    // bound twice, once for from_id and once for VISIBLE.
    s.bind(last).bind(user).bind(user);
    return s.step() ? s.i64(0) : 0;
}

bool Store::integrityOk() {
    Stmt s(db_, "PRAGMA quick_check");
    // quick_check yields the single row "ok" when nothing is wrong, and rows describing problems
    // otherwise, so only the first row is tested.
    return s.step() && s.text(0) == "ok";
}

Error Store::closeStaleHelp() {
    // Sessions marked active become closed. Requests being taken ('asking') go back to 'open' with
    // their helper cleared, so anyone can take them again.
    if (Error e = exec(db_, "UPDATE chats SET state = 'closed' WHERE kind = 'help' AND state = 'active'"))
        return e;
    return exec(db_,
                "UPDATE chats SET state = 'open', helper = '', helper_id = '' "
                "WHERE kind = 'help' AND state = 'asking'");
}

Error Store::addHelpRecord(const HelpRecord& r) {
    return Stmt(db_,
                "INSERT INTO help_sessions(id, help_seq, room, asker_id, asker_nick, helper_id, helper_nick, "
                "started, ended, paused_ms, ended_by, end_reason, receipt_seq) "
                "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(r.id)
        .bind(r.helpSeq)
        .bind(r.room)
        .bind(r.askerId)
        .bind(r.askerNick)
        .bind(r.helperId)
        .bind(r.helperNick)
        .bind(r.started)
        .bind(r.ended)
        .bind(r.pausedMs)
        .bind(r.endedBy)
        .bind(r.endReason)
        .bind(r.receiptSeq)
        .run();
}

std::vector<HelpRecord> Store::helpRecords() {
    // Newest end first; for equal end times, the later-inserted record comes first by rowid. The
    // braces fill HelpRecord fields in column order.
    Stmt s(db_,
           "SELECT id, help_seq, room, asker_id, asker_nick, helper_id, helper_nick, started, ended, paused_ms, "
           "ended_by, end_reason, receipt_seq FROM help_sessions ORDER BY ended DESC, rowid DESC");
    std::vector<HelpRecord> out;
    while (s.step())
        out.push_back({s.text(0), s.i64(1), s.text(2), s.text(3), s.text(4), s.text(5), s.text(6), s.i64(7),
                       s.i64(8), s.i64(9), s.text(10), s.text(11), s.i64(12)});
    return out;
}

Error Store::addImage(const std::string& id, const std::string& room, const std::string& owner, int64_t size,
                      int64_t now) {
    return Stmt(db_, "INSERT INTO images(id, room, owner, size, created) VALUES(?, ?, ?, ?, ?)")
        .bind(id)
        .bind(room)
        .bind(owner)
        .bind(size)
        .bind(now)
        .run();
}

std::optional<std::string> Store::imageRoom(const std::string& id) {
    Stmt s(db_, "SELECT room FROM images WHERE id = ?");
    s.bind(id);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

int64_t Store::imageBytes(const std::string& owner) {
    // 0 when the owner has no pictures.
    Stmt s(db_, "SELECT COALESCE(SUM(size), 0) FROM images WHERE owner = ?");
    s.bind(owner);
    return s.step() ? s.i64(0) : 0;
}

ImageTotals Store::imageTotals() {
    // COALESCE makes all three values 0 on an empty table.
    Stmt s(db_, "SELECT COUNT(*), COALESCE(SUM(size), 0), COALESCE(MIN(created), 0) FROM images");
    if (!s.step()) return {};
    return {s.i64(0), s.i64(1), s.i64(2)};
}

std::vector<ImageRec> Store::picturesBeyond(int64_t before, int64_t maxBytes, const std::string& keep) {
    std::vector<ImageRec> out;
    // Lists pictures without deleting them; dropImages removes their rows. kept starts at the
    // total of all pictures and drops as pictures are chosen.
    int64_t kept = imageTotals().bytes;
    // Oldest first, through the index on created: reading stops as soon as
    // what stays is within both limits.
    Stmt s(db_, "SELECT id, size, created FROM images ORDER BY created, rowid");
    while (s.step()) {
        ImageRec r{s.text(0), s.i64(1), s.i64(2)};
        // A picture is old when created before `before`. over holds while maxBytes is positive and
        // the total still exceeds it, so maxBytes 0 turns the size limit off. Example: limit 100
        // and sizes 40, 30, 50, oldest first, none old. 40 is chosen (120 > 100, kept becomes 80),
        // then 30 stops the loop.
        const bool old = r.created<before, over = maxBytes> 0 && kept > maxBytes;
        if (!old && !over) break;
        // The picture to keep is skipped without lowering kept, so the next oldest is taken in its
        // place.
        if (r.id == keep) continue;
        kept -= r.size;
        out.push_back(std::move(r));
    }
    return out;
}

Error Store::dropImages(const std::vector<ImageRec>& gone) {
    if (gone.empty()) return {};
    // The deletes are all or none within one savepoint, and the statement is reset between ids.
    if (Error e = exec(db_, "SAVEPOINT drop_images")) return e;
    Error e;
    Stmt s(db_, "DELETE FROM images WHERE id = ?");
    for (const ImageRec& r : gone) {
        s.reset();
        if ((e = s.bind(r.id).run())) break;
    }
    exec(db_, e ? "ROLLBACK TO drop_images; RELEASE drop_images" : "RELEASE drop_images");
    return e;
}

Error Store::addBuild(const Build& b, int64_t now) {
    // Publishing a version again replaces its signature, file and time.
    return Stmt(db_, "INSERT OR REPLACE INTO builds(version, sig, file, created) VALUES(?, ?, ?, ?)")
        .bind(b.version)
        .bind(b.sig)
        .bind(b.file)
        .bind(now)
        .run();
}

std::optional<Build> Store::latestBuild() {
    // The highest version number wins, whenever it was added; nothing is returned when the table
    // is empty.
    Stmt s(db_, "SELECT version, sig, file FROM builds ORDER BY version DESC LIMIT 1");
    if (!s.step()) return std::nullopt;
    return Build{s.i64(0), s.text(1), s.text(2)};
}

}  // namespace vorlek::home
