#include "client/waiting.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>

#include "client/app.h"
#include "client/config.h"
#include "client/flows.h"
#include "client/net.h"
#include "client/rooms.h"
#include "client/text.h"
#include "client/waitstore.h"
#include "proto/catalog.h"
#include "proto/frame.h"

namespace vorlek {

std::function<int64_t()> wallMs = [] {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
};

std::function<void(const waitingItem&, leftBy)> waitingLeft;

namespace {

outbox box;
// Encoded pictures waiting, by key; read back from the disk after a restart.
std::unordered_map<std::string, std::shared_ptr<const Bytes>> bodies;
bool serverKeys = false;  // the last welcome said "ckeys"
uint64_t connNum = 0;     // welcomes so far: an item sent on this one is not sent again
int64_t nextOrder = 1;
waitingStats stats;
bool movingDraft = false;  // swapDraft is changing the composer

std::string myID() {
    std::lock_guard lk(cfgMu);
    return cfg.ID;
}

std::string myNick() {
    std::lock_guard lk(cfgMu);
    return cfg.Nick;
}

void setNotice(const std::string& text) { shellCall(shell.setNotice, text); }
void showWaiting() { shellCall(shell.showWaiting); }

bool roomExists(const std::string& room) { return room.empty() || rooms.count(room) > 0; }

void forget(const waitingItem& t, leftBy how) {
    forgetItem(t.key);
    bodies.erase(t.key);
    if (waitingLeft) waitingLeft(t, how);
}

// Why items come back, for the notice.
enum class why { notFound, expired, refused };

// The notice for items handed back: one sentence, or the server's reason.
std::string backNotice(why reason, const std::vector<waitingItem>& items, const std::string& serverText,
                       const std::string& where) {
    size_t texts = 0, pictures = 0;
    for (const waitingItem& t : items) (t.kind == chatKinds::text ? texts : pictures)++;
    if (reason == why::refused) {
        if (texts == 0) return serverText;
        return serverText + " Le message est revenu dans " + where + ".";
    }
    const std::string since = reason == why::expired ? " depuis plus de 24 h" : "";
    std::string out;
    if (texts == 1) out = "Message non envoyé" + since + " : il est revenu dans " + where + ".";
    else if (texts > 1)
        out = std::to_string(texts) + " messages non envoyés" + since + " : ils sont revenus dans " + where + ".";
    if (pictures > 0) {
        if (!out.empty()) out += " ";
        out += pictures == 1 ? "Une image n'a pas pu partir" + since + "."
                             : std::to_string(pictures) + " images n'ont pas pu partir" + since + ".";
    }
    return out;
}

// Texts go after what their room's composer holds (the shown one for the
// current room, the kept draft for another); a room that no longer exists
// sends them to the common room. Pictures cannot go back: the notice says
// they did not leave. Answers the notice's sentence.
std::string handBack(std::vector<waitingItem> items, why reason, const std::string& serverText = {}) {
    if (items.empty()) return {};
    stats.handedBack += static_cast<int64_t>(items.size());
    std::vector<std::string> gone;  // names of rooms that went
    bool elsewhere = false;
    std::string firstRoom;
    for (waitingItem& t : items) {
        forget(t, leftBy::handedBack);
        if (!roomExists(t.room)) {
            gone.push_back(t.roomLabel.empty() ? std::string("?") : t.roomLabel);
            t.room.clear();
        }
        if (t.kind != chatKinds::text) continue;
        if (t.room == curRoom) {
            shellCall(shell.setComposer, appendReturned(plainLines(shellCall(shell.composerText)), t.text));
        } else {
            drafts[t.room] = appendReturned(drafts[t.room], t.text);
            if (!elsewhere) firstRoom = t.room;
            elsewhere = true;
        }
    }
    composerChanged();
    std::string where = "la zone de saisie";
    if (!gone.empty()) {
        std::string names;
        std::sort(gone.begin(), gone.end());
        gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
        for (const std::string& n : gone) names += (names.empty() ? "« " : ", « ") + n + " »";
        where = "la zone de saisie du Salon commun (" + names +
                (gone.size() == 1 ? " n'existe plus)" : " n'existent plus)");
    } else if (elsewhere) {
        where += items.size() == 1 ? " de « " + roomName(firstRoom) + " »" : " de leur salon";
    }
    return backNotice(reason, items, serverText, where);
}

// Shows the sentences; in the notification area too while the window is hidden.
void tell(const std::vector<std::string>& sentences) {
    std::string text;
    for (const std::string& s : sentences)
        if (!s.empty()) text += (text.empty() ? "" : " ") + s;
    if (text.empty()) return;
    setNotice(text);
    if (!shellCall(shell.isVisible)) shellCall(shell.balloon, std::string("Vorlek"), text);
}

std::shared_ptr<const Bytes> bodyOf(const std::string& key) {
    auto it = bodies.find(key);
    if (it != bodies.end()) return it->second;
    auto b = std::make_shared<const Bytes>(keptPicture(key));
    if (!b->empty()) bodies[key] = b;
    return b;
}

// Sends what may go now, in order, until the outgoing queue refuses.
void pump() {
    if (!online) return;
    std::vector<std::string> lost;  // pictures whose body is gone from the disk
    for (waitingItem& t : box.items()) {
        if (!t.ready || t.conn == connNum || (!serverKeys && t.sent)) continue;
        Bytes body;
        if (t.kind == chatKinds::image) {
            auto b = bodyOf(t.key);
            // A body over the frame limit would make the server end the
            // whole session, and everything queued behind it with it.
            if (b->empty() || b->size() > maxBody) {
                lost.push_back(t.key);
                continue;
            }
            body = *b;
        }
        if (!sendMsg(postOf(t), std::move(body))) break;
        if (t.sent) ++stats.resent;
        const bool first = !t.sent;
        t.sent = true;
        t.conn = connNum;
        t.after = lastSeq;
        if (!serverKeys) box.sentRequest(request::post, t.key);
        if (first) keepItem(t);  // that it may have reached the server survives a restart
    }
    if (lost.empty()) return;
    std::vector<waitingItem> gone;
    for (const std::string& k : lost)
        if (auto t = box.take(k)) gone.push_back(std::move(*t));
    tell({handBack(std::move(gone), why::notFound)});
    showWaiting();
}

waitingItem& newItem(const std::string& kind, const std::string& room) {
    waitingItem it;
    it.key = randomHex(8);
    it.kind = kind;
    it.room = room;
    it.roomLabel = roomName(room);
    it.created = wallMs();
    it.order = nextOrder++;
    return box.add(std::move(it));
}

}  // namespace

Msg postOf(const waitingItem& it) {
    Msg m;
    m.T = std::string(it.kind == chatKinds::text ? kinds::say : kinds::image);
    m.Room = it.room;
    if (it.kind == chatKinds::text) m.Text = it.text;
    m.CKey = it.key;
    return m;
}

std::vector<waitingEntry> waitingIn(const std::string& room) {
    std::vector<waitingEntry> out;
    const std::string me = myID(), nick = myNick();
    const int64_t now = wallMs();
    for (const waitingItem& t : box.items()) {
        if (t.room != room) continue;
        waitingEntry e;
        e.c.Time = t.created / 1000;
        e.c.Kind = t.kind;
        e.c.FromID = me;
        e.c.From = nick;
        e.c.Text = t.text;
        e.c.Room = t.room;
        e.c.ImgW = t.imgW;
        e.c.ImgH = t.imgH;
        e.c.CKey = t.key;
        e.late = now - t.created >= lateMs;
        out.push_back(std::move(e));
    }
    return out;
}

size_t waitingCount() { return box.size(); }

void doSend() {
    std::string flat = trimSpace(plainLines(shellCall(shell.composerText)));
    if (flat.empty()) return;
    if (online && askNickIfMissing()) return;
    waitingItem& t = newItem(std::string(chatKinds::text), curRoom);
    t.text = flat;
    // On the disk before the composer lets go of it.
    keepItem(t);
    shellCall(shell.clearComposer);
    composerChanged();
    showWaiting();
    shellCall(shell.scrollToEnd);
    if (!online) setNotice("Pas de connexion : le message partira dès que le serveur répondra.");
    pump();
}

std::string waitPicture(const std::string& room, int w, int h) {
    waitingItem& t = newItem(std::string(chatKinds::image), room);
    t.imgW = w;
    t.imgH = h;
    t.ready = false;
    std::string key = t.key;
    showWaiting();
    shellCall(shell.scrollToEnd);
    return key;
}

void pictureKept(const std::string& key, std::shared_ptr<const Bytes> body) {
    waitingItem* t = box.find(key);
    if (!t) return;
    bodies[key] = std::move(body);
    t->ready = true;
    if (!keepItem(*t)) setNotice("L'image attend, mais n'a pas pu être gardée sur ce PC.");
    pump();
}

void pictureFailed(const std::string& key) {
    if (auto t = box.take(key)) {
        ++stats.handedBack;
        forget(*t, leftBy::handedBack);
    }
    showWaiting();
    setNotice("L'image n'a pas pu partir.");
}

void waitingWelcome(const Msg& w) {
    serverKeys = w.CKeys;
    ++connNum;
    outbox::settlement s = box.settle(w.Chats, myID(), serverKeys, wallMs());
    stats.fromHistory += static_cast<int64_t>(s.found.size());
    for (const waitingItem& t : s.found) forget(t, leftBy::history);
    std::vector<waitingItem> gone;  // for rooms that no longer exist
    for (const waitingItem& t : box.items())
        if (!roomExists(t.room)) gone.push_back(t);
    for (const waitingItem& t : gone) box.take(t.key);
    tell({handBack(std::move(s.back), why::notFound), handBack(std::move(s.expired), why::expired),
          handBack(std::move(gone), why::notFound)});
    showWaiting();
    pump();
}

bool waitingEcho(const Chat& c) {
    auto t = box.confirm(c, myID(), serverKeys);
    if (!t) return false;
    forget(*t, leftBy::echo);
    showWaiting();
    pump();  // the queue has room again
    return true;
}

bool waitingError(const Msg& m) {
    // A server that keeps keys names the post it refuses; an error without
    // a key is about something else.
    if (serverKeys && m.CKey.empty()) return false;
    auto t = box.refuse(m.CKey);
    if (!t) return false;
    tell({handBack({*t}, why::refused, m.Text)});
    showWaiting();
    return true;
}

void waitingAnswer(request r) { box.answered(r); }

bool sendRequest(const Msg& m) {
    static const std::map<std::string, request, std::less<>> kindsOf = {
        {std::string(kinds::roomCreate), request::room},  {std::string(kinds::roomAdd), request::room},
        {std::string(kinds::roomLeave), request::room},   {std::string(kinds::roomRename), request::room},
        {std::string(kinds::dmOpen), request::room},      {std::string(kinds::nick), request::nick},
        {std::string(kinds::helpReq), request::help},     {std::string(kinds::revoke), request::revoke},
        {std::string(kinds::invite), request::invite},    {std::string(kinds::helpOffer), request::offer},
        {std::string(kinds::helpCancel), request::cancel}};
    if (!sendMsg(m)) return false;
    auto it = kindsOf.find(m.T);
    if (!serverKeys && it != kindsOf.end()) box.sentRequest(it->second);
    return true;
}

void waitingTick() {
    const int64_t now = wallMs();
    bool turned = false;
    for (waitingItem& t : box.items())
        if (!t.late && now - t.created >= lateMs) t.late = turned = true;
    if (turned) showWaiting();
    pump();
}

void restoreWaiting() {
    for (waitingItem& t : loadItems()) {
        nextOrder = std::max(nextOrder, t.order + 1);
        box.add(std::move(t));
    }
    auto kept = loadDrafts();
    for (auto& [room, text] : kept) {
        if (room == curRoom) shellCall(shell.setComposer, text);
        else drafts[room] = text;
    }
    showWaiting();
}

void swapDraft(const std::string& to) {
    if (to == curRoom) return;
    drafts[curRoom] = plainLines(shellCall(shell.composerText));
    auto it = drafts.find(to);
    std::string next = it == drafts.end() ? std::string() : it->second;
    if (it != drafts.end()) drafts.erase(it);
    // The composer holds the other room's text before curRoom names it: not
    // a change to keep (switchRoom keeps the texts once curRoom moved).
    movingDraft = true;
    shellCall(shell.setComposer, next);
    movingDraft = false;
}

void composerChanged() {
    if (movingDraft) return;
    std::map<std::string, std::string> all(drafts.begin(), drafts.end());
    all[curRoom] = plainLines(shellCall(shell.composerText));
    keepDrafts(all);
}

void keepWaitingNow() {
    composerChanged();
    flushKept();
}

bool anyComposerText() {
    if (!trimSpace(shellCall(shell.composerText)).empty()) return true;
    return std::any_of(drafts.begin(), drafts.end(), [](const auto& d) { return !trimSpace(d.second).empty(); });
}

waitingStats waitingCounts() { return stats; }

void resetWaiting() {
    box.clear();
    bodies.clear();
    serverKeys = false;
    connNum = 0;
    nextOrder = 1;
    stats = {};
}

}  // namespace vorlek
