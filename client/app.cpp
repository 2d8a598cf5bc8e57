#include "client/app.h"

#include <algorithm>
#include <mutex>

#include "client/config.h"
#include "client/flows.h"
#include "client/help.h"
#include "client/net.h"
#include "client/outbox.h"
#include "client/rooms.h"
#include "client/text.h"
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

// Texts sent and not yet seen back; a lost connection or a refusal returns
// them to their composer instead of losing them.
outbox unconfirmed;

std::string myID() {
    std::lock_guard lk(cfgMu);
    return cfg.ID;
}

int64_t seenUpTo() {
    std::lock_guard lk(cfgMu);
    return cfg.Last;
}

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

// The edit control gives "\r\n" line breaks; the text is kept with "\n".
std::string plainLines(const std::string& text) {
    std::string flat;
    flat.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        flat += text[i];
    }
    return flat;
}

// Returned texts go after what their room's composer holds: the shown one
// for the current room, the kept draft for another.
void giveBack(const std::vector<sentText>& texts, const std::string& serverText) {
    if (texts.empty()) return;
    bool elsewhere = false;
    for (const sentText& t : texts) {
        if (t.room == curRoom) {
            shellCall(shell.setComposer, appendReturned(plainLines(shellCall(shell.composerText)), t.text));
        } else {
            drafts[t.room] = appendReturned(drafts[t.room], t.text);
            elsewhere = true;
        }
    }
    std::string where = "la zone de saisie";
    if (elsewhere) where += texts.size() == 1 ? " de « " + roomName(texts[0].room) + " »" : " de leur salon";
    if (!serverText.empty()) {
        setNotice(serverText + " Le message est revenu dans " + where + ".");
        return;
    }
    if (texts.size() == 1) setNotice("Message non envoyé : il est revenu dans " + where + ".");
    else setNotice(std::to_string(texts.size()) + " messages non envoyés : ils sont revenus dans " + where + ".");
}

// The history's last seq, when there is one, becomes lastSeq.
void takeLastSeq(const std::vector<Chat>& chats) {
    if (!chats.empty()) lastSeq = chats.back().Seq;
}

}  // namespace

bool isMine(const Chat& c) { return !isSystem(c) && c.FromID == myID(); }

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
    auto it = std::find_if(allChats.rbegin(), allChats.rend(), [&](const Chat& x) { return x.Seq == c.Seq; });
    if (it != allChats.rend()) *it = c;
    shellCall(shell.updateItem, c);
}

void onWelcome(const Msg& m) {
    online = true;
    isAdmin = m.Admin;
    users = m.Users;
    needInvite = false;
    setNick(m.Nick);
    resetChat(m.Chats);
    takeLastSeq(m.Chats);
    setRooms(m.Rooms);
    // Texts of the last connection that the server stored are in the history.
    giveBack(unconfirmed.settle(m.Chats, myID()), "");

    if (int64_t last = seenUpTo(); last > 0) {
        std::string me = myID();
        roomUnread.clear();
        for (const Chat& c : m.Chats)
            if (c.Seq > last && c.FromID != me && !isSystem(c)) ++roomUnread[c.Room];
        if (focused()) roomUnread.erase(curRoom);
        recountUnread();
    }

    if (m.Unread > 0 && !focused())
        shellCall(shell.balloon, std::string("Vorlek"),
                  plural(m.Unread, "message arrivé", "messages arrivés") + " pendant ton absence");

    shellCall(shell.trayRefresh);
    layoutMain();
    repaintMain();
    saveLast();

    if (m.Nick.empty() && !nickAsked) {
        nickAsked = true;
        showMain();
        askNick("");
    }
}

void onChat(const std::optional<Chat>& rec) {
    if (!rec) return;
    const Chat c = *rec;
    addChat(c);
    lastSeq = c.Seq;

    bool mine = isMine(c);
    if (mine) unconfirmed.confirm(c, myID());
    bool counts = !mine && !isSystem(c);
    bool seen = focused();
    if (counts && !(seen && c.Room == curRoom)) {
        ++roomUnread[c.Room];
        recountUnread();
        repaintMain();
    }

    std::string label = c.From;
    if (!c.Room.empty()) label += " · " + roomName(c.Room);

    if (counts && !seen) {
        if (shellCall(shell.isVisible)) shellCall(shell.flash);
        if (c.Kind == chatKinds::text) shellCall(shell.balloon, label, shorten(c.Text, 180));
        else if (c.Kind == chatKinds::image) shellCall(shell.balloon, label, std::string("a envoyé une image"));
    }

    saveLast();

    if (c.Kind == chatKinds::help && c.State == helpStates::open && !mine) openHelpAlert(c);
}

void onMessage(const Msg& m) {
    const std::string& t = m.T;
    if (t == kinds::chat) {
        onChat(m.Chat);
    } else if (t == kinds::error) {
        if (auto refused = unconfirmed.refuse()) giveBack({*refused}, m.Text);
        else setNotice(m.Text);
    } else if (t == kinds::rooms) {
        setRooms(m.Rooms);
        layoutMain();
    } else if (t == kinds::users) {
        users = m.Users;
        repaintMain();
    } else if (t == kinds::update) {
        if (!m.Chat) return;  // nothing to update; consistent with an empty "chat"
        updateChat(*m.Chat);
        auto it = helpCards.find(m.Chat->Seq);
        if (it != helpCards.end() && m.Chat->State != helpStates::open) {
            dialogID card = it->second;
            helpCards.erase(it);
            shellCall(shell.closeDialog, card);
        }
    } else if (t == kinds::nickOk) {
        setNick(m.Nick);
        repaintMain();
        shellCall(shell.repaintComposer);
        if (m.Full) {
            resetChat(m.Chats);
            takeLastSeq(m.Chats);
        }
        shellCall(shell.relayoutChat);
    } else if (t == kinds::nickErr) {
        askNick(m.Text);
    } else if (t == kinds::roomOk) {
        switchRoom(m.Room);
        layoutMain();
        showMain();
    } else if (t == kinds::inviteOk) {
        showInvite(m.Code);
    } else if (t == kinds::rcAsk) {
        onAsk(m);
    } else if (t == kinds::rcWait) {
        onRcWait(m);
    } else if (t == kinds::rcStart) {
        onRcStart(m);
    } else if (t == kinds::rcEnd) {
        onRcEnd(m);
    }
}

void doSend() {
    std::string flat = trimSpace(plainLines(shellCall(shell.composerText)));
    if (flat.empty()) return;
    if (!online) {
        setNotice("Pas de connexion : le message est gardé, réessaie dans un instant.");
        return;
    }
    if (askNickIfMissing()) return;
    Msg say;
    say.T = kinds::say;
    say.Room = curRoom;
    say.Text = flat;
    if (!sendMsg(say)) return;  // the text stays for another try
    unconfirmed.sent({curRoom, flat, lastSeq});
    shellCall(shell.clearComposer);
    shellCall(shell.scrollToEnd);
}

void swapDraft(const std::string& to) {
    if (to == curRoom) return;
    drafts[curRoom] = plainLines(shellCall(shell.composerText));
    auto it = drafts.find(to);
    shellCall(shell.setComposer, it == drafts.end() ? std::string() : it->second);
    if (it != drafts.end()) drafts.erase(it);
}

size_t unconfirmedTexts() { return unconfirmed.size(); }

bool composerHoldsText() {
    if (!shellCall(shell.composerText).empty() || unconfirmedTexts() > 0) return true;
    for (const auto& [room, text] : drafts)
        if (!text.empty()) return true;
    return false;
}

void installAppHandlers() {
    handlers.onWelcome = onWelcome;
    handlers.onMessage = onMessage;
    handlers.askInvite = askInvite;
    handlers.rcConnectionLost = rcConnectionLost;
}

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
    unconfirmed.clear();
}

}  // namespace vorlek
