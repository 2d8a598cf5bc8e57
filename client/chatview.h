#pragma once
// The transcript: the current room's records laid out as entries (day
// separators, names, bubbles, images, help cards), scrolled, painted onto a
// Canvas and hit-tested. UI thread only. Lengths are device pixels; every
// constant passes through dp() on its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/canvas.h"
#include "client/chatview_days.h"
#include "client/chatview_measure.h"
#include "proto/records.h"

namespace vorlek {

// How an entry is laid out, taken from its record's kind once.
enum class entryKind : uint8_t { unknown, bubble, help, system };

struct chatItem {
    Chat c;
    int top = 0;      // content coordinates, before scrolling
    int h = 0;        // from top to the next entry's top
    std::string day;  // separator above the entry; empty for none
    bool showName = false;
    bool mine = false;
    int bx = 0, bw = 0, bh = 0;                  // bubble or card; bx in client coordinates
    int by = 0;                                  // relative to top
    int tw = 0, th = 0;                          // measured text (system line: its wrapping width)
    int ix = 0, iy = 0, iw = 0, ih = 0;          // image box; iy relative to top
    int btnX = 0, btnY = 0, btnW = 0, btnH = 0;  // help-card button; btnY relative to top
    std::string btnLabel;                        // empty: no button
    std::string stateLine;                       // empty: none
    measureMemo memo;                            // the entry's last measured text
    // The sender as a small number and the kind, taken once from the record
    // so that layouts compare numbers; from -1: not yet taken.
    int from = -1;
    entryKind kind = entryKind::unknown;
    // An item of the outbox, not yet a record of the server (its c has no
    // seq and carries the item's key); late once it waited 10 s. Waiting
    // entries always come after the room's records.
    bool waiting = false;
    bool late = false;
};

extern std::vector<chatItem> items;
extern int contentH;
extern int scrollY;

// What the transcript needs from its window. client/win32 installs the real
// functions; tests install a recording canvas. An unset function means there
// is no window (nothing is laid out) or nothing to do.
struct chatWindowFns {
    // The client size; false while the window does not exist.
    std::function<bool(int& w, int& h)> clientSize;
    // Runs one layout pass with a canvas to measure on (one device context
    // for the whole pass, released on every way out).
    std::function<void(const std::function<void(Canvas&)>& pass)> measurePass;
    // Scroll bar range 0..range, page and position, redrawn.
    std::function<void(int range, int page, int pos)> setScrollBar;
    std::function<void()> repaint;  // whole client area, no erase
    // The image cache's thumbnail painter and its reset of loads in flight;
    // without them an image box is painted as an empty placeholder.
    std::function<void(Canvas& cv, const chatItem& it, int y)> paintThumb;
    std::function<void()> forgetLoadingThumbs;
    // The cached file of an image, "" while it is not downloaded.
    std::function<std::string(const std::string& img)> findImage;
};
extern chatWindowFns chatWin;

// Rebuilds items for curRoom from allChats, lays out, scrolls to the end.
void showRoomItems();
// c was just appended to allChats: shows it when it belongs to curRoom,
// following it when the view was at the end or the record is the user's own.
void addItem(const Chat& c);
// The history was cut: only the newest n entries stay, the view on the same
// messages.
void keepNewestItems(size_t n);
// The entry with c's seq (the newest such) takes c; the view does not move.
void updateItem(const Chat& c);
// The waiting entries after the records are those of the outbox now; a
// reader at the end stays there.
void showWaiting();
// Recomputes every entry's geometry and contentH, then re-clamps the scroll.
// Nothing happens while the window is missing or narrower than 50 pixels.
void relayoutChat();
// The measured sizes are forgotten (the nickname changed, or the width: the
// next layout measures everything again).
void dropMeasures();

bool atBottom();
// Clamps to [0, contentH - H], stores, updates the scroll bar, repaints.
void setScroll(int y);
void scrollToEnd();
// The window was resized: a reader at the end stays at the end.
void chatResized();

// Installs showRoomItems, addItem, updateItem, relayoutChat (which also
// forgets measures: the app calls it after a nickname change), scrollToEnd,
// keepNewestItems and showWaiting into shell.
void installChatHooks();
// Back to the start state (tests).
void resetChatView();

// The image box of a picture of w x h: at most dp(340) x dp(230), never enlarged.
textSize thumbSize(int64_t w, int64_t h);
// A help card's body and state line.
std::string helpBody(const Chat& c);
std::string helpState(const Chat& c);

// Lays out entries for a client width W (>= 50) and returns contentH.
// Text sizes come from each entry's memo, else from cv.measure; me is this
// device's id; days gives the separators of this pass.
int layoutItems(std::vector<chatItem>& list, int W, Canvas& cv, dayLabeler& days, const std::string& me);

// Painting: the whole client area of W x H from the stored geometry, only
// the entries in the visible band.
void paintChat(Canvas& cv, int W, int H);
// One entry whose top is at y on screen.
void paintItem(Canvas& cv, const chatItem& it, int y, int W);
// "09:05" of Unix time t in the local time zone.
std::string clockText(int64_t t);

// Hit testing at a point in client coordinates.
struct chatHit {
    int index = -1;  // entry under the point, -1 for none
    bool button = false;
    bool image = false;
};
chatHit chatHitAt(int x, int y);
// The pointer becomes a hand over help-card buttons and images.
bool chatWantsHand(int x, int y);
// Left button released: a help-card button sends its request; an image
// answers its identifier for the window to open; otherwise "".
std::string chatClick(int x, int y);
// The left button went down at a point: remembers the button or image there.
void chatPress(int x, int y);
// ... and came up: chatClick when it is on the same button or image of the
// same record as the press, else nothing ("" as well).
std::string chatRelease(int x, int y);

// The context menu at height y: nothing for no entry or an entry without
// text; otherwise the text to copy and the link to offer ("" for none).
struct chatMenuPlan {
    std::string text;
    std::string link;
};
std::optional<chatMenuPlan> chatMenuAt(int y);
// The first http or https link in text, trailing ".,;:!?)»" removed.
std::string firstLink(std::string_view text);

// Scrolling arithmetic of the window: the wheel (dp(60) per notch of 120),
// and the scroll bar codes 0-5 (nullopt for the others).
int wheelTarget(int scroll, int delta);
std::optional<int> scrollBarTarget(int code, int scroll, int H, int trackPos);

}  // namespace vorlek
