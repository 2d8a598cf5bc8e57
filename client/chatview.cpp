#include "client/chatview.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "client/app.h"
#include "client/config.h"
#include "client/gfx.h"
#include "client/shell.h"
#include "client/waiting.h"
#include "proto/catalog.h"

namespace vorlek {

std::vector<chatItem> items;
int contentH = 0;
int scrollY = 0;
chatWindowFns chatWin;

namespace {

dayLabeler days;
int measuredW = -1;  // the width the kept measures were taken at
int shownH = 0;      // the height the offset was last clamped for
// Sender ids of the shown room by number; rebuilt with the room's entries.
std::unordered_map<std::string, int> senders;

int senderKey(const std::string& id) {
    auto [it, added] = senders.try_emplace(id, static_cast<int>(senders.size()));
    return it->second;
}

void takeSenderAndKind(chatItem& it) {
    it.from = senderKey(it.c.FromID);
    if (it.c.Kind == chatKinds::help) it.kind = entryKind::help;
    else if (it.c.Kind == chatKinds::system) it.kind = entryKind::system;
    else it.kind = entryKind::bubble;
}

bool windowSize(int& w, int& h) {
    w = h = 0;
    return chatWin.clientSize && chatWin.clientSize(w, h);
}

int viewH() {
    int w, h;
    return windowSize(w, h) ? h : 0;
}

std::string myID() {
    std::lock_guard lk(cfgMu);
    return cfg.ID;
}

chatItem makeItem(const Chat& c) {
    chatItem it;
    it.c = c;
    return it;
}

// Where the waiting entries begin (the end when there are none).
std::vector<chatItem>::iterator waitingStart() {
    return std::find_if(items.begin(), items.end(), [](const chatItem& it) { return it.waiting; });
}

void appendWaiting() {
    for (const waitingEntry& e : waitingIn(curRoom)) {
        chatItem it = makeItem(e.c);
        it.waiting = true;
        it.late = e.late;
        items.push_back(std::move(it));
    }
}

// Every field a layout sets, back to an entry's start state; the record, its
// kept measure, sender and kind stay.
void clearGeometry(chatItem& it) {
    it.top = it.h = 0;
    it.day.clear();
    it.showName = it.mine = false;
    it.bx = it.bw = it.bh = it.by = 0;
    it.tw = it.th = 0;
    it.ix = it.iy = it.iw = it.ih = 0;
    it.btnX = it.btnY = it.btnW = it.btnH = 0;
    it.btnLabel.clear();
    it.stateLine.clear();
}

// A help card; iy is the day band above it.
int layoutHelp(chatItem& it, int iy, int W, int pad, Canvas& cv) {
    it.showName = false;
    it.bw = std::min(dp(460), W - 2 * pad);
    it.bx = it.mine ? W - pad - it.bw : pad;
    it.by = iy + dp(4);
    textSize body = measured(cv, helpBody(it.c), fontID::body, it.bw - dp(28), it.memo);
    it.tw = body.w;
    it.th = body.h;
    it.stateLine = helpState(it.c);
    int hc = dp(12) + dp(22) + it.th;
    if (!it.stateLine.empty()) hc += dp(22);
    if (it.c.State == helpStates::open) {
        it.btnLabel = it.mine ? "Annuler ma demande" : "Je l'aide";
        it.btnW = dp(150);
        it.btnH = dp(32);
        it.btnX = it.bx + dp(14);
        it.btnY = it.by + hc + dp(6);
        hc += dp(44);
    }
    it.bh = hc + dp(12);
    return it.by + it.bh + dp(8);
}

// A centred line of small text across the transcript.
int layoutSystem(chatItem& it, int iy, int W, int pad, Canvas& cv) {
    it.tw = W - 2 * pad - dp(40);
    it.th = measured(cv, it.c.Text, fontID::small, it.tw, it.memo).h;
    it.by = iy + dp(4);
    return iy + it.th + dp(12);
}

// A text and/or image bubble, with the name line decided from prev.
int layoutBubble(chatItem& it, const chatItem* prev, int iy, int W, int pad, int maxB, Canvas& cv) {
    const Chat& c = it.c;
    if (!it.mine) {
        it.showName = !prev || prev->from != it.from || prev->kind != entryKind::bubble || !it.day.empty() ||
                      c.Time - prev->c.Time > 300;
    }
    if (it.showName) iy += dp(20);
    else if (prev && prev->from == it.from) iy -= dp(4);

    textSize t = measured(cv, c.Text, fontID::body, maxB - dp(24), it.memo);
    it.tw = t.w;
    it.th = t.h;
    int contentW = it.tw, contentHt = it.th, imgOff = 0;
    // A picture still waiting has no image id yet, only its size.
    if (!c.Img.empty() || (it.waiting && c.Kind == chatKinds::image)) {
        textSize box = thumbSize(c.ImgW, c.ImgH);
        it.iw = box.w;
        it.ih = box.h;
        contentW = std::max(it.tw, it.iw);
        imgOff = it.th > 0 ? it.th + dp(6) : 0;
        contentHt = imgOff + it.ih;
    }
    it.bw = contentW + dp(24);
    it.bh = contentHt + dp(16);
    it.bx = it.mine ? W - pad - it.bw : pad;
    it.by = iy;
    it.ix = it.bx + dp(12);
    it.iy = it.by + dp(8) + imgOff;
    return it.by + it.bh + dp(10);
}

}  // namespace

textSize thumbSize(int64_t w, int64_t h) {
    const int64_t mw = dp(340), mh = dp(230);
    if (w <= 0 || h <= 0) return {static_cast<int>(mw), static_cast<int>(mh)};
    int64_t tw = w, th = h;
    if (tw > mw) {
        th = th * mw / tw;
        tw = mw;
    }
    if (th > mh) {
        tw = tw * mh / th;
        th = mh;
    }
    return {static_cast<int>(std::max<int64_t>(tw, 1)), static_cast<int>(std::max<int64_t>(th, 1))};
}

std::string helpBody(const Chat& c) { return c.Text.empty() ? "Pas de précision." : c.Text; }

std::string helpState(const Chat& c) {
    if (c.State == helpStates::active) return c.Helper + " aide en ce moment.";
    if (c.State == helpStates::asking) return c.Helper + " propose son aide, en attente de l'accord…";
    if (c.State == helpStates::closed)
        return c.Helper.empty() ? "Demande fermée." : "Terminé, aidé par " + c.Helper + ".";
    return "";
}

int layoutItems(std::vector<chatItem>& list, int W, Canvas& cv, dayLabeler& dayNames, const std::string& me) {
    const int maxB = std::min(dp(520), (3 * W) / 4);
    const int pad = dp(16);
    int y = dp(14);
    const chatItem* prev = nullptr;
    const std::string* prevLabel = nullptr;  // the last separator shown
    std::string prevDay;
    const int meKey = senderKey(me);
    for (chatItem& it : list) {
        // An entry whose record changed kind keeps nothing of its old shape.
        clearGeometry(it);
        it.top = y;
        if (it.from < 0) takeSenderAndKind(it);
        it.mine = it.from == meKey;
        // Labels, not dates, are compared: the same weekday, day and month a
        // year apart reads the same and gets no separator. A time the local
        // calendar cannot place has no label and gets no (blank) band.
        const std::string& label = dayNames.label(it.c.Time);
        int iy = 0;
        if (!label.empty() && &label != prevLabel && label != prevDay) {
            it.day = label;
            prevDay = label;
            prevLabel = &label;
            iy = dp(30);
        }

        int height;
        if (it.kind == entryKind::help) height = layoutHelp(it, iy, W, pad, cv);
        else if (it.kind == entryKind::system) height = layoutSystem(it, iy, W, pad, cv);
        else height = layoutBubble(it, prev, iy, W, pad, maxB, cv);
        it.h = height;
        y += height;
        prev = &it;
    }
    return y + dp(8);
}

void relayoutChat() {
    int W, H;
    if (!windowSize(W, H) || W < 50 || !chatWin.measurePass) return;
    if (W != measuredW) {
        dropMeasures();
        measuredW = W;
    }
    std::string me = myID();
    chatWin.measurePass([&](Canvas& cv) {
        days.setNow(static_cast<int64_t>(std::time(nullptr)));
        contentH = layoutItems(items, W, cv, days, me);
    });
    setScroll(scrollY);
}

void dropMeasures() {
    for (chatItem& it : items) it.memo = {};
}

void showRoomItems() {
    items.clear();
    senders.clear();
    for (const Chat& c : allChats)
        if (c.Room == curRoom) items.push_back(makeItem(c));
    appendWaiting();
    // A fresh look at the calendar, should the time zone have changed.
    days.clear();
    if (chatWin.forgetLoadingThumbs) chatWin.forgetLoadingThumbs();
    relayoutChat();
    scrollToEnd();
}

void keepNewestItems(size_t n) {
    const size_t records = static_cast<size_t>(waitingStart() - items.begin());
    if (records <= n) return;
    const size_t cut = records - n;
    // The reader keeps the message at the top of the view where it is (the
    // new first entry gains a day band and a name line above it).
    const size_t top =
        static_cast<size_t>(std::partition_point(items.begin(), items.end(),
                                                 [](const chatItem& e) { return e.top + e.h <= scrollY; }) -
                            items.begin());
    const int offset = top < items.size() ? items[top].top - scrollY : 0;
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(cut));
    relayoutChat();
    setScroll(top >= cut && top - cut < items.size() ? items[top - cut].top - offset : 0);
}

void addItem(const Chat& c) {
    if (c.Room != curRoom) return;
    // Decided before anything moves: the new entry makes the content taller.
    bool follow = atBottom() || c.FromID == myID();
    items.insert(waitingStart(), makeItem(c));
    relayoutChat();
    if (follow) scrollToEnd();
}

void showWaiting() {
    bool follow = atBottom();
    items.erase(waitingStart(), items.end());
    appendWaiting();
    relayoutChat();
    if (follow) scrollToEnd();
}

void updateItem(const Chat& c) {
    auto it = std::find_if(items.rbegin(), items.rend(),
                           [&](const chatItem& x) { return !x.waiting && x.c.Seq == c.Seq; });
    if (it == items.rend()) return;
    it->c = c;
    it->memo = {};
    it->from = -1;
    relayoutChat();
}

bool atBottom() { return scrollY + viewH() >= contentH - dp(40); }

void setScroll(int y) {
    int H = viewH();
    shownH = H;
    y = std::min(y, contentH - H);
    y = std::max(y, 0);
    scrollY = y;
    if (chatWin.setScrollBar) chatWin.setScrollBar(contentH, H, scrollY);
    if (chatWin.repaint) chatWin.repaint();
}

void scrollToEnd() { setScroll(contentH - viewH()); }

void chatResized() {
    // Judged with the height the reader was looking at: asked with the new
    // one, a window made shorter by more than the tolerance would leave the
    // end even though the reader was there.
    bool end = scrollY + shownH >= contentH - dp(40);
    relayoutChat();
    if (end) scrollToEnd();
}

void installChatHooks() {
    shell.showRoomItems = showRoomItems;
    shell.addItem = addItem;
    shell.updateItem = updateItem;
    shell.relayoutChat = [] {
        dropMeasures();
        relayoutChat();
    };
    shell.scrollToEnd = scrollToEnd;
    shell.keepNewestItems = keepNewestItems;
    shell.showWaiting = showWaiting;
}

void resetChatView() {
    items.clear();
    contentH = 0;
    scrollY = 0;
    shownH = 0;
    days.clear();
    senders.clear();
    measuredW = -1;
}

}  // namespace vorlek
