/*
 * Records each call made through the global shell hooks as a shellEvent, so tests can check what
 * the code under test asked of the user interface. install replaces every hook in shell with a
 * lambda bound to this object, so the fakeShell must outlive any use of shell until uninstall runs
 * or another install replaces the hooks. Queries answer from the plain fields focused, visible,
 * composer and autostart, and setters both update those fields and log. Input dialogs and cards
 * are stored with their callbacks instead of being shown, so a test answers them later by calling
 * done or answer itself. count, all and indexOf read the event log back by name.
 */
#pragma once
// A recording stand-in for the user interface: every shell call becomes an
// event; dialogs are kept with their callbacks so that tests can answer them.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "client/shell.h"

namespace vorlek::testing {

// One logged call: what holds the hook's name, and a and b hold up to two of its arguments as
// text, empty when unused. Defaulted equality lets tests compare whole event vectors.
struct shellEvent {
    std::string what, a, b;
    bool operator==(const shellEvent&) const = default;
};

struct inputReq {
    std::string title, label, initial, yes;
    // The test calls this to answer: true with the typed text for the confirm button, false for
    // cancel.
    std::function<void(bool, const std::string&)> done;
};

// A choice or three-way card as it was requested; id is the value returned to the caller and the
// one closeDialog matches.
struct cardReq {
    dialogID id = 0;
    std::string title, body, yes, no;
    bool urgent = false;
    std::function<void(bool)> done;  // yes or no
    // Set only by closeDialog; the card stays in cards, so its callbacks can still be called
    // afterwards.
    bool closed = false;
    std::string other;  // a three-way card's third button
    // Filled only for three-way cards; choice cards leave other and answer empty.
    std::function<void(cardAnswer)> answer;
};

struct fakeShell {
    bool focused = false;
    bool visible = true;
    bool autostart = false;  // what autostartOn answers; setAutostart changes it
    std::string composer;
    std::string title;
    std::vector<shellEvent> events;
    std::vector<inputReq> inputs;
    std::vector<cardReq> cards;
    // Next card id to hand out; it starts at 1, so 0 is never given to a card.
    dialogID nextID = 1;

    void install() {
        // Appends one event; because it captures this, every hook that captures rec writes into
        // this object's events.
        auto rec = [this](std::string what, std::string a = {}, std::string b = {}) {
            events.push_back({std::move(what), std::move(a), std::move(b)});
        };
        // Resets every hook first, so a hook not set below stays empty instead of keeping a lambda
        // from an earlier installation.
        shell = {};
        shell.isFocused = [this] { return focused; };
        shell.isVisible = [this] { return visible; };
        shell.raiseMain = [rec] { rec("raiseMain"); };
        shell.repaintMain = [rec] { rec("repaintMain"); };
        shell.layoutMain = [rec] { rec("layoutMain"); };
        shell.flash = [rec] { rec("flash"); };
        // The title is stored, for tests that check the last one, and is also logged.
        shell.setTitle = [this, rec](const std::string& t) {
            title = t;
            rec("title", t);
        };
        shell.setNotice = [rec](const std::string& t) { rec("notice", t); };
        shell.composerText = [this] { return composer; };
        shell.clearComposer = [this, rec] {
            composer.clear();
            rec("clearComposer");
        };
        shell.setComposer = [this, rec](const std::string& t) {
            composer = t;
            rec("setComposer", t);
        };
        shell.repaintComposer = [rec] { rec("repaintComposer"); };
        shell.focusComposer = [rec] { rec("focusComposer"); };
        shell.trayRefresh = [rec] { rec("trayRefresh"); };
        shell.balloon = [rec](const std::string& t, const std::string& x) { rec("balloon", t, x); };
        shell.quitApp = [rec] { rec("quitApp"); };
        shell.autostartOn = [this] { return autostart; };
        shell.setAutostart = [this, rec](bool on) {
            autostart = on;
            rec("setAutostart", on ? "on" : "off");
        };
        // Only queues the request and logs its title; nothing is answered until a test calls done.
        shell.inputDialog = [this, rec](const std::string& t, const std::string& l, const std::string& i,
                                        const std::string& y, std::function<void(bool, const std::string&)> d) {
            inputs.push_back({t, l, i, y, std::move(d)});
            rec("inputDialog", t);
        };
        shell.choiceCard = [this, rec](const std::string& t, const std::string& body, const std::string& y,
                                       const std::string& n, bool urgent, std::function<void(bool)> d) {
            // Positional initialisation of cardReq: done is d, closed is false, and other and
            // answer stay empty.
            cards.push_back({nextID, t, body, y, n, urgent, std::move(d), false, {}, {}});
            rec("choiceCard", t);
            // Returns the id just stored and then advances; e.g. the first card gets 1 and nextID
            // becomes 2.
            return nextID++;
        };
        shell.threeWayCard = [this, rec](const std::string& t, const std::string& body, const std::string& y,
                                         const std::string& o, const std::string& n, bool urgent,
                                         std::function<void(cardAnswer)> d) {
            // The three-way card also gets a yes/no callback that forwards to d, so a test can
            // answer it through done or through answer alike.
            auto yesNo = [d](bool ok) { d(ok ? cardAnswer::yes : cardAnswer::no); };
            cards.push_back({nextID, t, body, y, n, urgent, yesNo, false, o, d});
            rec("threeWayCard", t);
            return nextID++;
        };
        // Marks every card with that id as closed without calling its callbacks; an unknown id is
        // only logged.
        shell.closeDialog = [this, rec](dialogID id) {
            for (auto& c : cards)
                if (c.id == id) c.closed = true;
            rec("closeDialog", std::to_string(id));
        };
        shell.showRoomItems = [rec] { rec("showRoomItems"); };
        // Chats are logged by their Seq number; updates also log the State.
        shell.addItem = [rec](const Chat& c) { rec("addItem", std::to_string(c.Seq)); };
        shell.updateItem = [rec](const Chat& c) { rec("updateItem", std::to_string(c.Seq), c.State); };
        shell.relayoutChat = [rec] { rec("relayoutChat"); };
        shell.scrollToEnd = [rec] { rec("scrollToEnd"); };
        shell.showWaiting = [rec] { rec("showWaiting"); };
        shell.copyText = [rec](const std::string& t) { rec("copyText", t); };
        shell.hostStart = [rec](const std::string& s, const std::string& p) { rec("hostStart", s, p); };
        shell.hostStop = [rec] { rec("hostStop"); };
        shell.viewerOpen = [rec](const std::string& s, const std::string& p) { rec("viewerOpen", s, p); };
        shell.viewerClose = [rec] { rec("viewerClose"); };
    }

    // Empties every hook; the installed lambdas hold this, so this should run before the fakeShell
    // is destroyed if shell is used afterwards.
    void uninstall() { shell = {}; }

    // Number of logged events with that name, in any position.
    size_t count(const std::string& what) const {
        return static_cast<size_t>(
            std::count_if(events.begin(), events.end(), [&](const shellEvent& e) { return e.what == what; }));
    }
    std::vector<shellEvent> all(const std::string& what) const {
        std::vector<shellEvent> out;
        for (const auto& e : events)
            if (e.what == what) out.push_back(e);
        return out;
    }
    // Index of the first event named what, or -1; for checking call order.
    int indexOf(const std::string& what) const {
        // Scans from the front, so an event logged several times reports its earliest position.
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].what == what) return static_cast<int>(i);
        return -1;
    }
    // Counts cards that closeDialog has not marked; answering a card through its callback does not
    // close it here.
    size_t openCards() const {
        return static_cast<size_t>(
            std::count_if(cards.begin(), cards.end(), [](const cardReq& c) { return !c.closed; }));
    }
};

}  // namespace vorlek::testing
