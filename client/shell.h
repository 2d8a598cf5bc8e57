#pragma once
// What the conversation logic asks of the user interface and of the units
// that are not portable logic. client/win32/ installs the real functions at
// start-up; tests install recorders. Every call is made on the UI thread.
// An unset function does nothing (a query answers false, empty, or 0).
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "proto/records.h"

namespace vorlek {

// An open dialog, as handed out by choiceCard; 0 means none.
using dialogID = uint64_t;
// The answer of a card with three buttons; closing it answers no.
enum class cardAnswer { no, yes, other };

struct shellFns {
    // Main window.
    std::function<bool()> isFocused;    // visible and the foreground window
    std::function<bool()> isVisible;    // shown (possibly not in front)
    std::function<void()> raiseMain;    // restore or show, bring to front, focus the composer
    std::function<void()> repaintMain;  // invalidate the whole client area, no erase
    std::function<void()> layoutMain;
    std::function<void()> flash;                             // caption and taskbar button inverted once
    std::function<void(const std::string& text)> setTitle;   // ignored while there is no window
    std::function<void(const std::string& text)> setNotice;  // status strip, 7 s

    // Composer.
    std::function<std::string()> composerText;
    std::function<void()> clearComposer;
    std::function<void(const std::string& text)> setComposer;  // "\n" line breaks; caret at the end
    std::function<void()> repaintComposer;                     // its placeholder follows the nickname
    std::function<void()> focusComposer;

    // Notification area.
    std::function<void()> trayRefresh;
    std::function<void(const std::string& title, const std::string& text)> balloon;

    // The process and its place in Windows: the orderly exit, and the
    // current user's autostart (the Run value).
    std::function<void()> quitApp;
    std::function<bool()> autostartOn;
    std::function<void(bool on)> setAutostart;

    // Dialogs (non-modal). inputDialog drops the request, without calling
    // back, while another input dialog is open. The callbacks run later on the
    // UI thread, at most once; closeDialog withdraws a card without calling back.
    std::function<void(const std::string& title, const std::string& label, const std::string& initial,
                       const std::string& yes, std::function<void(bool ok, const std::string& text)> done)>
        inputDialog;
    std::function<dialogID(const std::string& title, const std::string& body, const std::string& yes,
                           const std::string& no, bool urgent, std::function<void(bool ok)> done)>
        choiceCard;
    // A card with a third button ("other") between yes and no.
    std::function<dialogID(const std::string& title, const std::string& body, const std::string& yes,
                           const std::string& other, const std::string& no, bool urgent,
                           std::function<void(cardAnswer answer)> done)>
        threeWayCard;
    // Asks for a selection of people (and a name when withName); called back
    // only on confirmation, with the trimmed name and the ticked ids in order.
    std::function<void(const std::string& title, const std::string& label, bool withName,
                       const std::vector<User>& people, const std::string& yes,
                       std::function<void(const std::string& name, const std::vector<std::string>& ids)> done)>
        pickDialog;
    std::function<void(dialogID)> closeDialog;
    std::function<bool()> dialogOrMenuOpen;  // a dialog, card or pop-up menu is open

    // Transcript. The history (allChats) is already updated when these run.
    std::function<void()> showRoomItems;            // rebuild for curRoom, lay out, scroll to the end
    std::function<void(const Chat& c)> addItem;     // c was just appended; shows it when in curRoom
    std::function<void(const Chat& c)> updateItem;  // the entry with c's seq was replaced
    std::function<void()> relayoutChat;
    std::function<void()> scrollToEnd;
    // The history was cut: the transcript keeps its newest n entries.
    std::function<void(size_t n)> keepNewestItems;
    // The waiting items changed (client/waiting.h): the current room's are
    // shown again after its records.
    std::function<void()> showWaiting;

    std::function<void(const std::string& text)> copyText;  // clipboard

    // Remote help (host and viewer units).
    std::function<void(const std::string& sess, const std::string& peer)> hostStart;
    std::function<void()> hostStop;
    std::function<void(const std::string& sess, const std::string& peer)> viewerOpen;
    std::function<void()> viewerClose;
};
extern shellFns shell;

// Calls f when it is set; otherwise answers R's empty value.
template <class R, class... P, class... A>
R shellCall(const std::function<R(P...)>& f, A&&... args) {
    if (!f) return R();
    return f(std::forward<A>(args)...);
}

}  // namespace vorlek
