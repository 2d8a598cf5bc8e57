#pragma once
// The protocol side of the home server: who is connected, what each message
// does, and the remote-help sessions. Every handler runs on the sending
// connection's thread; shared state (the store included) is guarded by one
// lock, and file reads, image decoding and histories (read through
// connections of their own) happen outside it.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <unordered_map>

#include "server/checks.h"
#include "server/conn.h"
#include "server/file_frames.h"
#include "server/history.h"
#include "server/rate.h"
#include "server/readers.h"
#include "server/retention.h"
#include "server/store.h"

namespace vorlek::home {

// Longest message or help text, counted as it is sent (escaped into JSON),
// so that one entry always stays far below the frame limit.
inline constexpr size_t maxText = 65536;
// Posts per member: a burst, then a steady pace, in text (escaped) and in
// entries. Text is what costs every member's link and every welcome; the
// count only stops a machine gun of tiny messages.
inline constexpr double postBytesBurst = 1 << 20, postBytesPerSecond = 32 << 10;
inline constexpr double postBurst = 8000, postsPerSecond = 10;
// Only posts carry long JSON: a longer frame from a member past his text
// pace waits, undecoded, and his connection is not read meanwhile, so a
// flood slows the flooder's own link rather than the server.
inline constexpr uint32_t shortJson = 4096;
// What a member makes the server read, charged as each frame's header
// arrives and before anything else of it is read: its whole size (pings
// and unused bodies too; a picture or a help session's screen fits the
// burst and the pace), and its JSON part again, at least 256 bytes a frame,
// since decoding JSON costs far more per byte than carrying a body.
// Beyond either, the member's connection is not read until the pace allows.
inline constexpr double frameBytesBurst = 64 << 20, frameBytesPerSecond = 8 << 20;
inline constexpr double jsonBytesBurst = 4 << 20, jsonBytesPerSecond = 256 << 10;
inline constexpr double jsonPerFrame = 256;
// Renames and group changes reach every member concerned: paced by count
// like posts, and by the bytes they make the others receive, so that one
// member can never fill another's queue.
inline constexpr double changeBurst = 20, changesPerSecond = 0.5;
inline constexpr double fanOutBurst = 1 << 20, fanOutPerSecond = 64 << 10;
// Groups one member may be in, so that every "rooms" frame and welcome stays
// small: those she chose (made, or wrote or changed something in) count
// against her own allowance; those others put her in without her choosing
// count apart, against as many again, and each other member may put her in
// only 5 a day, so that nobody can use up her allowance or bury her list.
inline constexpr int64_t maxGroups = 100;
inline constexpr double groupsPutBurst = 5, groupsPutPerSecond = 5.0 / 86400;
// Invitation codes tried from one address: a few at once, then one every
// six seconds (guessing one of 32^8 codes stays hopeless).
inline constexpr double guessBurst = 10, guessesPerSecond = 1.0 / 6;
// Pictures per member, by what checking (and every client's decoding)
// costs: pixels, a burst of a few large screenshots, then a steady pace.
inline constexpr double pictureBurst = 100e6, picturePixelsPerSecond = 4e6;
// Pictures one member may keep on the server, in bytes.
inline constexpr int64_t defaultImageQuota = int64_t(1) << 30;

class Hub : public ConnHandler {
public:
    Hub(Store& db, std::string dataDir, int64_t imageQuota = defaultImageQuota, int64_t groupCap = maxGroups)
        : db_(db),
          dir_(std::move(dataDir)),
          imageQuota_(imageQuota),
          groupCap_(groupCap),
          readers_(dir_ + "/vorlek.db") {}

    bool onMessage(const ConnPtr& c, Msg& m, Bytes& body) override;
    bool admitHeader(const ConnPtr& c, uint32_t json, uint32_t body) override;
    bool admitFrame(const ConnPtr& c, std::string_view json) override;
    bool keepsBody(const Msg& m) override;
    void onClosed(const ConnPtr& c) override;

    // Set before serving.
    void setPictureLimits(const PictureLimits& l) { limits_ = l; }
    // Forgets the pictures beyond the family's limits and deletes their
    // files; `keep` (a picture just posted) stays. Any thread.
    void trimPictures(const std::string& keep = {});

private:
    // One remote-help session between the asker's (host) and the helper's
    // (viewer) connections.
    struct Session {
        std::string id;
        int64_t seq = 0;  // the help entry
        ConnPtr asker, helper;
        std::string askerNick, helperNick;
        // An offer is shown to the asker (presented) one at a time; the
        // others wait in line, oldest (lowest order) first.
        bool presented = false;
        uint64_t order = 0;
        bool active = false;
        // For the receipt, in milliseconds: when it became active, since when
        // the helped person keeps control (0: not paused) and how long so far.
        int64_t started = 0, pausedSince = 0, pausedMs = 0;
        std::string endedBy;  // who stopped it with "rc_end"
        void pause(bool on, int64_t now) {
            if (on && !pausedSince) pausedSince = now;
            if (!on && pausedSince) pausedMs += now - std::exchange(pausedSince, 0);
        }
    };

    bool hello(const ConnPtr& c, const Msg& m);
    // c's history as one snapshot, through a reader connection.
    History history(const ConnPtr& c, size_t budget, bool countUnread, int64_t last);
    // A post within the text limit and the member's pace; else a notice.
    // ckey: the post's key, carried back by a refusal.
    bool admitPost(const ConnPtr& c, const std::string& text, const std::string& ckey = {});
    // Whether the member's pace allows a rename or group change now; else a
    // notice ("nick_err" for a nickname). spent() charges one that was made.
    bool admitChange(const ConnPtr& c, bool isNick);
    void spent(const ConnPtr& c, size_t othersBytes);
    // Whether the member may store `more` bytes of pictures; else a notice.
    bool withinQuota(const ConnPtr& c, int64_t more, const std::string& ckey = {});
    void say(const ConnPtr& c, const Msg& m, const std::string& kind);
    void image(const ConnPtr& c, const Msg& m, const Bytes& body);
    void getImg(const ConnPtr& c, const Msg& m);
    void getUpdate(const ConnPtr& c);
    void nick(const ConnPtr& c, const Msg& m);
    void invite(const ConnPtr& c);
    void revoke(const ConnPtr& c, const Msg& m);
    void dmOpen(const ConnPtr& c, const Msg& m);
    void roomCreate(const ConnPtr& c, const Msg& m);
    void roomAdd(const ConnPtr& c, const Msg& m);
    void roomLeave(const ConnPtr& c, const Msg& m);
    void roomRename(const ConnPtr& c, const Msg& m);
    void helpOffer(const ConnPtr& c, const Msg& m);
    void helpCancel(const ConnPtr& c, const Msg& m);
    void helpAnswer(const ConnPtr& c, const Msg& m);
    void relay(const ConnPtr& c, const Msg& m, const Bytes& body);
    void rcEnd(const ConnPtr& c, const Msg& m);

    // Helpers, all under mu_.
    // Whether c is still its device's connection: nothing from a revoked,
    // replaced or closed connection is applied.
    bool live(const ConnPtr& c);
    // Why id may not take nick: another member's name, the same once folded
    // or confusable with it; empty when free.
    std::string nickClash(const std::string& id, const std::string& nick);
    // An "error" for c; ckey names the post it refuses.
    void notice(const ConnPtr& c, const std::string& text, const std::string& ckey = {});
    // A post whose key c's device already stored: c gets the entry it made
    // again (with the key), and nothing new is stored.
    bool answerRepeat(const ConnPtr& c, const std::string& ckey);
    std::vector<User> userList();
    // Both return the bytes queued for members other than `except`.
    size_t broadcastUsers(const std::string& except = {});
    size_t sendRooms(const std::string& user, const std::string& except = {});
    // The author's device gets the entry with its key; the others without.
    void toRoom(const std::string& room, const Msg& m, const ConnPtr& author = {}, const std::string& ckey = {});
    void sendUpdate(int64_t seq);
    // Ends c's help session, if any; the other side gets "rc_end" with reason.
    void endSessionOf(const ConnPtr& c, const std::string& reason);
    void endSession(const std::string& sess, const ConnPtr& by, const std::string& reason);
    // The "system" entry that tells the room where help was asked who helped
    // whom, when, how long control was kept, and how it ended; and its record.
    void receipt(const Session& s, const std::string& reason);
    Session* sessionOf(const ConnPtr& c);
    // Shows the asker the oldest offer waiting in line for her, unless one
    // is shown or running already.
    void presentNext(const ConnPtr& asker);
    std::optional<UserRec> me(const ConnPtr& c) { return db_.user(c->user); }
    // Validates a list of user ids from a client: all active, none twice, self left out.
    bool pickUsers(const ConnPtr& c, const std::vector<std::string>& ids, std::vector<std::string>& out);
    // Whether c may make one more group (when mine) and put each of others
    // in one; else a notice. putInGroups() counts what was done.
    bool roomForGroups(const ConnPtr& c, bool mine, const std::vector<std::string>& others);
    void putInGroups(const ConnPtr& c, const std::vector<std::string>& others);

    std::mutex mu_;
    Store& db_;
    std::string dir_;
    const int64_t imageQuota_;
    const int64_t groupCap_;
    PictureLimits limits_;
    std::unordered_map<std::string, ConnPtr> online_;  // device id → its connection
    std::map<std::string, Session> sessions_;
    uint64_t offers_ = 0;
    // By help entry: helpers whose offer its asker was shown and that ended
    // without help (refused, withdrawn, gone). They may not offer on it
    // again: asking again makes a new entry.
    std::map<int64_t, std::set<std::string>> refused_;
    Readers readers_;
    FileFrames files_;
    RateLimiter posts_{postBurst, postsPerSecond};
    RateLimiter postBytes_{postBytesBurst, postBytesPerSecond};
    RateLimiter guesses_{guessBurst, guessesPerSecond};  // by source (address, IPv6 /64)
    RateLimiter changes_{changeBurst, changesPerSecond};
    RateLimiter pictures_{pictureBurst, picturePixelsPerSecond};
    CheckPool checks_{checkThreads()};
    RateLimiter fanOut_{fanOutBurst, fanOutPerSecond};
    RateLimiter frameBytes_{frameBytesBurst, frameBytesPerSecond};
    RateLimiter jsonBytes_{jsonBytesBurst, jsonBytesPerSecond};
    RateLimiter groupsPut_{groupsPutBurst, groupsPutPerSecond};  // by "who>whom"
};

}  // namespace vorlek::home
