/*
 * Keeps the client's conversation state in globals and applies the server's messages to it.
 * onWelcome rebuilds the history, rooms and unread counts from a welcome, onMessage dispatches
 * each later message by its kind, and onChat adds one live record. Unread counts are kept per room
 * in roomUnread and summed into unread by recountUnread; saveLast copies lastSeq into the shared
 * config under cfgMu only while the window is focused or nothing is unread. Every display change
 * goes through shellCall, and replies to pending requests go to the waiting* functions.
 * installAppHandlers must run for the session to reach onWelcome and onMessage.
 */
#include "client/app.h"

#include <algorithm>
#include <mutex>

#include "client/config.h"
#include "client/flows.h"
#include "client/help.h"
#include "client/net.h"
#include "client/rooms.h"
#include "client/text.h"
#include "client/waiting.h"
#include "proto/catalog.h"

namespace vorlek {

bool online = false;
bool isAdmin = false;
std::vector<User> users;
std::unordered_map<std::string, Room> rooms;
std::string curRoom;
std::vector<Chat> allChats;
int64_t lastSeq = noSeq;
int64_t unread = 0;
std::unordered_map<std::string, int64_t> roomUnread;
std::unordered_map<int64_t, dialogID> helpCards;
bool nickAsked = false;
std::unordered_map<std::string, std::string> drafts;

namespace {

// Returns a copy of the ID, so the caller compares against it after cfgMu is released.
std::string myID() {
    std::lock_guard lk(cfgMu);
    return cfg.ID;
}

int64_t seenUpTo() {
    std::lock_guard lk(cfgMu);
    return cfg.Last;
}

// The lock is released before saveConfigLater is called.
void setNick(const std::string& nick) {
    {
        std::lock_guard lk(cfgMu);
        cfg.Nick = nick;
    }
    saveConfigLater();
}

bool focused() { return shellCall(shell.isFocused); }
void repaintMain() { shellCall(shell.repaintMain); }
void layoutMain() { shellCall(shell.layoutMain); }
void setNotice(const std::string& text) { shellCall(shell.setNotice, text); }

bool isSystem(const Chat& c) { return c.Kind == chatKinds::system; }

// The history's last seq becomes lastSeq; an empty history comes from a
// server with no entries (one set up again): nothing older counts.
void takeLastSeq(const std::vector<Chat>& chats) { lastSeq = chats.empty() ? 0 : chats.back().Seq; }

}  // namespace

// A system record is never mine, even when its FromID matches this device's ID.
bool isMine(const Chat& c) { return !isSystem(c) && c.FromID == myID(); }

// Recomputes the total from scratch, which keeps unread equal to the sum of roomUnread; for
// example {"": 2, "r1": 3} gives 5.
void recountUnread() {
    int64_t sum = 0;
    for (const auto& [room, n] : roomUnread) sum += n;
    unread = sum;
    shellCall(shell.trayRefresh);
}

void saveLast() {
    // Before any history, lastSeq knows nothing: saving it would move "last"
    // back and the next welcome would count nothing as unread.
    if (lastSeq == noSeq) return;
    // While unfocused with unread records, saving would mark them as seen on disk, and onWelcome
    // counts only records whose seq is above cfg.Last.
    if (!focused() && unread != 0) return;
    bool changed = false;
    {
        std::lock_guard lk(cfgMu);
        if (cfg.Last != lastSeq) {
            cfg.Last = lastSeq;
            changed = true;
        }
    }
    if (changed) saveConfigLater();  // on the UI thread: never wait on the disk here
}

// Only the current room is cleared; other rooms keep their counts.
void clearUnread() {
    roomUnread.erase(curRoom);
    recountUnread();
    saveLast();
}

void showMain() {
    shellCall(shell.raiseMain);
    clearUnread();
}

void resetChat(const std::vector<Chat>& chats) {
    allChats = chats;
    shellCall(shell.showRoomItems);
}

void addChat(const Chat& c) {
    allChats.push_back(c);
    // The cut happens when the 6001st record arrives: 1001 records are dropped and the newest
    // 5000, c included, are kept.
    if (allChats.size() > historyMax) {
        allChats.erase(allChats.begin(), allChats.end() - static_cast<std::ptrdiff_t>(historyKeep));
        // The transcript's entries go with their records (c is not shown yet).
        size_t kept = static_cast<size_t>(
            std::count_if(allChats.begin(), allChats.end() - 1, [](const Chat& x) { return x.Room == curRoom; }));
        shellCall(shell.keepNewestItems, kept);
    }
    shellCall(shell.addItem, c);
}

void updateChat(const Chat& c) {
    // Searches from the newest record. The transcript is updated even when the record has already
    // left the history.
    auto it = std::find_if(allChats.rbegin(), allChats.rend(), [&](const Chat& x) { return x.Seq == c.Seq; });
    if (it != allChats.rend()) *it = c;
    shellCall(shell.updateItem, c);
}

// The history is reset before takeLastSeq and setRooms, so waitingWelcome sees the welcome's
// history and rooms.
void onWelcome(const Msg& m) {
    online = true;
    isAdmin = m.Admin;
    users = m.Users;
    needInvite = false;
    setNick(m.Nick);
    resetChat(m.Chats);
    takeLastSeq(m.Chats);
    setRooms(m.Rooms);
    // Items of the last connection that the server stored are in the history.
    waitingWelcome(m);

    // Unread counts are rebuilt only when a seq was saved before. For example, with last 100, a
    // record of seq 101 from someone else in room "a" and one of seq 102 of mine, the result is
    // {"a": 1}.
    if (int64_t last = seenUpTo(); last > 0) {
        std::string me = myID();
        roomUnread.clear();
        for (const Chat& c : m.Chats)
            if (c.Seq > last && c.FromID != me && !isSystem(c)) ++roomUnread[c.Room];
        if (focused()) roomUnread.erase(curRoom);
        recountUnread();
    }

    // The server's own unread count only feeds the balloon; the per-room counts come from the loop
    // above.
    if (m.Unread > 0 && !focused())
        shellCall(shell.balloon, std::string("Vorlek"),
                  plural(m.Unread, "message arrivé", "messages arrivés") + " pendant ton absence");

    shellCall(shell.trayRefresh);
    layoutMain();
    repaintMain();
    saveLast();

    // The nickname dialog opens by itself at most once until resetAppState clears nickAsked.
    if (m.Nick.empty() && !nickAsked) {
        nickAsked = true;
        showMain();
        askNick("");
    }
}

void onChat(const std::optional<Chat>& rec) {
    if (!rec) return;
    const Chat c = *rec;
    bool mine = isMine(c);
    // A post sent again is answered with the entry it made: held already
    // when that came meanwhile.
    if (mine && c.Seq <= lastSeq &&
        std::any_of(allChats.rbegin(), allChats.rend(), [&](const Chat& x) { return x.Seq == c.Seq; })) {
        updateChat(c);
        waitingEcho(c);
        return;
    }
    addChat(c);
    // max keeps lastSeq from going back when a record older than the newest one arrives.
    lastSeq = std::max(lastSeq, c.Seq);
    if (mine) {
        waitingEcho(c);
        if (c.Kind == chatKinds::help) waitingAnswer(request::help);
    }
    bool counts = !mine && !isSystem(c);
    bool seen = focused();
    // A record counts as unread unless the window is focused and the record is in the room being
    // shown.
    if (counts && !(seen && c.Room == curRoom)) {
        ++roomUnread[c.Room];
        recountUnread();
        repaintMain();
    }

    std::string label = c.From;
    if (!c.Room.empty()) label += " · " + roomName(c.Room);

    // Notifications are shown only while unfocused; the window flashes only if it is visible.
    if (counts && !seen) {
        if (shellCall(shell.isVisible)) shellCall(shell.flash);
        if (c.Kind == chatKinds::text) shellCall(shell.balloon, label, shorten(c.Text, 180));
        else if (c.Kind == chatKinds::image) shellCall(shell.balloon, label, std::string("a envoyé une image"));
    }

    saveLast();

    // Only someone else's help request that is still open raises an alert.
    if (c.Kind == chatKinds::help && c.State == helpStates::open && !mine) openHelpAlert(c);
}

void onMessage(const Msg& m) {
    const std::string& t = m.T;
    if (t == kinds::chat) {
        onChat(m.Chat);
    } else if (t == kinds::error) {
        // An error claimed by a waiting request is not shown as a notice.
        if (!waitingError(m)) setNotice(m.Text);
    } else if (t == kinds::rooms) {
        waitingAnswer(request::room);
        setRooms(m.Rooms);
        layoutMain();
    } else if (t == kinds::users) {
        users = m.Users;
        repaintMain();
    } else if (t == kinds::update) {
        if (!m.Chat) return;  // nothing to update; consistent with an empty "chat"
        waitingAnswer(request::cancel);
        updateChat(*m.Chat);
        auto it = helpCards.find(m.Chat->Seq);
        // Once the help record is no longer open, its alert card is closed and forgotten.
        if (it != helpCards.end() && m.Chat->State != helpStates::open) {
            dialogID card = it->second;
            helpCards.erase(it);
            shellCall(shell.closeDialog, card);
        }
    } else if (t == kinds::nickOk) {
        waitingAnswer(request::nick);
        setNick(m.Nick);
        repaintMain();
        shellCall(shell.repaintComposer);
        // With Full, the reply carries a whole history that replaces the current one.
        if (m.Full) {
            resetChat(m.Chats);
            takeLastSeq(m.Chats);
        }
        shellCall(shell.relayoutChat);
    } else if (t == kinds::nickErr) {
        waitingAnswer(request::nick);
        askNick(m.Text);
    } else if (t == kinds::roomOk) {
        waitingAnswer(request::room);
        switchRoom(m.Room);
        layoutMain();
        showMain();
    } else if (t == kinds::inviteOk) {
        waitingAnswer(request::invite);
        showInvite(m.Code);
    } else if (t == kinds::rcAsk) {
        onAsk(m);
    } else if (t == kinds::rcWait) {
        waitingAnswer(request::offer);
        onRcWait(m);
    } else if (t == kinds::rcStart) {
        onRcStart(m);
    } else if (t == kinds::rcEnd) {
        onRcEnd(m);
    }
}

// Waiting items count: an update must not end the program under them.
bool composerHoldsText() { return anyComposerText() || waitingCount() > 0; }

void installAppHandlers() {
    handlers.onWelcome = onWelcome;
    handlers.onMessage = onMessage;
    handlers.askInvite = askInvite;
    handlers.rcConnectionLost = rcConnectionLost;
}

// Also resets state held by the help and waiting modules, so a test starts from a fresh process's
// state.
void resetAppState() {
    online = false;
    isAdmin = false;
    users.clear();
    rooms.clear();
    curRoom.clear();
    allChats.clear();
    lastSeq = noSeq;
    unread = 0;
    roomUnread.clear();
    helpCards.clear();
    consent = 0;
    acceptedSess.clear();
    lastHelpTalk = {};
    nickAsked = false;
    needInvite = false;
    drafts.clear();
    resetWaiting();
}

}  // namespace vorlek
