// Painting the transcript from the geometry the layout stored; nothing here
// measures or moves an entry.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "client/chatview.h"
#include "client/gfx.h"
#include "proto/catalog.h"

namespace vorlek {

namespace {

// The help card is a bordered rounded box holding a one-line title, the wrapped help body at the
// height the layout measured, an optional state line and an optional button.
void paintHelp(Canvas& cv, const chatItem& it, int y) {
    const int top = y + it.by;
    const int x = it.bx + dp(14), w = it.bw - dp(28);
    cv.roundRectLine(it.bx, top, it.bw, it.bh, dp(12), colHelp, colHelpBd);
    std::string title = it.mine ? "Tu as demandé de l'aide" : it.c.From + " a besoin d'aide";
    cv.text(title, x, top + dp(10), w, dp(22), fontID::bold, colAccentD, textFlags::leftEllipsis);
    cv.text(helpBody(it.c), x, top + dp(32), w, it.th, fontID::body, colInk, textFlags::wrap);
    // The state line starts dp(34) + th below the card's top, two below where the body's box ends.
    if (!it.stateLine.empty())
        cv.text(it.stateLine, x, top + dp(34) + it.th, w, dp(20), fontID::small, colDim, textFlags::leftEllipsis);
    if (!it.btnLabel.empty()) {
        // btnY is relative to the entry, as in the hit test, so only y is added; btnX is already a
        // window x.
        cv.roundRect(it.btnX, y + it.btnY, it.btnW, it.btnH, dp(8), colAccent);
        cv.text(it.btnLabel, it.btnX, y + it.btnY, it.btnW, it.btnH, fontID::btn, colWhite,
                textFlags::centredBoth);
    }
}

// A small clock (a ring and two hands) whose box is d wide at (x, y), on
// the transcript's paper.
void paintClock(Canvas& cv, int x, int y, int d) {
    const int line = std::max(1, dp(1)), cx = x + d / 2, cy = y + d / 2;
    cv.circle(x, y, d, colDim);
    cv.circle(x + line, y + line, d - 2 * line, colPaper);
    cv.fillRect(cx, y + 2 * line + line, line, cy - y - 2 * line, colDim);
    cv.fillRect(cx, cy, d / 2 - 2 * line - line, line, colDim);
}

// Not yet on the server: the bubble's text dimmed, a clock where the time
// goes, and after 10 s "pas encore arrivé" beside it.
void paintWaitingMarks(Canvas& cv, const chatItem& it, int top) {
    const int d = dp(12);
    // The clock sits dp(6) left of the bubble, centred on its height; the late note is
    // right-aligned in a 140-wide box ending dp(6) left of the clock.
    const int clockX = it.bx - dp(6) - d;
    paintClock(cv, clockX, top + (it.bh - d) / 2, d);
    if (it.late)
        cv.text("pas encore arrivé", clockX - dp(6) - dp(140), top, dp(140), it.bh, fontID::small, colDim,
                textFlags::right);
}

void paintBubble(Canvas& cv, const chatItem& it, int y) {
    const int top = y + it.by;
    if (it.showName)
        cv.text(it.c.From, it.bx + dp(4), top - dp(20), dp(300), dp(19), fontID::bold, nickColor(it.c.FromID),
                textFlags::left);
    cv.roundRect(it.bx, top, it.bw, it.bh, dp(12), it.mine ? colMine : colWhite);
    if (it.th > 0)
        cv.text(it.c.Text, it.bx + dp(12), top + dp(8), it.tw + dp(2), it.th, fontID::body,
                it.waiting ? colDim : colInk, textFlags::wrap);
    // A message not yet on the server shows a plain box where its image goes and the waiting marks
    // instead of the time; nothing after this runs for it.
    if (it.waiting) {
        if (it.iw > 0) cv.fillRect(it.ix, y + it.iy, it.iw, it.ih, colBtn);
        paintWaitingMarks(cv, it, top);
        return;
    }
    if (!it.c.Img.empty()) {
        // Thumbnails come from the optional paintThumb hook; without it the image area stays a
        // plain box.
        if (chatWin.paintThumb) chatWin.paintThumb(cv, it, y);
        else cv.fillRect(it.ix, y + it.iy, it.iw, it.ih, colBtn);
    }
    std::string at = clockText(it.c.Time);
    // The time goes outside the bubble: right-aligned left of one's own, left-aligned right of
    // others'.
    if (it.mine) cv.text(at, it.bx - dp(46), top, dp(40), it.bh, fontID::small, colDim, textFlags::right);
    else cv.text(at, it.bx + it.bw + dp(6), top, dp(40), it.bh, fontID::small, colDim, textFlags::left);
}

}  // namespace

std::string clockText(int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
#ifdef _WIN32
    // A failed conversion to local time gives "" rather than a wrong time.
    if (localtime_s(&tm, &tt) != 0) return "";
#else
    if (!localtime_r(&tt, &tm)) return "";
#endif
    char buf[8];
    // Hours and minutes have at most two digits each, so "HH:MM" and its terminator fit in buf.
    std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return buf;
}

void paintItem(Canvas& cv, const chatItem& it, int y, int W) {
    if (!it.day.empty()) cv.text(it.day, 0, y + dp(2), W, dp(22), fontID::small, colDim, textFlags::centredBoth);
    if (it.c.Kind == chatKinds::help) {
        paintHelp(cv, it, y);
    } else if (it.c.Kind == chatKinds::system) {
        // System lines have no bubble: small dim text centred between margins of dp(36).
        cv.text(it.c.Text, dp(36), y + it.by, W - dp(72), it.th, fontID::small, colDim, textFlags::wrapCentred);
    } else {
        paintBubble(cv, it, y);
    }
}

void paintChat(Canvas& cv, int W, int H) {
    cv.fillRect(0, 0, W, H, colPaper);
    if (items.empty()) {
        cv.text("Le salon de la maison est encore vide. Dis bonjour !", 0, H / 2 - dp(12), W, dp(24), fontID::body,
                colDim, textFlags::centred);
        return;
    }
    // Entries are in content order: find the first one whose band reaches
    // the window instead of walking the whole room.
    auto first = std::partition_point(items.begin(), items.end(),
                                      [](const chatItem& it) { return it.top + it.h - scrollY < 0; });
    // Painting stops at the first entry whose top is below the window. With scrollY 500, an entry
    // at top 450 and h 60 passes the search (450 + 60 − 500 = 10) and is painted at y −50, partly
    // visible.
    for (auto it = first; it != items.end() && it->top - scrollY <= H; ++it)
        paintItem(cv, *it, it->top - scrollY, W);
}

}  // namespace vorlek
