// Transcript layout: day separators, name lines, bubbles, images, help cards,
// scaling, scrolling, the app's flows, and measures kept between layouts.
#include <limits>
#include <sstream>

#include "client/rooms.h"

#include "tests/unit/chatview/chat_fixture.h"

namespace vorlek::testing {
namespace {

// Every geometry field of an entry, for comparing two layouts.
std::string geom(const chatItem& it) {
    std::ostringstream o;
    o << it.top << ' ' << it.h << " '" << it.day << "' " << it.showName << it.mine << ' ' << it.bx << ' ' << it.bw
      << ' ' << it.bh << ' ' << it.by << ' ' << it.tw << ' ' << it.th << ' ' << it.ix << ' ' << it.iy << ' '
      << it.iw << ' ' << it.ih << ' ' << it.btnX << ' ' << it.btnY << ' ' << it.btnW << ' ' << it.btnH << " '"
      << it.btnLabel << "' '" << it.stateLine << "'";
    return o.str();
}

std::vector<std::string> geoms(const std::vector<chatItem>& list) {
    std::vector<std::string> out;
    for (const chatItem& it : list) out.push_back(geom(it));
    return out;
}

chatItem entry(const Chat& c) {
    chatItem it;
    it.c = c;
    return it;
}

// A layout of the same records in new entries, nothing kept from before.
std::vector<std::string> fullLayout(const std::vector<chatItem>& kept, int W, int* contentOut = nullptr,
                                    int* measuresOut = nullptr) {
    std::vector<chatItem> list;
    for (const chatItem& it : kept) list.push_back(entry(it.c));
    test::RecordingCanvas fresh;
    dayLabeler d;
    d.setNow(static_cast<int64_t>(std::time(nullptr)));
    int content = layoutItems(list, W, fresh, d, meID);
    if (contentOut) *contentOut = content;
    if (measuresOut) *measuresOut = fresh.measureCalls;
    return geoms(list);
}

std::vector<chatItem> entries(const std::vector<Chat>& chats) {
    std::vector<chatItem> list;
    for (const Chat& c : chats) list.push_back(entry(c));
    return list;
}

Chat withImg(Chat c, int64_t w, int64_t h) {
    c.Img = "img" + std::to_string(c.Seq);
    c.ImgW = w;
    c.ImgH = h;
    return c;
}

Chat help(Chat c, std::string state, std::string helper = "") {
    c.State = std::move(state);
    c.Helper = std::move(helper);
    return c;
}

TEST(DayLabel, LocalCalendarDays) {
    dayLabeler d;
    d.setNow(localAt(2025, 3, 5, 12));
    struct Case {
        int64_t t;
        const char* want;
    };
    const Case cases[] = {
        {localAt(2025, 3, 5, 0, 0, 0), "Aujourd'hui"},
        {localAt(2025, 3, 5, 23, 59, 59), "Aujourd'hui"},
        {localAt(2025, 3, 4, 23, 59, 59), "Hier"},
        {localAt(2025, 3, 4, 0, 0, 0), "Hier"},
        {localAt(2025, 3, 3, 23, 59, 59), "lundi 3 mars"},
        {localAt(2024, 3, 3), "dimanche 3 mars"},
        {localAt(2025, 8, 15), "vendredi 15 août"},
        {localAt(2026, 3, 4), "mercredi 4 mars"},  // yesterday's date, another year
        {localAt(2025, 2, 1), "samedi 1 février"},
    };
    for (const Case& c : cases) EXPECT_EQ(d.label(c.t), c.want) << c.t;

    // Across a new year; remembered days are re-labelled with the new "now".
    d.setNow(localAt(2026, 1, 1, 9));
    EXPECT_EQ(d.label(localAt(2025, 12, 31, 22)), "Hier");
    EXPECT_EQ(d.label(localAt(2025, 12, 30, 8)), "mardi 30 décembre");
    d.setNow(localAt(2025, 3, 6, 9));
    EXPECT_EQ(d.label(localAt(2025, 3, 4, 23, 59, 59)), "mardi 4 mars");
    EXPECT_EQ(d.label(localAt(2025, 3, 5, 0, 0, 0)), "Hier");

    EXPECT_EQ(dayLabel(static_cast<int64_t>(std::time(nullptr))), "Aujourd'hui");
}

#ifndef _WIN32
// The labels worked out directly from the C library for one instant: the
// reference for the remembering labeler.
std::string directLabel(int64_t t, int64_t now) {
    static const char* const jours[] = {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};
    static const char* const mois[] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                       "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
    std::tm a{}, n{};
    std::time_t ta = static_cast<std::time_t>(t), tn = static_cast<std::time_t>(now);
    localtime_r(&ta, &a);
    localtime_r(&tn, &n);
    if (a.tm_year == n.tm_year && a.tm_yday == n.tm_yday) return "Aujourd'hui";
    std::tm y{};  // the calendar date before today's, whatever the zone does
    y.tm_year = n.tm_year;
    y.tm_mon = n.tm_mon;
    y.tm_mday = n.tm_mday - 1;
    timegm(&y);
    if (a.tm_year == y.tm_year && a.tm_mon == y.tm_mon && a.tm_mday == y.tm_mday) return "Hier";
    return std::string(jours[a.tm_wday]) + " " + std::to_string(a.tm_mday) + " " + mois[a.tm_mon];
}

struct zoneGuard {
    std::string saved;
    bool had;
    explicit zoneGuard(const char* tz) : had(std::getenv("TZ") != nullptr) {
        if (had) saved = std::getenv("TZ");
        setenv("TZ", tz, 1);
        tzset();
    }
    ~zoneGuard() {
        if (had) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};
#endif

// Days around clock changes, in zones whose change skips or repeats
// midnight, by half an hour, or an ordinary one: the labeler, which
// remembers days across passes, agrees with the C library instant by instant.
TEST(DayLabel, ClockChangesInManyZones) {
#ifdef _WIN32
    GTEST_SKIP() << "zones are set with TZ on the native build";
#else
    struct Zone {
        const char* tz;
        int y, m, d;  // a day with a clock change (UTC date)
    };
    const Zone zones[] = {
        {"Europe/Paris", 2025, 3, 30},       {"Europe/Paris", 2025, 10, 26},
        {"America/Sao_Paulo", 2018, 11, 4},  {"America/Sao_Paulo", 2019, 2, 17},
        {"America/Havana", 2025, 3, 9},      {"America/Havana", 2025, 11, 2},
        {"America/Santiago", 2025, 4, 6},    {"America/Santiago", 2025, 9, 7},
        {"Asia/Tehran", 2022, 3, 22},        {"Asia/Tehran", 2022, 9, 22},
        {"Australia/Lord_Howe", 2025, 4, 6}, {"Australia/Lord_Howe", 2025, 10, 5},
        {"Pacific/Chatham", 2025, 4, 6},     {"America/St_Johns", 2025, 11, 2},
    };
    for (const Zone& z : zones) {
        SCOPED_TRACE(std::string(z.tz) + " " + std::to_string(z.y) + "-" + std::to_string(z.m) + "-" +
                     std::to_string(z.d));
        zoneGuard g(z.tz);
        std::tm probe{};
        std::time_t july = 1751328000;  // 2025-07-01 00:00 UTC
        localtime_r(&july, &probe);
        ASSERT_TRUE(std::string(z.tz) == "Europe/Paris" ? probe.tm_gmtoff == 7200 : probe.tm_gmtoff != 0)
            << "the zone is not installed (tzdata)";
        std::tm day{};
        day.tm_year = z.y - 1900;
        day.tm_mon = z.m - 1;
        day.tm_mday = z.d;
        const int64_t base = static_cast<int64_t>(timegm(&day));
        // Every quarter hour from three days before to two days after, and
        // the seconds either side: local midnights fall on that grid here.
        std::vector<int64_t> times;
        for (int64_t s = base - 3 * 86400; s <= base + 2 * 86400; s += 900)
            for (int64_t t : {s - 1, s, s + 1}) times.push_back(t);
        dayLabeler labels;
        int wrong = 0;
        for (int64_t now = base - 86400; now <= base + 2 * 86400 && wrong < 5; now += 5 * 3600 + 1800) {
            labels.setNow(now);
            for (bool down : {false, true})
                for (size_t i = 0; i < times.size() && wrong < 5; ++i) {
                    int64_t t = down ? times[times.size() - 1 - i] : times[i];
                    std::string want = directLabel(t, now);
                    if (labels.label(t) != want) {
                        ++wrong;
                        ADD_FAILURE() << "t=" << t << " now=" << now << ": '" << labels.label(t) << "', want '"
                                      << want << "'";
                    }
                }
        }
    }
#endif
}

TEST(ThumbSize, Boxes) {
    struct Case {
        int dpiValue;
        int64_t w, h;
        textSize want;
    };
    const Case cases[] = {
        {96, 1000, 500, {340, 170}}, {96, 200, 800, {57, 230}},    {96, 100, 50, {100, 50}},
        {96, 0, 0, {340, 230}},      {96, -5, 10, {340, 230}},     {96, 341, 1, {340, 1}},
        {96, 1, 100000, {1, 230}},   {120, 1000, 500, {425, 212}}, {120, 0, 0, {425, 287}},
    };
    for (const Case& c : cases) {
        dpi = c.dpiValue;
        textSize got = thumbSize(c.w, c.h);
        EXPECT_EQ(got.w, c.want.w) << c.w << "x" << c.h << " at " << c.dpiValue;
        EXPECT_EQ(got.h, c.want.h) << c.w << "x" << c.h << " at " << c.dpiValue;
    }
    dpi = 96;
}

TEST(HelpTexts, BodyAndState) {
    struct Case {
        const char* text;
        const char* state;
        const char* helper;
        const char* body;
        const char* line;
    };
    const Case cases[] = {
        {"", "open", "", "Pas de précision.", ""},
        {"L'imprimante", "open", "Léa", "L'imprimante", ""},
        {"", "asking", "Léa", "Pas de précision.", "Léa propose son aide, en attente de l'accord…"},
        {"", "active", "Léa", "Pas de précision.", "Léa aide en ce moment."},
        {"", "closed", "Léa", "Pas de précision.", "Terminé, aidé par Léa."},
        {"", "closed", "", "Pas de précision.", "Demande fermée."},
        {"", "weird", "Léa", "Pas de précision.", ""},
    };
    for (const Case& c : cases) {
        Chat h = help(chat(1, "help", "x", "X", "", c.text), c.state, c.helper);
        EXPECT_EQ(helpBody(h), c.body);
        EXPECT_EQ(helpState(h), c.line) << c.state << "/" << c.helper;
    }
}

TEST_F(ChatTest, DaySeparatorsCompareLabels) {
    auto list = entries({
        at(1, localAt(2025, 3, 3, 23, 59, 30), "text", "mamie", "a"),
        at(2, localAt(2025, 3, 4, 0, 0, 10), "text", "mamie", "b"),  // 40 s later, after midnight
        at(3, localAt(2025, 3, 4, 0, 1, 0), "text", "mamie", "c"),
        at(4, localAt(2014, 3, 3, 10), "text", "mamie", "d"),
        at(5, localAt(2025, 3, 3, 10), "text", "mamie", "e"),  // same label eleven years on
    });
    dayLabeler d;
    d.setNow(localAt(2025, 3, 5, 12));
    layoutItems(list, W, cv, d, meID);
    std::vector<std::string> got;
    for (const chatItem& it : list) got.push_back(it.day);
    EXPECT_EQ(got, (std::vector<std::string>{"lundi 3 mars", "Hier", "", "lundi 3 mars", ""}));
    // No separator, yet the long pause brings the name back.
    EXPECT_TRUE(list[4].showName);
    EXPECT_FALSE(list[2].showName);
}

// A time the local calendar cannot place (far past what the platform
// converts) has no label: no blank band, and the days around it are told
// apart as usual.
TEST_F(ChatTest, UnplaceableTimeGetsNoBand) {
    const int64_t never = std::numeric_limits<int64_t>::max();
    auto list = entries({
        at(1, never, "text", "mamie", "a"),
        at(2, localAt(2025, 3, 4, 10), "text", "mamie", "b"),
        at(3, never, "text", "mamie", "c"),
        at(4, localAt(2025, 3, 4, 10, 1), "text", "mamie", "d"),
        at(5, localAt(2025, 3, 5, 9), "system", "", "e"),
    });
    dayLabeler d;
    d.setNow(localAt(2025, 3, 5, 12));
    ASSERT_EQ(d.label(never), "");
    layoutItems(list, W, cv, d, meID);
    std::vector<std::string> got;
    for (const chatItem& it : list) got.push_back(it.day);
    EXPECT_EQ(got, (std::vector<std::string>{"", "Hier", "", "", "Aujourd'hui"}));
    EXPECT_EQ(list[0].by, 20) << "the name line only, no 30 band above it";
    EXPECT_EQ(list[4].by, 34);
}

TEST_F(ChatTest, GeometryTable) {
    const int64_t t0 = localAt(2025, 3, 3, 10);
    const int64_t t5 = localAt(2025, 3, 4, 9);
    std::string longText;
    for (int i = 0; i < 25; ++i) longText += i ? " mot" : "mot";  // 99 characters: 59 + 39 at 60 a line
    auto list = entries({
        at(0, t0, "text", "mamie", "Bonjour"),
        at(1, t0 + 300, "text", "mamie", "Ça va ?"),  // 300 s: no name, pulled up
        at(2, t0 + 601, "text", "mamie", "Oui"),      // 301 s: name again
        at(3, t0 + 700, "text", meID, "Salut"),
        at(4, t0 + 5000, "text", meID, "Re"),  // own run: pulled up even after a long pause
        at(5, t5, "text", meID, "Demain"),     // and across a day separator
        at(6, t5 + 10, "system", "", "Mamie a rejoint le groupe"),
        at(7, t5 + 20, "text", "mamie", "Coucou"),
        withImg(at(8, t5 + 30, "image", "mamie"), 1000, 500),
        withImg(at(9, t5 + 40, "image", "mamie", "Regarde"), 100, 50),
        help(at(10, t5 + 50, "help", "tonton"), "open"),
        help(at(11, t5 + 60, "help", meID, "Mon imprimante"), "open"),
        help(at(12, t5 + 70, "help", "tonton"), "closed"),
        at(13, t5 + 80, "text", "tonton", "Merci"),
        at(14, t5 + 90, "text", "mamie", longText),
    });
    dayLabeler d;
    d.setNow(localAt(2025, 3, 5, 12));
    int content = layoutItems(list, W, cv, d, meID);

    struct Row {
        bool day, name;
        int bx, by, bw, bh, h;
    };
    const Row rows[] = {
        {true, true, 16, 50, 73, 34, 94},      {false, false, 16, -4, 73, 34, 40},
        {false, true, 16, 20, 45, 34, 64},     {false, false, 525, 0, 59, 34, 44},
        {false, false, 546, -4, 38, 34, 40},   {true, false, 518, 26, 66, 34, 70},
        {false, false, 0, 4, 0, 0, 30},        {false, true, 16, 20, 66, 34, 64},
        {false, false, 16, -4, 364, 186, 192}, {false, false, 16, -4, 124, 90, 96},
        {false, false, 16, 4, 460, 108, 120},  {false, false, 124, 4, 460, 108, 120},
        {false, false, 16, 4, 460, 86, 98},    {false, true, 16, 20, 59, 34, 64},
        {false, true, 16, 20, 437, 52, 82},
    };
    int top = 14;
    for (size_t i = 0; i < list.size(); ++i) {
        const chatItem& it = list[i];
        const Row& r = rows[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(it.top, top);
        EXPECT_EQ(!it.day.empty(), r.day);
        EXPECT_EQ(it.showName, r.name);
        if (it.c.Kind != "system") {
            EXPECT_EQ(it.bx, r.bx);
            EXPECT_EQ(it.bw, r.bw);
            EXPECT_EQ(it.bh, r.bh);
        }
        EXPECT_EQ(it.by, r.by);
        EXPECT_EQ(it.h, r.h);
        top += it.h;
    }
    EXPECT_EQ(content, top + 8);

    // The system line wraps 40 narrower than the padded width.
    EXPECT_EQ(list[6].tw, 528);
    EXPECT_EQ(list[6].th, 18);
    // Image only: 12 in, 8 down; with text: 6 below it.
    EXPECT_EQ(std::make_tuple(list[8].ix, list[8].iy, list[8].iw, list[8].ih), std::make_tuple(28, 4, 340, 170));
    EXPECT_EQ(std::make_tuple(list[9].ix, list[9].iy, list[9].iw, list[9].ih), std::make_tuple(28, 28, 100, 50));
    // Help cards: the button's label follows who asked; a closed request has none.
    EXPECT_EQ(list[10].btnLabel, "Je l'aide");
    EXPECT_EQ(std::make_tuple(list[10].btnX, list[10].btnY, list[10].btnW, list[10].btnH),
              std::make_tuple(30, 62, 150, 32));
    EXPECT_EQ(list[11].btnLabel, "Annuler ma demande");
    EXPECT_EQ(list[11].btnX, 138);
    EXPECT_EQ(list[12].btnLabel, "");
    EXPECT_EQ(list[12].stateLine, "Demande fermée.");
    EXPECT_EQ(std::make_tuple(list[14].tw, list[14].th), std::make_tuple(413, 36));
    EXPECT_TRUE(list[3].mine);
    EXPECT_FALSE(list[2].mine);
}

TEST_F(ChatTest, ScalesAt120Dpi) {
    dpi = 120;
    auto list = entries({at(1, localAt(2025, 3, 3, 10), "text", "mamie", "Bonjour"),
                         help(at(2, localAt(2025, 3, 3, 11), "help", "tonton"), "active", "Léa")});
    dayLabeler d;
    d.setNow(localAt(2025, 3, 5, 12));
    int content = layoutItems(list, W, cv, d, meID);
    const chatItem& b = list[0];
    EXPECT_EQ(b.top, 17);      // 14
    EXPECT_EQ(b.by, 37 + 25);  // 30 + 20
    EXPECT_EQ(b.bx, 20);
    EXPECT_EQ(b.bw, 49 + 30);
    EXPECT_EQ(b.bh, 18 + 20);
    EXPECT_EQ(b.h, 62 + 38 + 12);
    const chatItem& c = list[1];
    EXPECT_EQ(c.bw, 560);  // min(575, 600 - 2 * 20)
    EXPECT_EQ(c.by, 5);
    // 15 + 27 + text + 27 (state line), then 15 of bottom padding.
    EXPECT_EQ(c.bh, 15 + 27 + 18 + 27 + 15);
    EXPECT_EQ(content, 17 + b.h + c.h + 10);
}

TEST_F(ChatTest, ShowsTheCurrentRoomAndFollowsTheAppFlows) {
    std::vector<Chat> hist = {chat(1, "text", "mamie", "Mamie", "", "a"),
                              chat(2, "text", "mamie", "Mamie", "g", "b"),
                              chat(3, "text", "tonton", "Tonton", "", "c")};
    onWelcome(welcome(hist));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].c.Seq, 3);

    onMessage(chatMsg(chat(4, "text", "mamie", "Mamie", "", "d")));
    onMessage(chatMsg(chat(5, "text", "mamie", "Mamie", "g", "e")));  // another room
    EXPECT_EQ(allChats.size(), 5u);                                   // appended once, by the app
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items.back().c.Seq, 4);
    EXPECT_EQ(contentH, items.back().top + items.back().h + 8);

    switchRoom("g");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].c.Seq, 2);
    EXPECT_EQ(items[1].c.Seq, 5);

    // An update replaces the record and re-lays it out.
    Chat h = help(chat(6, "help", "mamie", "Mamie", "g"), "open");
    onMessage(chatMsg(h));
    EXPECT_EQ(items.back().btnLabel, "Je l'aide");
    int before = scrollY;
    Msg up;
    up.T = "update";
    up.Chat = help(h, "active", "Tonton");
    onMessage(up);
    EXPECT_EQ(items.back().btnLabel, "");
    EXPECT_EQ(items.back().stateLine, "Tonton aide en ce moment.");
    EXPECT_EQ(allChats.back().State, "active");
    EXPECT_EQ(scrollY, before);
}

// Waiting entries stay after the room's records: a record that arrives
// goes before them, and an echo takes its item's place.
TEST_F(ChatTest, WaitingEntriesFollowTheRecordsUntilTheirEcho) {
    Msg w = welcome({chat(1, "text", "mamie", "Mamie", "", "a")});
    w.CKeys = true;
    onWelcome(w);
    for (const char* t : {"un", "deux"}) {
        fs.composer = t;
        doSend();
    }
    auto shown = [] {
        std::vector<std::string> out;
        for (const chatItem& it : items) out.push_back((it.waiting ? "~" : "") + it.c.Text);
        return out;
    };
    EXPECT_EQ(shown(), (std::vector<std::string>{"a", "~un", "~deux"}));
    EXPECT_EQ(scrollY, contentH - H > 0 ? contentH - H : 0);
    onMessage(chatMsg(chat(2, "text", "mamie", "Mamie", "", "b")));
    auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    Chat echo = chat(3, "text", meID, "Moi", "", "un");
    echo.CKey = out[0].CKey;
    onMessage(chatMsg(echo));
    EXPECT_EQ(shown(), (std::vector<std::string>{"a", "b", "un", "~deux"}));
    // The history is cut with the records counted alone.
    keepNewestItems(1);
    EXPECT_EQ(shown(), (std::vector<std::string>{"un", "~deux"}));
    // Another room shows only its own waiting entries.
    switchRoom("g");
    EXPECT_TRUE(items.empty());
    switchRoom("");
    EXPECT_EQ(shown().back(), "~deux");
}

// The entries go with their records when the history is cut: a reader
// who stays in one room does not collect entries without end, and the view
// stays on the same messages.
TEST_F(ChatTest, EntriesAreCutWithTheHistory) {
    std::vector<Chat> hist;
    for (int i = 1; i <= static_cast<int>(historyMax); ++i)
        hist.push_back(chat(i, "text", "mamie", "Mamie", i % 3 ? "" : "g", "message " + std::to_string(i)));
    show(hist);
    setScroll(scrollY - 2000);  // reading older messages
    const int looked = chatHitAt(10, 0).index;
    ASSERT_GE(looked, 0);
    const int64_t lookedSeq = items[static_cast<size_t>(looked)].c.Seq;
    const int offset = items[static_cast<size_t>(looked)].top - scrollY;

    onMessage(chatMsg(chat(6001, "text", "tonton", "Tonton", "", "un de plus")));
    ASSERT_EQ(allChats.size(), historyKeep);
    std::vector<int64_t> want, got;
    for (const Chat& c : allChats)
        if (c.Room.empty()) want.push_back(c.Seq);
    for (const chatItem& it : items) got.push_back(it.c.Seq);
    EXPECT_EQ(got, want);
    const int now = chatHitAt(10, 0).index;
    ASSERT_GE(now, 0);
    EXPECT_EQ(items[static_cast<size_t>(now)].c.Seq, lookedSeq);
    EXPECT_EQ(items[static_cast<size_t>(now)].top - scrollY, offset);

    // A cut while another room is shown keeps that room's entries too.
    rooms["g"] = room("g", "group", {meID, "tonton"}, "Cuisine");
    switchRoom("g");
    for (int i = 0; i < 1001; ++i)
        onMessage(chatMsg(chat(7000 + i, "text", "tonton", "Tonton", i % 2 ? "g" : "", "x")));
    want.clear();
    got.clear();
    for (const Chat& c : allChats)
        if (c.Room == "g") want.push_back(c.Seq);
    for (const chatItem& it : items) got.push_back(it.c.Seq);
    EXPECT_EQ(got, want);
}

TEST_F(ChatTest, StickToBottom) {
    std::vector<Chat> hist;
    for (int i = 1; i <= 40; ++i)
        hist.push_back(chat(i, "text", "mamie", "Mamie", "", "message " + std::to_string(i)));
    show(hist);
    ASSERT_GT(contentH, 2 * H);
    const int end0 = contentH - H;
    EXPECT_EQ(scrollY, end0);
    EXPECT_EQ(bar.range, contentH);
    EXPECT_EQ(bar.page, H);
    EXPECT_EQ(bar.pos, end0);

    struct Case {
        const char* name;
        int up;  // how far above the end the reader is
        const char* from;
        bool follows;
    };
    const Case cases[] = {
        {"at the end", 0, "mamie", true},
        {"within 40", 40, "mamie", true},
        {"41 above: left where it is", 41, "mamie", false},
        {"far above, own message", 500, meID, true},
    };
    int seq = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scrollToEnd();
        setScroll(scrollY - c.up);
        int was = scrollY;
        onMessage(chatMsg(chat(++seq, "text", c.from, "X", "", "nouveau")));
        if (c.follows) EXPECT_EQ(scrollY, contentH - H);
        else EXPECT_EQ(scrollY, was);
    }
}

TEST_F(ChatTest, SetScrollClamps) {
    struct Case {
        int content, want, got;
    };
    const Case cases[] = {{1000, -5, 0}, {1000, 800, 600}, {1000, 350, 350}, {200, 50, 0}, {200, -1, 0}};
    for (const Case& c : cases) {
        contentH = c.content;
        setScroll(c.want);
        EXPECT_EQ(scrollY, c.got) << c.content << " " << c.want;
        EXPECT_EQ(bar.pos, c.got);
        EXPECT_EQ(bar.range, c.content);
    }
    contentH = 1000;
    scrollY = 560;
    EXPECT_TRUE(atBottom());  // 560 + 400 >= 1000 - 40
    scrollY = 559;
    EXPECT_FALSE(atBottom());
}

TEST_F(ChatTest, NoLayoutWithoutAUsableWindow) {
    show({chat(1, "text", "mamie", "Mamie", "", "a")});
    const std::string before = geom(items[0]);
    const int content = contentH;
    items.push_back(entry(chat(2, "text", "mamie", "Mamie", "", "b")));
    for (int width : {49, 0}) {
        W = width;
        relayoutChat();
        EXPECT_EQ(geom(items[0]), before);
        EXPECT_EQ(contentH, content);
    }
    W = 600;
    window = false;
    relayoutChat();
    EXPECT_EQ(contentH, content);
    window = true;
    W = 50;
    relayoutChat();
    EXPECT_NE(contentH, content);
}

TEST_F(ChatTest, ResizeKeepsTheEndInView) {
    std::vector<Chat> hist;
    for (int i = 1; i <= 60; ++i) hist.push_back(chat(i, "text", "mamie", "Mamie", "", std::string(i * 3, 'x')));
    show(hist);
    W = 300;  // narrower: taller content
    chatResized();
    EXPECT_EQ(scrollY, contentH - H);
    H = 300;  // 100 shorter: the reader was at the end of the taller view
    chatResized();
    EXPECT_EQ(scrollY, contentH - H);
    H = 400;
    chatResized();
    EXPECT_EQ(scrollY, contentH - H);

    setScroll(200);
    W = 900;
    chatResized();
    EXPECT_EQ(scrollY, 200);  // a reader above the end keeps the offset
    setScroll(contentH);
    setScroll(scrollY - 100);
    W = 2000;  // wider: the content shrinks below the old offset
    H = 3000;
    chatResized();
    EXPECT_EQ(scrollY, std::max(0, contentH - H));
}

// A room of varied records: repeated texts, images, system lines, cards.
std::vector<Chat> variedRoom(int n) {
    static const char* words[] = {"bonjour", "la",    "maison", "ce",    "soir",
                                  "on",      "mange", "chez",   "Mamie", "demain"};
    std::vector<Chat> out;
    const int64_t t0 = localAt(2025, 1, 10, 8);
    for (int i = 0; i < n; ++i) {
        std::string text;
        for (int w = 0; w < (i * 7) % 23 + 1; ++w) {
            if (w) text += ' ';
            text += words[(i + w * 3) % 10];
        }
        const char* from = i % 5 == 0 ? meID : (i % 3 ? "mamie" : "tonton");
        Chat c = at(i + 1, t0 + i * 977, "text", from, i % 11 == 0 ? "bonjour la maison" : text);
        if (i % 13 == 0) c = withImg(at(i + 1, c.Time, "image", from, i % 2 ? "" : text), 640 + i, 480);
        if (i % 17 == 0) c = at(i + 1, c.Time, "system", "", text);
        if (i % 19 == 0) c = help(at(i + 1, c.Time, "help", from, text), i % 2 ? "open" : "closed", "Léa");
        out.push_back(c);
    }
    return out;
}

TEST_F(ChatTest, KeptMeasuresGiveTheFullLayout) {
    std::vector<Chat> room = variedRoom(320);
    std::vector<Chat> first(room.begin(), room.begin() + 300);
    show(first);
    EXPECT_EQ(geoms(items), fullLayout(items, W));

    // Each arrival measures only itself (an image without text not even that).
    for (size_t i = 300; i < room.size(); ++i) {
        SCOPED_TRACE(i);
        int before = cv.measureCalls;
        onMessage(chatMsg(room[i]));
        EXPECT_LE(cv.measureCalls - before, 1);
        int content = 0;
        EXPECT_EQ(geoms(items), fullLayout(items, W, &content));
        EXPECT_EQ(contentH, content);
    }

    // A replaced record is measured again.
    Chat changed = items[5].c;
    changed.Text = "un tout autre texte, bien plus long que le précédent, qui passe sur deux lignes au moins";
    updateChat(changed);
    EXPECT_EQ(geoms(items), fullLayout(items, W));

    // A record whose kind changes keeps nothing of its old shape.
    const size_t card = 19, image = 13;
    ASSERT_EQ(items[card].c.Kind, "help");
    ASSERT_FALSE(items[image].c.Img.empty());
    for (auto [i, kind] : {std::pair{card, "text"}, std::pair{image, "system"}, std::pair{card, "help"}}) {
        SCOPED_TRACE(kind);
        Chat c = items[i].c;
        c.Kind = kind;
        c.State = "open";
        updateChat(c);
        EXPECT_EQ(geoms(items), fullLayout(items, W));
    }

    // A new width measures everything again.
    int fresh = 0;
    W = 420;
    std::vector<std::string> want = fullLayout(items, W, nullptr, &fresh);
    int before = cv.measureCalls;
    chatResized();
    EXPECT_EQ(cv.measureCalls - before, fresh);
    EXPECT_EQ(geoms(items), want);

    // So does a nickname change (the app relays out through shell).
    before = cv.measureCalls;
    Msg nick;
    nick.T = "nick_ok";
    nick.Nick = "Moi2";
    onMessage(nick);
    EXPECT_EQ(cv.measureCalls - before, fresh);
    EXPECT_EQ(geoms(items), want);

    // A layout with nothing changed measures nothing.
    before = cv.measureCalls;
    relayoutChat();
    EXPECT_EQ(cv.measureCalls, before);
}

}  // namespace
}  // namespace vorlek::testing
