#pragma once
// The conversation fixture plus a transcript window made of a recording
// canvas: a client size, one measuring pass, a scroll bar and repaints that
// are counted.
#include <ctime>

#include "client/chatview.h"
#include "client/gfx.h"
#include "tests/support/recording_canvas.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {

// Unix time of a local date and time (the zone the tests run in).
inline int64_t localAt(int year, int mon, int day, int hour = 12, int min = 0, int sec = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

struct scrollBar {
    int range = -1, page = -1, pos = -1;
};

class ChatTest : public AppTest {
protected:
    test::RecordingCanvas cv;
    int W = 600, H = 400;
    bool window = true;
    scrollBar bar;
    int repaints = 0;

    void SetUp() override {
        AppTest::SetUp();
        dpi = 96;
        resetChatView();
        chatWin = {};
        chatWin.clientSize = [this](int& w, int& h) {
            w = W;
            h = H;
            return window;
        };
        chatWin.measurePass = [this](const std::function<void(Canvas&)>& pass) { pass(cv); };
        chatWin.setScrollBar = [this](int range, int page, int pos) { bar = {range, page, pos}; };
        chatWin.repaint = [this] { ++repaints; };
        installChatHooks();
    }
    void TearDown() override {
        chatWin = {};
        resetChatView();
        dpi = 96;
        AppTest::TearDown();
    }

    // Shows a room made of these records, laid out and scrolled to the end.
    void show(const std::vector<Chat>& chats, const std::string& room = "") {
        allChats = chats;
        curRoom = room;
        showRoomItems();
    }
};

// A record with a given local time.
inline Chat at(int64_t seq, int64_t time, std::string kind, std::string fromID, std::string text = "") {
    Chat c = chat(seq, std::move(kind), fromID, fromID == meID ? "Moi" : fromID, "", std::move(text));
    c.Time = time;
    return c;
}

}  // namespace vorlek::testing
