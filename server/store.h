#pragma once
// The server's database: one SQLite file, WAL mode, prepared statements only.
// Not thread-safe: the hub calls it under its own lock; the CLI commands open
// their own Store (WAL lets them run beside a serving process).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/records.h"
#include "stream/error.h"

struct sqlite3;

namespace vorlek::home {

struct UserRec {
    std::string id;
    std::string keyHash;  // SHA-256 of the device key; empty when withdrawn
    std::string nick;
    std::string host;
    bool admin = false;
    bool revoked = false;
    int64_t lastSeen = 0;
    std::string lastFrom;  // the address of its last connection, without the port
};

// An invitation code not yet used and not expired (the code itself is not kept).
struct OpenInvite {
    int64_t created = 0, expires = 0;
    bool admin = false;
    std::string forNick;  // a restoring code: the member it is for
};

// One kept picture.
struct ImageRec {
    std::string id;
    int64_t size = 0, created = 0;
};

struct ImageTotals {
    int64_t count = 0, bytes = 0, oldest = 0;  // oldest: creation time, 0 when none
};

struct InviteRec {
    bool admin = false;
    std::string forUser;  // a restoring code: the one member it may re-key
};

// Where an author's entries stand in a history: newest first, with the size
// of their text once escaped into JSON.
struct AuthorEntries {
    struct Entry {
        int64_t seq = 0;
        int64_t textSize = 0;
    };
    std::string author;
    std::vector<Entry> entries;
};

// One remote-help session that ran, kept for the family's receipts and the
// administrator's list. Times in milliseconds since 1970.
struct HelpRecord {
    std::string id;
    int64_t helpSeq = 0;  // the help request
    std::string room;     // where help was asked ("" the common room)
    std::string askerId, askerNick, helperId, helperNick;
    int64_t started = 0, ended = 0;
    int64_t pausedMs = 0;    // how long the helped person kept control
    std::string endedBy;     // who pressed stop; empty when the end came otherwise
    std::string endReason;   // what the other side was told
    int64_t receiptSeq = 0;  // the "system" entry in the room
};

struct Build {
    int64_t version = 0;
    std::string sig;   // hex Ed25519 over the file
    std::string file;  // path inside the data folder
};

class Store {
public:
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    // Opens or creates the file, then creates or migrates the schema.
    Error open(const std::string& path);

    // Users. nickFold is the case-folded nick, unique among all devices.
    std::optional<UserRec> user(const std::string& id);
    std::optional<UserRec> userByNick(const std::string& nickFold);
    Error addUser(const UserRec& u);
    // A restored device: new key, access back, everything else kept.
    Error setKey(const std::string& id, const std::string& keyHash);
    // The member behind a withdrawn device is moved to a fresh id that no
    // device holds, keeping its entries, rooms and nickname (still reserved),
    // so that the device can join again as someone new.
    Error retireDevice(const std::string& id);
    // The device a retired member was ("" for any other member).
    std::string retiredFrom(const std::string& id);
    // A retired member goes back to its device with a new key; whoever holds
    // the device id now is retired in turn.
    Error restoreRetired(const std::string& retiredId, const std::string& keyHash);
    // Restoring codes made for the member are void (it was withdrawn since).
    Error dropRestoringCodes(const std::string& id, int64_t now);
    Error revoke(const std::string& id);
    // from: the peer address of the connection ("" leaves the last one).
    Error setSeen(const std::string& id, const std::string& host, int64_t now, const std::string& from = {});
    // Fails with ErrKind::invalid when another device holds the name.
    Error setNick(const std::string& id, const std::string& nick, const std::string& nickFold);
    bool hasAdmin();
    // Every device that holds a nickname, withdrawn ones included.
    std::vector<UserRec> namedUsers();
    // Active users that chose a nick, by nick.
    std::vector<UserRec> users();
    // Every device the family has had, withdrawn ones last (the administrator's status).
    std::vector<UserRec> devices();

    // Invitation codes, stored as digests.
    Error addInvite(const std::string& codeHash, int64_t now, int64_t expires, bool admin,
                    const std::string& forUser = {});
    // A valid, unused, unexpired code, left unused.
    std::optional<InviteRec> findInvite(const std::string& codeHash, int64_t now);
    std::vector<OpenInvite> openInvites(int64_t now);
    // Marks the code used; false when it was used meanwhile.
    bool useInvite(const std::string& codeHash, int64_t now, const std::string& by);

    // Rooms.
    std::optional<Room> room(const std::string& id);
    std::vector<Room> roomsOf(const std::string& user);
    std::optional<std::string> findDm(const std::string& a, const std::string& b);
    Error addRoom(const Room& r);
    Error setMembers(const std::string& room, const std::vector<std::string>& members);
    Error setRoomName(const std::string& room, const std::string& name);
    Error setOwner(const std::string& room, const std::string& owner);
    bool isMember(const std::string& room, const std::string& user);
    // The user made the room, or wrote or changed something in it: it counts
    // as one of theirs.
    Error choose(const std::string& room, const std::string& user);
    // How many groups (not two-person rooms) the user belongs to and chose,
    // or was put in by others and did not choose (yet).
    int64_t groupCount(const std::string& user, bool chosen);
    // Whether user may see the room: the common room ("") always.
    bool canSee(const std::string& room, const std::string& user) { return room.empty() || isMember(room, user); }

    // Chat entries. addChat fills c.Seq.
    Error addChat(Chat& c, const std::string& helperId = {});
    // An entry and the key its device put on the request, in one transaction.
    Error addKeyedChat(Chat& c, const std::string& ckey);
    // The entry a device's key made, if any.
    std::optional<int64_t> keyedSeq(const std::string& device, const std::string& ckey);
    // The device's keys onto its own entries among chats (oldest first).
    void fillKeys(const std::string& device, std::vector<Chat>& chats);
    std::optional<Chat> chat(int64_t seq);
    Error setHelp(int64_t seq, const std::string& state, const std::string& helper, const std::string& helperId);
    // For each author, the newest `limit` entries the user can see (read
    // from an index: no text is loaded).
    std::vector<AuthorEntries> recentByAuthor(const std::string& user, int limit);
    // The entries with these numbers, in the order given.
    std::vector<Chat> chats(const std::vector<int64_t>& seqs);
    int64_t maxSeq();
    // A read transaction: what is read between them is one snapshot.
    Error begin();
    Error commit();
    // Entries of others (not "system") after `last` in rooms the user can see.
    int64_t unread(const std::string& user, int64_t last);
    // Whether SQLite finds the file sound (a quick check of every page).
    bool integrityOk();
    // Help entries left "asking" or "active" by a previous run.
    Error closeStaleHelp();
    // Sessions that ran, kept for the administrator; newest first.
    Error addHelpRecord(const HelpRecord& r);
    std::vector<HelpRecord> helpRecords();

    // Images: files named by random ids; the room decides who may read them.
    Error addImage(const std::string& id, const std::string& room, const std::string& owner, int64_t size,
                   int64_t now);
    std::optional<std::string> imageRoom(const std::string& id);
    // Bytes of the pictures the member posted that are still kept.
    int64_t imageBytes(const std::string& owner);
    ImageTotals imageTotals();
    // The pictures to forget, oldest first: every one created before
    // `before`, then the oldest while those left weigh more than maxBytes (0:
    // no size limit). Never `keep` (the picture just posted).
    std::vector<ImageRec> picturesBeyond(int64_t before, int64_t maxBytes, const std::string& keep);
    // Forgets these pictures (their files are the caller's to delete); a
    // "get_img" for them then answers as for a picture that never existed.
    Error dropImages(const std::vector<ImageRec>& gone);

    // Published builds.
    Error addBuild(const Build& b, int64_t now);
    std::optional<Build> latestBuild();

private:
    Error moveMember(const std::string& from, const std::string& to);
    sqlite3* db_ = nullptr;
};

}  // namespace vorlek::home
