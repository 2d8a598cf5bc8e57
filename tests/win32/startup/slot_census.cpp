/*
 * Lists, by name, the hook slots that are still empty when the program drains its UI queue, and
 * refuses to compile when a slot struct gains a member that no table lists. Each table pairs a
 * "table.field" name with a captureless lambda that tests one std::function member for a target.
 * unsetSlots walks the six tables in a fixed order. installSlotCensus defers that walk to the UI
 * work queue and writes the result to the file an environment variable names. The static_asserts,
 * which compare each struct's size with its table's length, keep the tables and the structs in
 * step.
 */
#include "slot_census.h"

#include <cstdio>
#include <functional>
#include <iterator>

#include "client/chatview.h"
#include "client/config.h"
#include "client/dialogs.h"
#include "client/host.h"
#include "client/mainwin.h"
#include "client/net.h"
#include "client/shell.h"
#include "client/uiqueue.h"
#include "client/viewer.h"
#include "startup.h"

namespace vorlek {

namespace {

// One row of a census table: a printable name and a function that reports whether that slot
// currently holds a target.
struct slot {
    const char* name;
    bool (*set)();
};

// Builds a row from a table label, the expression that reaches the struct, and a member. The name
// comes from literal pasting, so SLOT("shell", shell, flash) is named "shell.flash". The lambda
// captures nothing, so it converts to the bool(*)() of slot::set.
#define SLOT(table, expr, field)                                       \
    {                                                                  \
        table "." #field, [] { return static_cast<bool>(expr.field); } \
    }

// 36 rows, matched against shellFns by the first static_assert below.
const slot shellSlots[] = {
    SLOT("shell", shell, isFocused),        SLOT("shell", shell, isVisible),
    SLOT("shell", shell, raiseMain),        SLOT("shell", shell, repaintMain),
    SLOT("shell", shell, layoutMain),       SLOT("shell", shell, flash),
    SLOT("shell", shell, setTitle),         SLOT("shell", shell, setNotice),
    SLOT("shell", shell, composerText),     SLOT("shell", shell, clearComposer),
    SLOT("shell", shell, repaintComposer),  SLOT("shell", shell, focusComposer),
    SLOT("shell", shell, trayRefresh),      SLOT("shell", shell, balloon),
    SLOT("shell", shell, quitApp),          SLOT("shell", shell, autostartOn),
    SLOT("shell", shell, setAutostart),     SLOT("shell", shell, inputDialog),
    SLOT("shell", shell, choiceCard),       SLOT("shell", shell, threeWayCard),
    SLOT("shell", shell, pickDialog),       SLOT("shell", shell, closeDialog),
    SLOT("shell", shell, showRoomItems),    SLOT("shell", shell, addItem),
    SLOT("shell", shell, updateItem),       SLOT("shell", shell, relayoutChat),
    SLOT("shell", shell, scrollToEnd),      SLOT("shell", shell, copyText),
    SLOT("shell", shell, hostStart),        SLOT("shell", shell, hostStop),
    SLOT("shell", shell, viewerOpen),       SLOT("shell", shell, viewerClose),
    SLOT("shell", shell, setComposer),      SLOT("shell", shell, keepNewestItems),
    SLOT("shell", shell, dialogOrMenuOpen), SLOT("shell", shell, showWaiting),
};
const slot chatSlots[] = {
    SLOT("chatWin", chatWin, clientSize),   SLOT("chatWin", chatWin, measurePass),
    SLOT("chatWin", chatWin, setScrollBar), SLOT("chatWin", chatWin, repaint),
    SLOT("chatWin", chatWin, paintThumb),   SLOT("chatWin", chatWin, forgetLoadingThumbs),
    SLOT("chatWin", chatWin, findImage),
};
const slot mainSlots[] = {
    SLOT("mainHooks", mainHooks, paintSide),  SLOT("mainHooks", mainHooks, paintHeader),
    SLOT("mainHooks", mainHooks, sideAt),     SLOT("mainHooks", mainHooks, sideClick),
    SLOT("mainHooks", mainHooks, sideMenu),   SLOT("mainHooks", mainHooks, sideIsRoom),
    SLOT("mainHooks", mainHooks, pasteImage), SLOT("mainHooks", mainHooks, askHelp),
    SLOT("mainHooks", mainHooks, startSnip),  SLOT("mainHooks", mainHooks, roomMenu),
    SLOT("mainHooks", mainHooks, sideKey),
};
// hooks() is called inside each lambda, so the hooks are read when the census runs, not when the
// table is built.
const slot startSlots[] = {
    SLOT("startHooks", hooks(), uninstall),  SLOT("startHooks", hooks(), ensureInstalled),
    SLOT("startHooks", hooks(), trayAdd),    SLOT("startHooks", hooks(), trayRemove),
    SLOT("startHooks", hooks(), trayMenu),   SLOT("startHooks", hooks(), trayRecreated),
    SLOT("startHooks", hooks(), repairSwap),
};
const slot handlerSlots[] = {
    SLOT("handlers", handlers, gotImage),         SLOT("handlers", handlers, hostAck),
    SLOT("handlers", handlers, viewerFrame),      SLOT("handlers", handlers, hostInput),
    SLOT("handlers", handlers, applyUpdate),      SLOT("handlers", handlers, maybeUpdate),
    SLOT("handlers", handlers, rcBusy),           SLOT("handlers", handlers, viewerNote),
    SLOT("handlers", handlers, onMessage),        SLOT("handlers", handlers, onWelcome),
    SLOT("handlers", handlers, setOnline),        SLOT("handlers", handlers, askInvite),
    SLOT("handlers", handlers, rcConnectionLost),
};
// One table covers three structs: hostShell's 8 rows, viewerShell's 5 and dlgPlatform's 3. Its 16
// rows are therefore checked against the sum of their three sizes.
const slot remoteSlots[] = {
    SLOT("hostShell", hostShell, openBanner),         SLOT("hostShell", hostShell, closeBanner),
    SLOT("hostShell", hostShell, repaintBanner),      SLOT("hostShell", hostShell, openMarker),
    SLOT("hostShell", hostShell, pointMarker),        SLOT("hostShell", hostShell, closeMarker),
    SLOT("hostShell", hostShell, ownWindowAt),        SLOT("hostShell", hostShell, ownWindowFocused),
    SLOT("viewerShell", viewerShell, openWindow),     SLOT("viewerShell", viewerShell, destroyWindow),
    SLOT("viewerShell", viewerShell, invalidate),     SLOT("viewerShell", viewerShell, capture),
    SLOT("viewerShell", viewerShell, releaseCapture), SLOT("dlgPlatform", dlgPlatform, text),
    SLOT("dlgPlatform", dlgPlatform, checked),        SLOT("dlgPlatform", dlgPlatform, destroy),
};

#undef SLOT

// Every slot is a std::function, all of one size: a slot added to a table
// and not listed here breaks the build instead of passing unseen.
constexpr size_t fnSize = sizeof(std::function<void()>);
// Example: with 36 shell rows, shellFns must be exactly 36 std::function objects wide; one member
// more and the sizes differ by one function object.
static_assert(sizeof(shellFns) == std::size(shellSlots) * fnSize, "list every shell slot");
static_assert(sizeof(chatWindowFns) == std::size(chatSlots) * fnSize, "list every transcript slot");
static_assert(sizeof(mainHookSet) == std::size(mainSlots) * fnSize, "list every main window slot");
static_assert(sizeof(startHooks) == std::size(startSlots) * fnSize, "list every start-up hook");
static_assert(sizeof(netHandlers) == std::size(handlerSlots) * fnSize, "list every session handler");
static_assert(sizeof(hostEffects) + sizeof(viewerEffects) + sizeof(dialogPlatform) ==
                  std::size(remoteSlots) * fnSize,
              "list every remote-help and dialog slot");

}  // namespace

// Returns names in table order and, within a table, in row order; an empty result means every slot
// is set.
std::vector<std::string> unsetSlots() {
    std::vector<std::string> out;
    // Generic lambda, so one body takes each array, whatever its length, by reference.
    auto scan = [&](const auto& slots) {
        for (const slot& s : slots)
            if (!s.set()) out.emplace_back(s.name);
    };
    // This order is the order the names appear in the census file.
    scan(shellSlots);
    scan(chatSlots);
    scan(mainSlots);
    scan(startSlots);
    scan(handlerSlots);
    scan(remoteSlots);
    return out;
}

void installSlotCensus() {
    // If the variable is unset or empty, no census is queued at all, so normal runs do nothing
    // here.
    std::string path = envUtf8("VORLEK_TEST_SLOTS");
    if (path.empty()) return;
    // The path is copied into the lambda because it runs on a later drain of the UI queue, after
    // this function has returned.
    ui([path] {
        // The list is written beside the target and then renamed, so a reader polling the target
        // never sees a half-written list.
        std::string tmp = path + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "wb");
        // If the file can't be opened, nothing is written and a reader waiting for the census
        // times out.
        if (!f) return;
        for (const std::string& s : unsetSlots()) std::fprintf(f, "%s\n", s.c_str());
        // The closing "end" line tells a complete list from one cut short. When no slot is unset,
        // it is the only line.
        std::fputs("end\n", f);
        // The rename happens only when the close succeeded, so a write that failed on flush never
        // replaces the target.
        if (std::fclose(f) == 0) std::rename(tmp.c_str(), path.c_str());
    });
}

}  // namespace vorlek
