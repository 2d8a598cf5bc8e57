#pragma once
// The main window's portable part: its geometry, its painting onto a Canvas,
// hit testing, the composer's key decisions, and the status strip with its
// notices. client/win32/mainwin_win.cpp creates the windows and routes the
// messages here. UI thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/canvas.h"
#include "stream/clock.h"
#include "stream/error.h"

namespace vorlek {

struct uiRect {
    int x = 0, y = 0, w = 0, h = 0;
    // Left and top edges inside, right and bottom edges outside.
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    bool operator==(const uiRect&) const = default;
};

// What window placement needs to know of the screen.
struct screenInfo {
    int w = 0, h = 0;  // primary screen
    uiRect work;       // work area (screen without the taskbar)
};

// The main window's first place: 860 x 620 centred on the primary screen,
// made smaller and moved as needed to fit inside the work area.
uiRect firstPlacement(const screenInfo& scr);

// Button ids of the main window.
namespace btnIDs {
constexpr int snip = 1;    // "Capture d'écran"
constexpr int help = 2;    // "Besoin d'aide"
constexpr int send = 3;    // "Envoyer"
constexpr int nick = 4;    // the nickname area at the foot of the sidebar
constexpr int manage = 5;  // "Gérer" in the header of a group
}  // namespace btnIDs

struct uiBtn {
    int id = 0;
    uiRect r;
    std::string label;
    bool operator==(const uiBtn&) const = default;
};

// Where everything goes for a client area of W x H pixels.
struct mainGeom {
    int W = 0, H = 0;
    int sw = 0, ch = 0, hh = 0, st = 0;  // sidebar width, composer area, header, status strip
    uiRect chat;                         // the transcript child window
    uiRect edit;                         // the composer edit field
    std::vector<uiBtn> buttons;          // in hit-test order
};

// Pure arithmetic: st is topStrip(); group says the current room is a group.
mainGeom layoutMain(int W, int H, int st, bool group);

// What the window shows besides its geometry.
struct mainView {
    std::string strip;  // the notice, else the offline reason (shown when st > 0)
    std::string nick;   // the user's nickname, "" for none
    int hoverID = 0;
};
void paintMain(Canvas& c, const mainGeom& g, const mainView& v);
// One paint of the window's client area of W x H in the current state; the
// buttons hit-tested from now on are the ones this pass painted.
void paintMainWindow(Canvas& c, int W, int H);

// Id of the first button containing the point, 0 for none.
int buttonAt(const std::vector<uiBtn>& buttons, int x, int y);

// The composer's cue text for a nickname.
std::string placeholder(const std::string& nick);

// Window state (UI thread).
extern std::vector<uiBtn> buttons;  // the buttons of the last paint
extern int hoverID;                 // button under the mouse, 0 for none
extern int hoverSide;               // sidebar row under the mouse, -1 for none
extern bool tracking;               // a mouse-leave notification is pending
extern std::string offlineErr;
extern std::string notice;
extern uint64_t noticeID;

// dp(30) while offline or while a notice is shown, else 0.
int topStrip();
// The current state as the painting sees it.
mainView currentView();
// The current room is a group (its header gets the manage button).
bool curRoomIsGroup();

// The connection ended (on false) with err: records the French reason, and
// whether an invitation code is needed; then the tray, layout and repaint.
void setOnline(bool on, const Error& err);
// Shows text in the strip for 7 s; a newer notice replaces it and gets its
// own 7 s.
void setNotice(const std::string& text);
// How setNotice waits: runs f on another thread after d. Tests replace it.
extern std::function<void(Clock::duration d, std::function<void()> f)> noticeTimer;

// Mouse: true when the hover changed and the window must be repainted.
bool hoverAt(int x, int y);
// A click at (x, y): the strip while an invitation is needed, a sidebar
// row, or a button by id.
void clickAt(int x, int y);
// Left button pressed at (x, y): remembers what is under it.
void pressAt(int x, int y);
// Left button released at (x, y): clickAt only when the press was on the
// same strip, row or button (a release whose press went elsewhere, such as
// a double-click on the caption, does nothing).
void releaseAt(int x, int y);
// Mouse left the window: true when something was hovered. Forgets a press.
bool mouseLeft();

// What the composer does with a message before its own procedure sees it.
enum class composerAction { pass, send, swallow, selectAll, forwardWheel, paste };
composerAction composerKey(unsigned msg, uint64_t key, bool shiftDown);

// A virtual key is down when the sign bit of its state is set.
inline bool keyStateDown(int16_t state) { return state < 0; }

// Seams for the parts of the window that later units fill: unset, the
// sidebar and header are painted in their background colour, no sidebar row
// exists, and the buttons without a unit yet do nothing.
struct mainHookSet {
    std::function<void(Canvas& c, int sw, int H)> paintSide;
    std::function<void(Canvas& c, int x, int y, int w)> paintHeader;
    std::function<int(int x, int y)> sideAt;  // row index, -1 outside the rows
    std::function<void(int row)> sideClick;
    std::function<void(int row)> sideMenu;  // right button on a room row
    std::function<bool(int row)> sideIsRoom;
    std::function<std::string(int row)> sideKey;  // what the row stands for, "" outside the rows
    std::function<bool()> pasteImage;             // true: the paste was handled (a picture, or files)
    std::function<void()> askHelp;
    std::function<void()> startSnip;
    std::function<void(std::string roomID)> roomMenu;
};
extern mainHookSet mainHooks;

}  // namespace vorlek
