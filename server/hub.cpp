/*
 * Serves the family server's connections: onMessage routes each decoded message by kind, and hello
 * admits a device by its key or an invitation code before anything else is accepted. Kinds that
 * carry bulk bytes (images, builds, remote-help frames) do their file and decoding work outside
 * mu_ and take it only to check or record; every other kind runs entirely under mu_, which guards
 * db_, online_, sessions_ and refused_. Posts and changes are charged to per-user buckets before
 * they reach the store, and toRoom fans stored entries out to the online members of a room.
 * Remote-help offers wait in sessions_ and are shown to an asker one at a time, oldest first,
 * until one is accepted, refused or ended; a session that ran leaves a receipt entry in its room.
 */
#include "server/hub.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "proto/catalog.h"
#include "proto/frame.h"
#include "proto/json.h"
#include "server/crypto.h"
#include "server/history.h"
#include "server/images.h"
#include "server/log.h"
#include "server/names.h"
#include "server/receipts.h"
#include "server/text.h"

namespace vorlek::home {
namespace {

using Lock = std::lock_guard<std::mutex>;

int64_t nowSec() { return static_cast<int64_t>(std::time(nullptr)); }
// Milliseconds, used for room creation stamps and for help-session start, end and pause
// arithmetic.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Log lines name the connection by number only; device ids appear truncated to eight characters
// where a line needs them.
std::string tag(const ConnPtr& c) { return "conn " + std::to_string(c->num); }

// Every reply starts from a message with only its type set.
Msg kind(std::string_view t) {
    Msg m;
    m.T = std::string(t);
    return m;
}

// ASCII letters, digits, '-' and '_' only; an empty id passes here, so each caller checks the
// length itself.
bool idChars(const std::string& id) {
    return std::all_of(id.begin(), id.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-' ||
               ch == '_';
    });
}

// Device ids are made by clients (32 hex digits); anything odd is refused.
bool validDeviceId(const std::string& id) { return id.size() >= 16 && id.size() <= 64 && idChars(id); }

// A client's key on a post ("say" text, "image"); an odd one is ignored and
// the post stored as if it had none.
std::string postKey(const Msg& m) {
    // For example "a1-b2" is kept, while a key with a dot or of 65 characters becomes empty, so
    // the post is stored unkeyed and a resend of it is not recognised as a repeat.
    return !m.CKey.empty() && m.CKey.size() <= 64 && idChars(m.CKey) ? m.CKey : std::string();
}

// Our own random ids: lower-case hex only, so they are safe as file names.
bool validHexId(const std::string& id) {
    // Exactly 32 characters of 0-9 and a-f: an id containing '/' or '.' fails, so getImg only
    // builds paths under images/ from ids of this shape.
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char ch) {
               return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
           });
}

bool sameDigest(const std::string& a, const std::string& b) {
    // CRYPTO_memcmp takes the same time wherever the digests differ; a length mismatch is rejected
    // before comparing.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A name typed by a user, trimmed; empty problem text when acceptable.
std::string checkName(const std::string& raw, long minLen, long maxLen, const char* what, std::string& name) {
    // name holds the trimmed text even when a problem is returned; every caller uses it only when
    // the result is empty. The checks run in order and the first failing one supplies the message.
    name = trimSpace(raw);
    long n = charCount(name);
    // With the nick bounds 2 and 20, a single character or 21 of them is refused here before any
    // other check.
    if (n < minLen || n > maxLen)
        return std::string(what) + " doit faire entre " + std::to_string(minLen) + " et " +
               std::to_string(maxLen) + " caractères.";
    // Names appear on consent cards and room lists: what is shown must be
    // all there is.
    if (hasInvisible(name))
        return std::string(what) + " ne peut pas contenir de caractère invisible ou de contrôle.";
    if (showsBlank(name))
        return std::string(what) +
               " doit montrer au moins une lettre ou un chiffre, sans saut de ligne, "
               "signe vide ni accent seul au début.";
    if (mixedScript(name))
        return std::string(what) +
               " mélange des alphabets, ou des signes d'un alphabet avec les lettres d'un autre "
               "(le latin et le cyrillique par exemple) : n'en garde qu'un.";
    return {};
}

// O_EXCL makes the open fail when the file already exists, so a new file never replaces another;
// the file is created with mode 0600.
bool writeNewFile(const std::string& path, const Bytes& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        // write may store fewer bytes than asked, so the loop resumes at off; a zero or negative
        // result closes and unlinks the partial file.
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        off += static_cast<size_t>(n);
    }
    // close is attempted even after fsync failed, and both must succeed; on either failure the
    // file is removed so no half-stored picture remains.
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

// The one text shown whenever the store or the file system refuses a write.
const char* serverTrouble = "Le serveur de la maison n'a pas pu enregistrer cela. Réessaie plus tard.";

}  // namespace

// Returns false when the connection should end: a fatal was sent or it is no longer the device's
// registered connection. Before the welcome only hello is accepted.
bool Hub::onMessage(const ConnPtr& c, Msg& m, Bytes& body) {
    if (!c->welcomed) {
        if (m.T != kinds::hello) {
            logLine(tag(c) + ": first message is not hello");
            c->fatal("proto", "Le premier message doit être « hello ».");
            return false;
        }
        return hello(c, m);
    }
    const std::string& t = m.T;
    // Kinds with bulk bytes keep the lock off file and image work.
    if (t == kinds::ping) {
        c->send(kind(kinds::pong));
        return true;
    }
    if (t == kinds::image) {
        image(c, m, body);
        return true;
    }
    if (t == kinds::getImg) {
        getImg(c, m);
        return true;
    }
    if (t == kinds::getUpdate) {
        getUpdate(c);
        return true;
    }
    // Remote-help traffic skips the admission buckets; relay checks the session and direction
    // itself.
    if (t == kinds::rcFrame || t == kinds::rcNote || t == kinds::rcAck || t == kinds::rcInput) {
        relay(c, m, body);
        return true;
    }

    // These kinds change names or rooms and are charged through admitChange; the nick flag makes a
    // refusal arrive as nickErr rather than a plain error.
    const bool change = t == kinds::nick || t == kinds::dmOpen || t == kinds::roomCreate || t == kinds::roomAdd ||
                        t == kinds::roomLeave || t == kinds::roomRename;
    if (change && !admitChange(c, t == kinds::nick)) return true;
    if (t == kinds::nick) {
        nick(c, m);
        return true;
    }
    if (t == kinds::say || t == kinds::helpReq) {
        // A blank message is dropped; others are measured before the lock.
        if (t == kinds::say && trimSpace(m.Text).empty()) return true;
        // A post sent again is answered, not charged: refusing it would hand
        // back a text that is stored.
        const std::string key = t == kinds::say ? postKey(m) : std::string();
        // The repeat check needs the store, so it takes mu_ briefly; admitPost then runs without
        // it.
        if (!key.empty()) {
            Lock lock(mu_);
            // Not live means the device reconnected elsewhere or was revoked since this connection
            // was accepted.
            if (!live(c)) return false;
            if (answerRepeat(c, key)) return true;
        }
        if (!admitPost(c, m.Text, key)) return true;
    }

    // Between the two locks another copy of the same keyed post may have been stored, which is why
    // say checks the key again.
    Lock lock(mu_);
    if (!live(c)) return false;
    if (t == kinds::say) say(c, m, std::string(chatKinds::text));
    else if (t == kinds::helpReq) say(c, m, std::string(chatKinds::help));
    else if (t == kinds::helpOffer) helpOffer(c, m);
    else if (t == kinds::helpCancel) helpCancel(c, m);
    else if (t == kinds::helpAnswer) helpAnswer(c, m);
    else if (t == kinds::rcEnd) rcEnd(c, m);
    else if (t == kinds::invite) invite(c);
    else if (t == kinds::revoke) revoke(c, m);
    else if (t == kinds::dmOpen) dmOpen(c, m);
    else if (t == kinds::roomCreate) roomCreate(c, m);
    else if (t == kinds::roomAdd) roomAdd(c, m);
    else if (t == kinds::roomLeave) roomLeave(c, m);
    else if (t == kinds::roomRename) roomRename(c, m);
    else {
        logLine(tag(c) + ": unknown message kind");
        // The unknown kind is echoed cut to 40 bytes.
        c->fatal("proto", "Message inconnu du serveur de la maison : « " + t.substr(0, 40) + " ».");
        return false;
    }
    return true;
}

// Returns false whenever the device is refused; refuse logs the code, sends a fatal carrying it
// and closes. The lock covers authentication, registration and the users broadcast; the history is
// read after it is released.
bool Hub::hello(const ConnPtr& c, const Msg& m) {
    auto refuse = [&](std::string_view code, const std::string& text) {
        logLine(tag(c) + ": refused (" + std::string(code) + ")");
        Msg r = kind(kinds::fatal);
        r.Code = std::string(code);
        r.Text = text;
        c->closeWith(r);
        return false;
    };
    if (!validDeviceId(m.ID))
        return refuse("id", "Identifiant d'appareil invalide : réinstalle Vorlek sur ce PC.");

    // One timestamp serves the invitation expiry check, the new member record and the seen time.
    const int64_t now = nowSec();
    // Host names go into every "users" list: a silly one is not kept.
    const std::string host = m.Host.size() <= 255 && !hasControl(m.Host) ? m.Host : std::string();
    Msg w = kind(kinds::welcome);
    w.CKeys = true;  // posts carrying a key are stored once
    bool joined = false;
    {
        Lock lock(mu_);
        std::optional<UserRec> u = db_.user(m.ID);
        // The stored value is a hash of the key, so the key the client sends is hashed and
        // compared; a revoked record or one without a hash never matches.
        bool keyOk =
            u && !u->revoked && !u->keyHash.empty() && !m.Key.empty() && sameDigest(sha256Hex(m.Key), u->keyHash);
        std::string newKey;
        if (!keyOk) {
            // Without a code, a known device is told its key no longer works and an unknown one
            // that it needs an invitation.
            if (m.Invite.empty()) {
                if (u)
                    return refuse(codes::key,
                                  "Cet appareil n'a plus accès au salon de la famille : "
                                  "il faut un nouveau code d'invitation.");
                return refuse(codes::invite,
                              "Ce PC n'est pas encore connu du serveur de la maison : "
                              "il faut un code d'invitation.");
            }
            // Guesses are slowed per source, as connections are counted (an
            // IPv6 /64 is one); a code that works costs nothing.
            const std::string& from = c->source;
            // A try is charged per source before the code is looked at; give below returns it once
            // the code has been used.
            if (!guesses_.take(from))
                return refuse("wait",
                              "Trop d'essais de code d'invitation depuis cette adresse : "
                              "réessaie dans une minute.");
            // Codes are normalised before hashing, and only the hash is ever looked up.
            const std::string codeHash = sha256Hex(normalizeInvite(m.Invite));
            auto inv = db_.findInvite(codeHash, now);
            if (!inv)
                return refuse(codes::inviteBad,
                              "Ce code d'invitation n'est pas valable : inconnu, "
                              "déjà utilisé ou expiré.");
            // A code made for a member (forUser set) restores that member; an ordinary one makes a
            // new member.
            const bool restore = !inv->forUser.empty();
            // A member withdrawn and retired since the code was made comes
            // back to the device it was.
            const bool revive = restore && inv->forUser != m.ID && db_.retiredFrom(inv->forUser) == m.ID;
            // A restoring code re-keys the one member it was made for; an
            // ordinary code only ever makes a new member, so it can never take
            // over a device whose key is still valid.
            if (restore && !revive && (!u || inv->forUser != m.ID))
                return refuse(codes::inviteBad, "Ce code de restauration a été fait pour un autre PC.");
            if (!restore && u && !u->revoked && !u->keyHash.empty())
                return refuse(codes::inviteBad,
                              "Ce PC est déjà inscrit : un code d'invitation ne peut pas lui rendre "
                              "l'accès. Demande à l'administrateur un code de restauration.");
            // Only a code marked used here goes on; a false result means it can no longer be used.
            if (!db_.useInvite(codeHash, now, m.ID))
                return refuse(codes::inviteBad, "Ce code d'invitation vient d'être utilisé.");
            guesses_.give(from);
            // The plain key leaves the server once, in the welcome below; only its hash is stored.
            newKey = randomHex(32);
            Error e;
            if (revive) {
                e = db_.restoreRetired(inv->forUser, sha256Hex(newKey));
            } else if (restore) {
                e = db_.setKey(m.ID, sha256Hex(newKey));
            } else {
                // A withdrawn device comes back as someone new: its old rooms,
                // rights and entries stay with the member it was.
                if (u) e = db_.retireDevice(m.ID);
                // addUser runs only if retiring the old device succeeded; the admin right comes
                // from the invitation.
                if (!e) e = db_.addUser({m.ID, sha256Hex(newKey), "", host, inv->admin, false, now, {}});
            }
            if (e) return refuse("server", serverTrouble);
            // A new member has no unread count: history is loaded with countUnread false for it.
            joined = !restore;
            if (u && !restore) logLine(tag(c) + ": withdrawn device " + m.ID.substr(0, 8) + " joins anew");
            // Read again after the writes so that the nick and admin right below are those now
            // stored.
            u = db_.user(m.ID);
            if (!u) return refuse("server", serverTrouble);
        }
        // A new device may bring the nick it already had elsewhere.
        if (u->nick.empty() && !m.Nick.empty()) {
            std::string nk;
            if (checkName(m.Nick, 2, 20, "Le surnom", nk).empty() && nickClash(m.ID, nk).empty() &&
                !db_.setNick(m.ID, nk, foldCase(nk)))
                u->nick = nk;
        }
        db_.setSeen(m.ID, host, now, c->peer.substr(0, c->peer.rfind(':')));

        // The older connection of the same device loses its help sessions and gets a fatal; it is
        // erased here, so its later onClosed finds another connection and does nothing.
        if (auto it = online_.find(m.ID); it != online_.end()) {
            ConnPtr old = it->second;
            endSessionOf(old, u->nick + " s'est reconnecté.");
            old->fatal("replaced", "Ce PC s'est reconnecté au serveur de la maison par une autre connexion.");
            online_.erase(it);
        }
        online_[m.ID] = c;
        c->user = m.ID;
        // What others send from now on goes after the welcome.
        c->hold();

        // Empty unless a key was issued in this hello.
        w.Key = newKey;
        w.Admin = u->admin;
        w.Nick = u->nick;
        w.Users = userList();
        w.Rooms = db_.roomsOf(m.ID);
        // A build is announced only when its version is greater than the one the client reports.
        if (auto b = db_.latestBuild(); b && b->version > m.Ver) {
            w.Latest = b->version;
            w.Sig = b->sig;
        }
        logLine(tag(c) + ": welcome device " + m.ID.substr(0, 8) + (newKey.empty() ? "" : ", new key") +
                (u->admin ? ", admin" : "") + ", version " + std::to_string(m.Ver));
        // c is already in online_ and held, so its copy of this list queues behind the welcome.
        broadcastUsers();
    }
    // The history is read and written without the lock: others keep posting.
    const size_t budget = chatsBudget(w);
    History hist = history(c, budget, !joined, m.Last);
    w.Unread = hist.unread;
    c->release(frameWithChats(w, hist.chats, budget), hist.upTo);
    c->welcomed = true;
    return true;
}

// A reader taken from readers_ is its own store connection, so loading does not need mu_; when
// none is available the history is empty and the welcome still goes out.
History Hub::history(const ConnPtr& c, size_t budget, bool countUnread, int64_t last) {
    auto rd = readers_.take();
    if (!rd) {
        logLine(tag(c) + ": cannot read the history");
        return {};
    }
    return loadHistory(*rd, c->user, budget, countUnread, last);
}

// Example: a 100-byte payload holding three '<' is costed 115. Up to shortJson it is admitted
// without a check; beyond, the bucket only has to hold the cost capped at one burst, and nothing
// is taken here.
bool Hub::admitFrame(const ConnPtr& c, std::string_view json) {
    // What the text will be charged once escaped, at most: a "<", ">" or "&"
    // sent as itself costs six bytes in every frame that carries it.
    double cost = static_cast<double>(json.size());
    for (char ch : json)
        if (ch == '<' || ch == '>' || ch == '&') cost += 5;
    // Larger than the whole burst: decoded once the bucket is full, then
    // refused by the text limit.
    return cost <= shortJson || postBytes_.has(c->user, std::min<double>(cost, postBytesBurst));
}

// The user's stored image bytes plus the new image must stay within imageQuota_. The shown size is
// whole: a quota of 2^31 reads "2 Go", one of 1.5 GiB reads "1536 Mo", below 1 MiB it is in Ko.
bool Hub::withinQuota(const ConnPtr& c, int64_t more, const std::string& ckey) {
    if (db_.imageBytes(c->user) + more <= imageQuota_) return true;
    const int64_t q = imageQuota_;
    const std::string size = q % (int64_t(1) << 30) == 0 ? std::to_string(q >> 30) + " Go"
                             : q >= (int64_t(1) << 20)   ? std::to_string(q >> 20) + " Mo"
                                                         : std::to_string(q >> 10) + " Ko";
    notice(c,
           "Image refusée : tes images occupent déjà toute ta place sur le serveur de la maison (" + size +
               " par personne).",
           ckey);
    return false;
}

// Checks in order: escaped length, message count, then text bytes. When the byte bucket refuses,
// the count token is given back, so a refused post costs nothing.
bool Hub::admitPost(const ConnPtr& c, const std::string& text, const std::string& ckey) {
    const size_t size = jsonTextSize(text);
    if (size > maxText) {
        notice(c, "Message trop long : 64 Ko au plus (« < », « > » et « & » comptent pour six).", ckey);
        return false;
    }
    if (!posts_.take(c->user)) {
        notice(c, "Doucement : tu envoies trop de messages à la fois. Réessaie dans un instant.", ckey);
        return false;
    }
    if (!postBytes_.take(c->user, static_cast<double>(size))) {
        posts_.give(c->user);
        notice(c, "Doucement : tu envoies trop de texte à la fois. Réessaie dans un instant.", ckey);
        return false;
    }
    return true;
}

bool Hub::admitChange(const ConnPtr& c, bool isNick) {
    // Not while what the last changes cost the others is still being paid.
    if (changes_.has(c->user, 1) && fanOut_.has(c->user, 0)) return true;
    Msg m = kind(isNick ? kinds::nickErr : kinds::error);
    m.Text = "Doucement : tu changes trop souvent de nom ou de groupes. Réessaie dans un instant.";
    c->send(m);
    return false;
}

// Charged after a change succeeded: one change and the bytes its lists cost the other members.
void Hub::spent(const ConnPtr& c, size_t othersBytes) {
    changes_.charge(c->user, 1);
    fanOut_.charge(c->user, static_cast<double>(othersBytes));
}

void Hub::onClosed(const ConnPtr& c) {
    Lock lock(mu_);
    // A connection that never finished hello was never registered.
    if (!c->welcomed) return;
    auto it = online_.find(c->user);
    if (it == online_.end() || it->second != c) return;  // replaced or revoked earlier
    online_.erase(it);
    auto u = db_.user(c->user);
    // Only the registered connection of the device ends its sessions, records the time seen
    // (without an address) and updates everyone's list.
    endSessionOf(c, (u ? u->nick : std::string("L'autre PC")) + " s'est déconnecté.");
    db_.setSeen(c->user, u ? u->host : std::string(), nowSec());
    broadcastUsers();
}

// ---- helpers ----

std::string Hub::nickClash(const std::string& id, const std::string& nick) {
    // An exact clash is checked on the case-folded nick, then any look-alike among named users;
    // the device's own record is skipped so keeping one's nick is never a clash.
    const std::string fold = foldCase(nick);
    if (auto other = db_.userByNick(fold); other && other->id != id)
        return "Le surnom « " + nick + " » est déjà pris : choisis-en un autre.";
    const std::string mine = lookAlikeKey(nick);
    for (auto& u : db_.namedUsers())
        if (u.id != id && lookAlikeKey(u.nick) == mine)
            return "Le surnom « " + nick + " » ressemble trop à celui de " + u.nick + " : choisis-en un autre.";
    return {};
}

bool Hub::live(const ConnPtr& c) {
    auto it = online_.find(c->user);
    return it != online_.end() && it->second == c;
}

void Hub::notice(const ConnPtr& c, const std::string& text, const std::string& ckey) {
    Msg m = kind(kinds::error);
    m.Text = text;
    m.CKey = ckey;
    c->send(m);
}

// Returns false when the key is unknown or its entry is gone. The stored entry goes back only to
// this connection, carrying the client's key so it can match it to its pending post.
bool Hub::answerRepeat(const ConnPtr& c, const std::string& ckey) {
    auto seq = db_.keyedSeq(c->user, ckey);
    if (!seq) return false;
    auto e = db_.chat(*seq);
    if (!e) return false;
    Msg m = kind(kinds::chat);
    m.Chat = *e;
    m.Chat->CKey = ckey;
    c->send(m);
    return true;
}

std::vector<User> Hub::userList() {
    std::vector<User> out;
    // online is whether the device has a registered connection right now.
    for (auto& u : db_.users()) out.push_back({u.id, u.nick, u.host, online_.count(u.id) > 0});
    return out;
}

// Every online connection gets the list, the excepted one too; the return counts only frames that
// sendFrame accepted for the others, and is used as fan-out cost.
size_t Hub::broadcastUsers(const std::string& except) {
    Msg m = kind(kinds::users);
    m.Users = userList();
    Frame f = encodeFrame(m);
    size_t sent = 0;
    for (auto& [id, conn] : online_)
        if (conn->sendFrame(f) && id != except) sent += f->size();
    return sent;
}

// Zero when the user is offline, the frame was not accepted, or the user is the excepted one.
size_t Hub::sendRooms(const std::string& user, const std::string& except) {
    auto it = online_.find(user);
    if (it == online_.end()) return 0;
    Msg m = kind(kinds::rooms);
    m.Rooms = db_.roomsOf(user);
    Frame f = encodeFrame(m);
    return it->second->sendFrame(f) && user != except ? f->size() : 0;
}

// One frame is encoded for everybody and, for a keyed chat with an author, a second one carrying
// the key for the author's device only. An empty room means every online connection; otherwise
// only online members.
void Hub::toRoom(const std::string& room, const Msg& m, const ConnPtr& author, const std::string& ckey) {
    Frame f = encodeFrame(m);
    Frame own = f;
    if (author && !ckey.empty() && m.Chat) {
        Msg keyed = m;
        keyed.Chat->CKey = ckey;
        own = encodeFrame(keyed);
    }
    // Only chat frames carry their sequence to sendFrame; updates and other kinds pass zero.
    const int64_t seq = m.T == kinds::chat && m.Chat ? m.Chat->Seq : 0;
    // The device's key goes to whichever connection it has now.
    auto to = [&](const std::string& id, const ConnPtr& conn) {
        conn->sendFrame(author && id == author->user ? own : f, seq);
    };
    if (room.empty()) {
        for (auto& [id, conn] : online_) to(id, conn);
        return;
    }
    auto r = db_.room(room);
    // An unknown room or one without a member list reaches nobody.
    if (!r || !r->Members) return;
    for (auto& id : *r->Members)
        if (auto it = online_.find(id); it != online_.end()) to(id, it->second);
}

// The entry is read back from the store and sent as an update to its room, so every change of a
// help request shows its stored state.
void Hub::sendUpdate(int64_t seq) {
    auto e = db_.chat(seq);
    if (!e) return;
    Msg m = kind(kinds::update);
    m.Chat = *e;
    toRoom(e->Room, m);
}

// Skips the caller and ids already picked; the first unknown, revoked or nickless id stops with a
// notice and false, leaving out partly filled.
bool Hub::pickUsers(const ConnPtr& c, const std::vector<std::string>& ids, std::vector<std::string>& out) {
    for (auto& id : ids) {
        if (id == c->user || std::find(out.begin(), out.end(), id) != out.end()) continue;
        auto u = db_.user(id);
        if (!u || u->revoked || u->nick.empty()) {
            notice(c, "Une des personnes choisies n'existe pas (ou plus) sur le serveur de la maison.");
            return false;
        }
        out.push_back(id);
    }
    return true;
}

// ---- messages ----

void Hub::say(const ConnPtr& c, const Msg& m, const std::string& chatKind) {
    auto u = me(c);
    if (!u) return;
    bool help = chatKind == chatKinds::help;
    // Help requests are never keyed, so they are never answered as repeats.
    const std::string key = help ? std::string() : postKey(m);
    // Checked again under the lock that stores the post, closing the gap left by onMessage's
    // earlier check.
    if (!key.empty() && answerRepeat(c, key)) return;
    if (u->nick.empty()) {
        notice(c, "Choisis d'abord un surnom.", key);
        return;
    }
    if (!db_.canSee(m.Room, c->user)) {
        notice(c, "Tu ne fais pas partie de ce salon.", key);
        return;
    }
    // A help text is trimmed before cleaning; a plain message keeps its spaces but is dropped if
    // cleaning left it blank.
    std::string text = cleanText(help ? trimSpace(m.Text) : m.Text);
    if (!help && trimSpace(text).empty()) return;
    Chat ch;
    ch.Time = nowSec();
    ch.Kind = chatKind;
    ch.FromID = c->user;
    ch.From = u->nick;
    ch.Text = text;
    ch.Room = m.Room;
    if (help) ch.State = std::string(helpStates::open);
    // Both store calls return an error value: anything true means nothing was stored and nothing
    // is sent.
    if (key.empty() ? db_.addChat(ch) : db_.addKeyedChat(ch, key)) {
        notice(c, serverTrouble, key);
        return;
    }
    // Writing in a group is choosing it.
    if (!ch.Room.empty()) db_.choose(ch.Room, c->user);
    Msg out = kind(kinds::chat);
    out.Chat = ch;
    toRoom(ch.Room, out, c, key);
}

// Repeat and admission checks come first, then the nick, room and quota under the lock; the header
// is read and the picture decoded without it. The room and quota are checked again before the
// entry is stored, because they may change while decoding runs.
void Hub::image(const ConnPtr& c, const Msg& m, const Bytes& body) {
    const std::string key = postKey(m);
    if (!key.empty()) {
        Lock lock(mu_);
        if (!live(c) || answerRepeat(c, key)) return;
    }
    if (!admitPost(c, {}, key)) return;
    std::string nickName;
    {
        Lock lock(mu_);
        auto u = me(c);
        if (!u || !live(c)) return;
        if (u->nick.empty()) return notice(c, "Choisis d'abord un surnom.", key);
        if (!db_.canSee(m.Room, c->user)) return notice(c, "Tu ne fais pas partie de ce salon.", key);
        if (!withinQuota(c, static_cast<int64_t>(body.size()), key)) return;
        nickName = u->nick;
    }
    ImageInfo info;
    // An empty body is refused before peekImage looks at it.
    Error bad = body.empty() ? Error(ErrKind::invalid, "image vide") : peekImage(body, info);
    if (bad) return notice(c, "Image refusée : " + bad.text + ".", key);
    // Pictures are charged by pixel count: a 1920 by 1080 image costs 2,073,600. On refusal the
    // message token taken by admitPost is given back.
    if (!pictures_.take(c->user, static_cast<double>(info.w * info.h))) {
        posts_.give(c->user);
        return notice(c, "Doucement : tu envoies trop d'images à la fois. Réessaie dans un instant.", key);
    }
    // On the pool, and no further once this connection ends (replaced, revoked, gone).
    const std::function<bool()> gone = [&c] { return c->ending(); };
    bad = checks_.run([&] { return decodeImage(body, info, gone); }, gone,
                      Error(ErrKind::closed, "connexion terminée"));
    // An ending connection gets no answer at all, not even a refusal.
    if (c->ending()) return;
    if (bad) return notice(c, "Image refusée : " + bad.text + ".", key);
    std::string id = randomHex(16);
    // A fresh random name with O_EXCL: an existing file is never overwritten.
    if (!writeNewFile(dir_ + "/images/" + id, body)) {
        Lock lock(mu_);
        logLine(tag(c) + ": cannot store an image");
        return notice(c, serverTrouble, key);
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (!live(c)) {  // revoked or replaced meanwhile
        ::unlink((dir_ + "/images/" + id).c_str());
        return;
    }
    if (!db_.canSee(m.Room, c->user)) {  // left the room meanwhile
        ::unlink((dir_ + "/images/" + id).c_str());
        return notice(c, "Tu ne fais pas partie de ce salon.", key);
    }
    // Other images of the same user may have been stored while this one was decoded.
    if (!withinQuota(c, static_cast<int64_t>(body.size()), key)) {
        ::unlink((dir_ + "/images/" + id).c_str());
        return;
    }
    Chat ch;
    ch.Time = nowSec();
    ch.Kind = std::string(chatKinds::image);
    ch.FromID = c->user;
    ch.From = nickName;
    ch.Img = id;
    ch.ImgW = info.w;
    ch.ImgH = info.h;
    ch.Room = m.Room;
    // The image is recorded before its entry; if either write fails the client hears of it and
    // nothing is sent to the room.
    if (db_.addImage(id, m.Room, c->user, static_cast<int64_t>(body.size()), ch.Time) ||
        (key.empty() ? db_.addChat(ch) : db_.addKeyedChat(ch, key)))
        return notice(c, serverTrouble, key);
    if (!ch.Room.empty()) db_.choose(ch.Room, c->user);
    Msg out = kind(kinds::chat);
    out.Chat = ch;
    toRoom(ch.Room, out, c, key);
    // Released first, since trimPictures takes mu_ itself.
    lock.unlock();
    trimPictures(id);
}

// Chooses pictures past the age cutoff or beyond limits_.maxBytes, never keep (the image just
// stored), and forgets them in the store under the lock; files are unlinked afterwards without it.
void Hub::trimPictures(const std::string& keep) {
    std::vector<ImageRec> gone;
    {
        Lock lock(mu_);
        gone = db_.picturesBeyond(ageCutoff(limits_, nowSec()), limits_.maxBytes, keep);
        if (gone.empty()) return;
        if (db_.dropImages(gone)) {
            logLine("pictures: cannot forget the oldest ones");
            return;
        }
    }
    // Forgotten first: a crash in between leaves a file nobody can ask for,
    // never an entry whose picture is counted and gone.
    int64_t bytes = 0;
    for (const ImageRec& r : gone) {
        ::unlink((dir_ + "/images/" + r.id).c_str());
        bytes += r.size;
    }
    logLine("pictures: deleted the " + std::to_string(gone.size()) + " oldest (" + std::to_string(bytes >> 10) +
            " KiB) beyond the family's limits");
}

void Hub::getImg(const ConnPtr& c, const Msg& m) {
    Msg out = kind(kinds::img);
    out.Img = m.Img;
    bool allowed = false;
    // Only an id of our own shape is looked up; anything else is answered as absent.
    if (validHexId(m.Img)) {
        Lock lock(mu_);
        if (!live(c)) return;
        auto room = db_.imageRoom(m.Img);
        allowed = room && db_.canSee(*room, c->user);
    }
    // Someone else's image and a missing one look the same.
    Frame f = allowed ? files_.get(dir_ + "/images/" + m.Img, out) : nullptr;
    if (!f) {
        out.Code = "absent";
        c->send(out);
        return;
    }
    c->sendFrame(std::move(f));
}

// The build record is read under the lock; the file is read through files_ without it.
void Hub::getUpdate(const ConnPtr& c) {
    std::optional<Build> b;
    {
        Lock lock(mu_);
        if (!live(c)) return;
        b = db_.latestBuild();
    }
    Msg out = kind(kinds::updateData);
    Frame f;
    if (b) {
        out.Sig = b->sig;
        f = files_.get(dir_ + "/" + b->file, out);
    }
    // b is set whenever f is, so its version is read only when a build was sent.
    logLine(tag(c) + (f ? ": sends build " + std::to_string(b->version) : ": asked for a build, none published"));
    // Without a build the answer has no body and no signature: the client drops it.
    if (!f) f = encodeFrame(kind(kinds::updateData));
    c->sendFrame(std::move(f));
}

void Hub::nick(const ConnPtr& c, const Msg& m) {
    Msg ok = kind(kinds::nickOk);
    {
        Lock lock(mu_);
        if (!live(c)) return;
        auto u = me(c);
        if (!u) return;
        std::string nk;
        std::string problem = checkName(m.Nick, 2, 20, "Le surnom", nk);
        Msg err = kind(kinds::nickErr);
        if (!problem.empty()) {
            err.Text = problem;
            c->send(err);
            return;
        }
        std::string fold = foldCase(nk);
        if (std::string clash = nickClash(c->user, nk); !clash.empty()) {
            err.Text = clash;
            c->send(err);
            return;
        }
        ok.Nick = nk;
        // Choosing the nick one already has costs nothing and sends no history.
        if (nk == u->nick) {
            c->send(ok);
            return;
        }
        // An invalid-kind error from the store is shown as a taken nick; any other as server
        // trouble.
        if (Error e = db_.setNick(c->user, nk, fold)) {
            err.Text =
                e.kind == ErrKind::invalid ? "Ce surnom est déjà pris : choisis-en un autre." : serverTrouble;
            c->send(err);
            return;
        }
        // Running sessions show the new name from now on.
        for (auto& [id, s] : sessions_) {
            if (s.asker == c) s.askerNick = nk;
            if (s.helper == c) s.helperNick = nk;
        }
        // Everyone gets the new list; only what the others received is charged.
        spent(c, broadcastUsers(c->user));
        // Held so that anything sent after this point queues behind the full history released
        // below.
        c->hold();
    }
    // Past entries carry the new name (read from users): hand the history
    // over again, built without the lock.
    ok.Full = true;
    const size_t budget = chatsBudget(ok);
    History hist = history(c, budget, false, 0);
    c->release(frameWithChats(ok, hist.chats, budget), hist.upTo);
}

// Admins only. The code is valid for 7 days (7 × 86400 = 604800 seconds) from now; only its hash
// is stored and the plain code is sent once to the admin.
void Hub::invite(const ConnPtr& c) {
    auto u = me(c);
    if (!u || !u->admin) return notice(c, "Seul un administrateur peut inviter quelqu'un.");
    std::string code = newInviteCode();
    int64_t now = nowSec();
    if (db_.addInvite(sha256Hex(code), now, now + 7 * 86400, false)) return notice(c, serverTrouble);
    logLine(tag(c) + ": invitation created");
    Msg ok = kind(kinds::inviteOk);
    ok.Code = code;
    c->send(ok);
}

void Hub::revoke(const ConnPtr& c, const Msg& m) {
    auto u = me(c);
    if (!u || !u->admin) return notice(c, "Seul un administrateur peut retirer l'accès de quelqu'un.");
    std::string nk = trimSpace(m.Nick);
    // Looked up by folded nick, so the admin may type it in any case.
    auto target = db_.userByNick(foldCase(nk));
    if (!target || target->revoked) return notice(c, "Personne ne porte le surnom « " + nk + " ».");
    if (target->id == c->user) return notice(c, "Tu ne peux pas retirer ton propre accès.");
    if (db_.revoke(target->id)) return notice(c, serverTrouble);
    // A restoring code made before is void: it must not undo this.
    db_.dropRestoringCodes(target->id, nowSec());
    logLine(tag(c) + ": revoked device " + target->id.substr(0, 8));
    // Erased from online_ before the fatal, so the target's onClosed finds no entry and does no
    // second cleanup.
    if (auto it = online_.find(target->id); it != online_.end()) {
        ConnPtr gone = it->second;
        online_.erase(it);
        endSessionOf(gone, target->nick + " n'a plus accès au serveur de la maison.");
        gone->fatal(std::string(codes::key), "L'accès de ce PC au salon de la famille a été retiré.");
    }
    broadcastUsers();
    notice(c, "Accès retiré : " + target->nick + ".");
}

// An existing conversation between the two is reused; otherwise a new two-member room is stored
// and both lists are sent, only the other's being charged.
void Hub::dmOpen(const ConnPtr& c, const Msg& m) {
    auto other = db_.user(m.ID);
    if (m.ID == c->user || !other || other->revoked || other->nick.empty())
        return notice(c, "Cette personne n'existe pas (ou plus) sur le serveur de la maison.");
    Msg ok = kind(kinds::roomOk);
    if (auto existing = db_.findDm(c->user, m.ID)) {
        ok.Room = *existing;
        c->send(ok);
        return;
    }
    Room r;
    r.ID = randomHex(16);
    r.Kind = std::string(roomKinds::dm);
    r.Members = std::vector<std::string>{c->user, m.ID};
    r.Created = nowMs();
    if (db_.addRoom(r)) return notice(c, serverTrouble);
    sendRooms(c->user);
    spent(c, sendRooms(m.ID));
    ok.Room = r.ID;
    c->send(ok);
}

// Names follow the group bounds of 2 to 30; the creator is the owner and first member, and every
// member's list is sent, the creator's not charged.
void Hub::roomCreate(const ConnPtr& c, const Msg& m) {
    std::string name;
    std::string problem = checkName(m.Text, 2, 30, "Le nom du groupe", name);
    if (!problem.empty()) return notice(c, problem);
    std::vector<std::string> picked;
    if (!pickUsers(c, m.IDs, picked)) return;
    Room r;
    r.ID = randomHex(16);
    r.Name = name;
    r.Kind = std::string(roomKinds::group);
    r.Owner = c->user;
    r.Members = std::vector<std::string>{c->user};
    r.Members->insert(r.Members->end(), picked.begin(), picked.end());
    r.Created = nowMs();
    if (!roomForGroups(c, true, picked)) return;
    if (db_.addRoom(r)) return notice(c, serverTrouble);
    putInGroups(c, picked);
    size_t cost = 0;
    for (auto& id : *r.Members) cost += sendRooms(id, c->user);
    spent(c, cost);
    Msg ok = kind(kinds::roomOk);
    ok.Room = r.ID;
    c->send(ok);
}

void Hub::roomAdd(const ConnPtr& c, const Msg& m) {
    auto r = db_.room(m.Room);
    if (!r || !db_.isMember(m.Room, c->user)) return notice(c, "Tu ne fais pas partie de ce groupe.");
    if (r->Kind != roomKinds::group) return notice(c, "On ne peut ajouter personne à une conversation à deux.");
    std::vector<std::string> picked;
    if (!pickUsers(c, m.IDs, picked)) return;
    auto members = *r->Members;
    std::vector<std::string> added;
    // Only ids not yet members are added; with none left nothing is stored, sent or charged.
    for (auto& id : picked)
        if (std::find(members.begin(), members.end(), id) == members.end()) added.push_back(id);
    if (added.empty()) return;
    if (!roomForGroups(c, false, added)) return;
    members.insert(members.end(), added.begin(), added.end());
    if (db_.setMembers(r->ID, members)) return notice(c, serverTrouble);
    db_.choose(r->ID, c->user);
    putInGroups(c, added);
    size_t cost = 0;
    for (auto& id : members) cost += sendRooms(id, c->user);
    spent(c, cost);
}

// Direct conversations cannot be left. The leaver's own list is sent but not counted in the
// charge.
void Hub::roomLeave(const ConnPtr& c, const Msg& m) {
    auto r = db_.room(m.Room);
    if (!r || !db_.isMember(m.Room, c->user)) return notice(c, "Tu ne fais pas partie de ce groupe.");
    if (r->Kind != roomKinds::group) return notice(c, "Une conversation à deux ne se quitte pas.");
    std::vector<std::string> members;
    for (auto& id : *r->Members)
        if (id != c->user) members.push_back(id);
    if (db_.setMembers(r->ID, members)) return notice(c, serverTrouble);
    // A group keeps an owner while it has members.
    if (r->Owner == c->user) db_.setOwner(r->ID, members.empty() ? std::string() : members.front());
    sendRooms(c->user);
    size_t cost = 0;
    for (auto& id : members) cost += sendRooms(id);
    spent(c, cost);
}

// Any member of a group may rename it; each member's new list is sent, the renamer's not charged.
void Hub::roomRename(const ConnPtr& c, const Msg& m) {
    auto r = db_.room(m.Room);
    if (!r || !db_.isMember(m.Room, c->user)) return notice(c, "Tu ne fais pas partie de ce groupe.");
    if (r->Kind != roomKinds::group) return notice(c, "Une conversation à deux n'a pas de nom.");
    std::string name;
    std::string problem = checkName(m.Text, 2, 30, "Le nom du groupe", name);
    if (!problem.empty()) return notice(c, problem);
    if (db_.setRoomName(r->ID, name)) return notice(c, serverTrouble);
    db_.choose(r->ID, c->user);
    size_t cost = 0;
    for (auto& id : *r->Members) cost += sendRooms(id, c->user);
    spent(c, cost);
}

// ---- remote help ----

Hub::Session* Hub::sessionOf(const ConnPtr& c) {
    // The first session in which c is asker or helper, active or waiting.
    for (auto& [id, s] : sessions_)
        if (s.asker == c || s.helper == c) return &s;
    return nullptr;
}

// An offer is refused when the request is gone, hidden, one's own, closed or already active, when
// the asker is offline, already answered this helper, or is in a session; otherwise it joins the
// asker's line with a rising order number.
void Hub::helpOffer(const ConnPtr& c, const Msg& m) {
    auto e = db_.chat(m.Seq);
    if (!e || e->Kind != chatKinds::help || !db_.canSee(e->Room, c->user))
        return notice(c, "Cette demande d'aide n'existe pas.");
    if (e->FromID == c->user) return notice(c, "Tu ne peux pas t'aider toi-même.");
    if (e->State == helpStates::closed) return notice(c, "Cette demande d'aide est close.");
    if (e->State == helpStates::active)
        return notice(c,
                      (e->Helper.empty() ? std::string("Quelqu'un") : e->Helper) + " aide déjà " + e->From + ".");
    auto u = me(c);
    if (!u || u->nick.empty()) return notice(c, "Choisis d'abord un surnom.");
    auto it = online_.find(e->FromID);
    if (it == online_.end()) return notice(c, e->From + " n'est pas connecté en ce moment.");
    ConnPtr asker = it->second;
    // refused_ holds, per request sequence, the helpers whose offer the asker already answered.
    if (auto r = refused_.find(e->Seq); r != refused_.end() && r->second.count(c->user))
        return notice(c, e->From + " a déjà répondu à ton offre pour cette demande.");
    if (sessionOf(c)) return notice(c, "Tu es déjà en aide à distance.");
    // Offers to an asker wait in line while she is shown another; one she
    // is already in (helping, or being helped) refuses them.
    for (auto& [id, s] : sessions_)
        if (s.helper == asker || (s.asker == asker && s.active))
            return notice(c, e->From + " est déjà en aide à distance.");

    Session s;
    s.id = randomHex(16);
    s.seq = e->Seq;
    s.asker = asker;
    s.helper = c;
    s.askerNick = e->From;
    s.helperNick = u->nick;
    s.order = ++offers_;
    sessions_[s.id] = s;
    Msg wait = kind(kinds::rcWait);
    wait.Peer = s.askerNick;
    c->send(wait);
    presentNext(asker);
}

// Nothing happens while any session of this asker is shown or active; otherwise the waiting one
// with the lowest order is shown. Example: offers numbered 3 and 5 waiting, 3 is shown.
void Hub::presentNext(const ConnPtr& asker) {
    Session* next = nullptr;
    for (auto& [id, s] : sessions_) {
        if (s.asker != asker) continue;
        if (s.presented || s.active) return;
        if (!next || s.order < next->order) next = &s;
    }
    if (!next) return;
    next->presented = true;
    // If the asking state cannot be stored, the offer ends instead of being shown.
    if (db_.setHelp(next->seq, std::string(helpStates::asking), next->helperNick, next->helper->user)) {
        logLine(tag(asker) + ": cannot record a help offer");
        endSession(next->id, asker, serverTrouble);
        return;
    }
    sendUpdate(next->seq);
    Msg ask = kind(kinds::rcAsk);
    ask.Sess = next->id;
    ask.Peer = next->helperNick;
    asker->send(ask);
}

// Only the asker cancels, and only before help started; every offer on the request, shown or
// waiting, ends and its helper is told.
void Hub::helpCancel(const ConnPtr& c, const Msg& m) {
    auto e = db_.chat(m.Seq);
    if (!e || e->Kind != chatKinds::help || !db_.canSee(e->Room, c->user))
        return notice(c, "Cette demande d'aide n'existe pas.");
    if (e->FromID != c->user) return notice(c, "Seule la personne qui demande peut annuler.");
    if (e->State == helpStates::active)
        return notice(c, "L'aide a déjà commencé : arrête-la avec le bandeau rouge.");
    if (e->State == helpStates::closed) return;
    // Every offer on it ends: the one shown and those in line.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second.seq != e->Seq) {
            ++it;
            continue;
        }
        ConnPtr helper = it->second.helper;
        Msg end = kind(kinds::rcEnd);
        end.Sess = it->second.id;
        end.Reason = e->From + " a retiré sa demande d'aide.";
        it = sessions_.erase(it);
        helper->send(end);
    }
    refused_.erase(e->Seq);
    db_.setHelp(e->Seq, std::string(helpStates::closed), "", "");
    sendUpdate(e->Seq);
    // The asker may have offers waiting on another request; the oldest of those is shown now.
    presentNext(c);
}

void Hub::helpAnswer(const ConnPtr& c, const Msg& m) {
    auto it = sessions_.find(m.Sess);
    // Only the asker's own connection answers, and only once.
    if (it == sessions_.end() || it->second.asker != c || it->second.active) return;
    Session& s = it->second;
    // Acceptance ends the asker's offers still waiting, marks the request active and tells each
    // side its role.
    if (m.Code == codes::yes) {
        // Offers still in line end: she is being helped.
        std::vector<std::string> waiting;
        for (auto& [id, o] : sessions_)
            if (o.asker == c && !o.presented) waiting.push_back(id);
        for (auto& id : waiting) endSession(id, c, s.askerNick + " se fait déjà aider par " + s.helperNick + ".");
        s.active = true;
        s.started = nowMs();
        db_.setHelp(s.seq, std::string(helpStates::active), s.helperNick, s.helper->user);
        sendUpdate(s.seq);
        Msg host = kind(kinds::rcStart);
        host.Sess = s.id;
        host.Peer = s.helperNick;
        host.Role = std::string(roles::host);
        s.asker->send(host);
        Msg view = kind(kinds::rcStart);
        view.Sess = s.id;
        view.Peer = s.askerNick;
        view.Role = "viewer";
        s.helper->send(view);
        return;
    }
    // A refusal reopens the request for someone else, never for the same
    // helper; the next offer in line, if any, is shown.
    Msg end = kind(kinds::rcEnd);
    end.Sess = s.id;
    end.Reason = s.askerNick + " a refusé l'aide proposée.";
    ConnPtr helper = s.helper;
    int64_t seq = s.seq;
    sessions_.erase(it);
    helper->send(end);
    refused_[seq].insert(helper->user);
    db_.setHelp(seq, std::string(helpStates::open), "", "");
    sendUpdate(seq);
    presentNext(c);
}

// Only an active session carries traffic: frames and notes must come from the asker and go to the
// helper, acks and input the other way; anything else is dropped. Fields are copied by kind, so
// nothing else the sender put in reaches the peer.
void Hub::relay(const ConnPtr& c, const Msg& m, const Bytes& body) {
    const bool toViewer = m.T == kinds::rcFrame || m.T == kinds::rcNote;
    ConnPtr target;
    {
        Lock lock(mu_);
        auto it = sessions_.find(m.Sess);
        if (it == sessions_.end() || !it->second.active || !live(c)) return;
        Session& s = it->second;
        // Frames and notes go from the host to the viewer, acks and input back;
        // anything else is dropped without a word.
        if (toViewer ? s.asker != c : s.helper != c) return;
        target = toViewer ? s.helper : s.asker;
        // The host's notes say whether its user keeps control (older hosts
        // never do: no pause).
        if (m.T == kinds::rcNote) s.pause(m.Code == noteCodes::pause, nowMs());
    }
    Msg f = kind(m.T);
    f.Sess = m.Sess;
    if (m.T == kinds::rcFrame) {
        f.FrameID = m.FrameID;
        f.W = m.W;
        f.H = m.H;
        target->send(f, body);
        return;
    }
    if (m.T == kinds::rcNote) {
        f.Text = m.Text;
    } else if (m.T == kinds::rcAck) {
        f.FrameID = m.FrameID;
        f.Full = m.Full;
    } else {
        f.Kind = m.Kind;
        f.X = m.X;
        f.Y = m.Y;
        f.Button = m.Button;
        f.Delta = m.Delta;
        f.Scan = m.Scan;
        f.Ext = m.Ext;
        f.Up = m.Up;
        f.Combo = m.Combo;
    }
    target->send(f);
}

// Either side may end its session; who ended it is kept for the receipt.
void Hub::rcEnd(const ConnPtr& c, const Msg& m) {
    auto it = sessions_.find(m.Sess);
    if (it == sessions_.end() || (it->second.asker != c && it->second.helper != c)) return;
    Session& s = it->second;
    std::string who = s.asker == c ? s.askerNick : s.helperNick;
    s.endedBy = who;
    endSession(m.Sess, c, who + " a terminé l'aide à distance.");
}

void Hub::endSessionOf(const ConnPtr& c, const std::string& reason) {
    // Offers in line for c end first, so that none is shown in place of the
    // one ending.
    std::vector<std::string> ids;
    for (auto& [id, s] : sessions_)
        if (s.asker == c || s.helper == c) ids.insert(s.presented || s.active ? ids.end() : ids.begin(), id);
    for (auto& id : ids) endSession(id, c, reason);
}

// The session is copied and erased first, so presentNext below no longer sees it. A waiting offer
// only tells its helper, unless the helper ended it. A shown offer tells the other side, reopens
// the request and bars a helper who withdrew; an active session closes the request and writes a
// receipt.
void Hub::endSession(const std::string& sess, const ConnPtr& by, const std::string& reason) {
    auto it = sessions_.find(sess);
    if (it == sessions_.end()) return;
    Session s = it->second;
    sessions_.erase(it);
    Msg end = kind(kinds::rcEnd);
    end.Sess = s.id;
    end.Reason = reason;
    // An offer in line was never shown to the asker: only its helper hears of it.
    if (!s.presented) {
        if (s.helper != by) s.helper->send(end);
        return;
    }
    (s.asker == by ? s.helper : s.asker)->send(end);
    // A session that never started leaves the request open for another helper
    // (not for one who withdrew his offer).
    if (s.active) {
        db_.setHelp(s.seq, std::string(helpStates::closed), s.helperNick, s.helper->user);
        refused_.erase(s.seq);
    } else {
        if (s.helper == by) refused_[s.seq].insert(s.helper->user);
        db_.setHelp(s.seq, std::string(helpStates::open), "", "");
    }
    sendUpdate(s.seq);
    if (!s.active) presentNext(s.asker);
    else receipt(s, reason);
}

// Paused time includes a pause still running at the end: with pausedMs 30000, pausedSince 100000
// and ended 130000, it is 60000. The receipt is a system entry in the request's room, and its
// sequence goes into the help record.
void Hub::receipt(const Session& s, const std::string& reason) {
    auto e = db_.chat(s.seq);
    HelpRecord r;
    r.id = s.id;
    r.helpSeq = s.seq;
    r.room = e ? e->Room : std::string();
    r.askerId = s.asker->user;
    r.askerNick = s.askerNick;
    r.helperId = s.helper->user;
    r.helperNick = s.helperNick;
    r.started = s.started;
    r.ended = nowMs();
    r.pausedMs = s.pausedMs + (s.pausedSince ? r.ended - s.pausedSince : 0);
    r.endedBy = s.endedBy;
    r.endReason = reason;
    // Written by the server alone: no member can forge or remove it.
    Chat ch;
    ch.Time = nowSec();
    ch.Kind = std::string(chatKinds::system);
    ch.Text = receiptText(r);
    ch.Room = r.room;
    if (db_.addChat(ch)) {
        logLine("cannot store the receipt of a help session");
        return;
    }
    r.receiptSeq = ch.Seq;
    if (db_.addHelpRecord(r)) logLine("cannot store a help session");
    Msg out = kind(kinds::chat);
    out.Chat = ch;
    toRoom(ch.Room, out);
}

}  // namespace vorlek::home
