// Conversation state: welcome, live chats, unread counting, notifications,
// help alerts, persisting what was seen, sending text, routing.
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "client/uiqueue.h"

#include "client/waiting.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

using Counts = std::map<std::string, int64_t>;

// Copies roomUnread into an ordered std::map, so table rows compare by key and failures print in a
// stable order.
Counts counts() { return Counts(roomUnread.begin(), roomUnread.end()); }

// Worked row "counts only after last", with last 2: seq 3 (tonton, d) gives d:1. Seq 4 is mine and
// seq 5 is system, so both are skipped. Seq 6 (image, g) gives g:1, and seq 7 (help, common room)
// gives "":1. The seeded zz:9 vanishes because a positive last rebuilds the table, while last 0
// leaves the seeded counts untouched.
TEST_F(AppTest, WelcomeUnreadTable) {
    // History: foreign messages in three rooms, one of mine, one system line.
    std::vector<Chat> hist = {
        chat(1, "text", "mamie", "Mamie", ""),    chat(2, "text", "mamie", "Mamie", "g"),
        chat(3, "text", "tonton", "Tonton", "d"), chat(4, "text", meID, "Moi", ""),
        chat(5, "system", "", "", "g"),           chat(6, "image", "mamie", "Mamie", "g"),
        chat(7, "help", "tonton", "Tonton", ""),
    };
    struct Case {
        const char* name;
        int64_t last;
        bool focused;
        Counts before;
        Counts want;
    };
    // The focused row loses the common room "" count, which the test treats as the room shown
    // after a welcome.
    const Case cases[] = {
        {"first run keeps counts as they were", 0, false, {{"g", 4}}, {{"g", 4}}},
        {"first run from nothing stays empty", 0, false, {}, {}},
        {"counts only after last, not mine, not system", 2, false, {{"zz", 9}}, {{"", 1}, {"d", 1}, {"g", 1}}},
        {"all seen", 7, false, {{"g", 3}}, {}},
        {"focused window drops the current room", 2, true, {}, {{"d", 1}, {"g", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before seeding, so each row sees only its own previous counts, never
        // those left by the previous row's welcome.
        resetAppState();
        roomUnread.insert(c.before.begin(), c.before.end());
        setCfgLast(c.last);
        fs.focused = c.focused;
        onWelcome(welcome(hist));
        EXPECT_EQ(counts(), c.want);
        if (c.last > 0) {  // rebuilt counts are summed at once
            int64_t sum = 0;
            for (auto& [k, v] : c.want) sum += v;
            EXPECT_EQ(unread, sum);
        }
        // lastSeq ends at the highest history seq, 7, whatever last or focus is.
        EXPECT_EQ(lastSeq, 7);
    }
}

TEST_F(AppTest, WelcomeAppliesStateInOrder) {
    // lastSeq 42 and a stale chat show that the welcome overwrites them rather than merging.
    lastSeq = 42;
    allChats = {chat(40, "text", "mamie", "Mamie", "")};
    onWelcome(welcome({}, 0, "Nouveau"));
    EXPECT_TRUE(online);
    EXPECT_EQ(users.size(), 3u);
    EXPECT_EQ(cfgNick(), "Nouveau");
    EXPECT_TRUE(allChats.empty());  // replaced, not merged
    EXPECT_EQ(lastSeq, 0);          // an empty history: a server that starts again
    EXPECT_EQ(rooms.size(), 2u);
    // With no room chosen, the title names the common room.
    EXPECT_EQ(fs.title, "Vorlek — Salon commun");
    EXPECT_LT(fs.indexOf("showRoomItems"), fs.indexOf("title"));  // history before rooms
    // A non-empty nick in the welcome opens no nickname dialog.
    EXPECT_EQ(fs.count("inputDialog"), 0u);

    // An empty history with cfg.Last set leaves no room unread.
    setCfgLast(3);
    roomUnread = {{"g", 2}};
    onWelcome(welcome({}));
    EXPECT_TRUE(roomUnread.empty());
    EXPECT_EQ(unread, 0);
}

// The wording turns singular at exactly 1. A zero count, or a window in front, gives no balloon at
// all.
TEST_F(AppTest, WelcomeBalloon) {
    struct Case {
        int64_t n;
        bool focused;
        const char* want;  // nullptr: no balloon
    };
    const Case cases[] = {
        {3, false, "3 messages arrivés pendant ton absence"},
        {1, false, "1 message arrivé pendant ton absence"},
        {10, false, "10 messages arrivés pendant ton absence"},
        {0, false, nullptr},
        {3, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // Only the events are cleared, not the app state, so each row checks just the balloon of
        // its own welcome.
        fs.events.clear();
        fs.focused = c.focused;
        onWelcome(welcome({}, c.n));
        auto b = fs.all("balloon");
        if (!c.want) {
            EXPECT_TRUE(b.empty());
            continue;
        }
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0], (shellEvent{"balloon", "Vorlek", c.want}));
    }
}

TEST_F(AppTest, WelcomeWithoutNickAsksOncePerRun) {
    onWelcome(welcome({}, 0, ""));
    EXPECT_EQ(cfgNick(), "");  // an empty nick is taken too
    ASSERT_EQ(fs.inputs.size(), 1u);
    EXPECT_EQ(fs.inputs[0].title, "Ton surnom");
    // The main window must come up before the dialog opens.
    EXPECT_LT(fs.indexOf("raiseMain"), fs.indexOf("inputDialog"));
    // A second welcome, still without a nick, must not open a second dialog.
    onWelcome(welcome({}, 0, ""));
    EXPECT_EQ(fs.inputs.size(), 1u);
}

// Across the twelve rows, only a foreign record counts as unread, and not when the window is
// focused and the record lands in the shown room. Flash and balloon need both a foreign record and
// an unfocused window.
TEST_F(AppTest, LiveChatUnreadAndNotifyTable) {
    struct Case {
        bool focused;
        bool current;     // the record is in the room shown
        const char* who;  // "mine", "foreign", "system"
        int64_t wantCount;
        bool wantFlash, wantBalloon;
    };
    const Case cases[] = {
        {true, true, "foreign", 0, false, false}, {true, false, "foreign", 1, false, false},
        {false, true, "foreign", 1, true, true},  {false, false, "foreign", 1, true, true},
        {true, true, "mine", 0, false, false},    {true, false, "mine", 0, false, false},
        {false, true, "mine", 0, false, false},   {false, false, "mine", 0, false, false},
        {true, true, "system", 0, false, false},  {true, false, "system", 0, false, false},
        {false, true, "system", 0, false, false}, {false, false, "system", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "focused=" << c.focused << " current=" << c.current << " " << c.who);
        // Each row gets a reset and a fresh welcome, so counts start at zero. Setting curRoom to g
        // makes d the other room.
        resetAppState();
        onWelcome(welcome());
        curRoom = "g";
        fs.events.clear();
        fs.focused = c.focused;
        std::string who = c.who;
        Chat rec = who == "system" ? chat(9, "system", "", "", c.current ? "g" : "d", "info")
                   : who == "mine" ? chat(9, "text", meID, "Moi", c.current ? "g" : "d", "coucou")
                                   : chat(9, "text", "mamie", "Mamie", c.current ? "g" : "d", "coucou");
        onChat(rec);
        EXPECT_EQ(roomUnread[rec.Room], c.wantCount);
        EXPECT_EQ(unread, c.wantCount);
        EXPECT_EQ(fs.count("flash"), c.wantFlash ? 1u : 0u);
        EXPECT_EQ(fs.count("balloon"), c.wantBalloon ? 1u : 0u);
        // Every record, mine and system included, still advances lastSeq and joins the history.
        EXPECT_EQ(lastSeq, 9);
        ASSERT_FALSE(allChats.empty());
        EXPECT_EQ(allChats.back(), rec);
    }
}

TEST_F(AppTest, LiveChatBalloonTexts) {
    onWelcome(welcome());
    fs.focused = false;
    // 181 ASCII characters overflow the balloon limit and are cut to 180 plus an ellipsis. The
    // next row shows that exactly 180 pass unchanged.
    std::string long181(181, 'a');
    struct Case {
        Chat c;
        const char* title;
        std::string text;  // empty: no balloon
    };
    // The rows also show these rules. Line breaks become spaces. A room record adds " · " and the
    // room name, and for a dm that is the peer's nick. An image gets a fixed phrase. A help record
    // gets no balloon but still flashes.
    const Case cases[] = {
        {chat(1, "text", "mamie", "Mamie", "", long181), "Mamie", std::string(180, 'a') + "…"},
        {chat(2, "text", "mamie", "Mamie", "", std::string(180, 'b')), "Mamie", std::string(180, 'b')},
        {chat(3, "text", "mamie", "Mamie", "g", "a\nb\nc"), "Mamie · Cuisine", "a b c"},
        {chat(4, "text", "tonton", "Tonton", "d", "salut"), "Tonton · Tonton", "salut"},
        {chat(5, "image", "mamie", "Mamie", "", ""), "Mamie", "a envoyé une image"},
        {chat(6, "help", "mamie", "Mamie", "", "aide"), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c.Seq);
        fs.events.clear();
        onChat(c.c);
        auto b = fs.all("balloon");
        if (c.text.empty()) {
            EXPECT_TRUE(b.empty());
            EXPECT_EQ(fs.count("flash"), 1u);  // other kinds still flash
            continue;
        }
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].a, c.title);
        EXPECT_EQ(b[0].b, c.text);
    }
    // Hidden in the tray: counted and announced, but not flashed.
    fs.events.clear();
    fs.visible = false;
    onChat(chat(7, "text", "mamie", "Mamie", "", "x"));
    EXPECT_EQ(fs.count("balloon"), 1u);
    EXPECT_EQ(fs.count("flash"), 0u);
}

// Cards appear only for another person's help record in state open. The body names the room in
// parentheses and quotes the text, cut to 200 characters plus an ellipsis. helpCards maps the
// record's seq to its card id.
TEST_F(AppTest, HelpCards) {
    onWelcome(welcome());
    fs.focused = true;

    Chat mine = chat(10, "help", meID, "Moi", "");
    mine.State = "open";
    onChat(mine);
    EXPECT_TRUE(fs.cards.empty());

    Chat other = chat(11, "help", "mamie", "Mamie", "g", std::string(250, 'x'));
    other.State = "open";
    onChat(other);
    ASSERT_EQ(fs.cards.size(), 1u);
    const cardReq& card = fs.cards[0];
    EXPECT_EQ(card.title, "Demande d'aide");
    EXPECT_EQ(card.body, "Mamie a besoin d'aide (Cuisine).\n« " + std::string(200, 'x') + "… »");
    EXPECT_EQ(card.yes, "Je l'aide");
    EXPECT_EQ(card.no, "Plus tard");
    EXPECT_FALSE(card.urgent);
    EXPECT_EQ(helpCards.at(11), card.id);

    // Not open, or in the common room without words.
    Chat asking = chat(12, "help", "tonton", "Tonton", "");
    asking.State = "asking";
    onChat(asking);
    EXPECT_EQ(fs.cards.size(), 1u);
    // In the common room with empty text, the body is just the short sentence, with no room and no
    // quote.
    Chat plain = chat(13, "help", "tonton", "Tonton", "");
    plain.State = "open";
    onChat(plain);
    ASSERT_EQ(fs.cards.size(), 2u);
    EXPECT_EQ(fs.cards[1].body, "Tonton a besoin d'aide.");

    // An update that keeps "open" leaves the card; one to "active" closes it.
    Msg up;
    up.T = "update";
    up.Chat = other;
    onMessage(up);
    EXPECT_FALSE(fs.cards[0].closed);
    up.Chat->State = "active";
    up.Chat->Helper = "Tonton";
    onMessage(up);
    EXPECT_TRUE(fs.cards[0].closed);
    EXPECT_FALSE(helpCards.contains(11));
    EXPECT_EQ(allChats[1].State, "active");  // the history holds the new state

    // Answering: "Plus tard" sends nothing, "Je l'aide" offers for its seq.
    fs.cards[1].done(true);
    EXPECT_FALSE(helpCards.contains(13));
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "help_offer");
    EXPECT_EQ(out[0].Seq, 13);
    // Posting plain again opens a third card, cards[2], whose no answer only forgets it.
    onChat(plain);
    fs.cards[2].done(false);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(helpCards.empty());
}

// cfg.Last jumps to lastSeq 50 unless the window is in the background with something unread. A
// focused window saves even while other rooms hold unread messages.
TEST_F(AppTest, SaveLastRules) {
    onWelcome(welcome());
    struct Case {
        const char* name;
        bool focused;
        Counts counts;
        int64_t want;
    };
    const Case cases[] = {
        {"focused, nothing unread", true, {}, 50},
        {"focused, other rooms unread", true, {{"g", 2}}, 50},
        {"not focused, nothing unread", false, {}, 50},
        {"not focused, something unread", false, {{"g", 1}}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setCfgLast(7);
        // recountUnread brings unread in line with the seeded table before saveLast runs.
        roomUnread = {c.counts.begin(), c.counts.end()};
        recountUnread();
        lastSeq = 50;
        fs.focused = c.focused;
        saveLast();
        EXPECT_EQ(cfgLast(), c.want);
    }

    // The file is written only when the value changes.
    auto file = testAppDir() / "config.json";
    // Trace: the loop left 7, so this first saveLast writes 50. After the file is removed, saving
    // the same 50 again must not recreate it, but saving 51 must.
    fs.focused = true;
    roomUnread.clear();
    recountUnread();
    saveLast();
    // waitConfigSaved is called so the save finishes before the file is removed or checked.
    waitConfigSaved();
    std::filesystem::remove(file);
    saveLast();
    waitConfigSaved();
    EXPECT_FALSE(std::filesystem::exists(file));
    lastSeq = 51;
    saveLast();
    waitConfigSaved();
    EXPECT_TRUE(std::filesystem::exists(file));
}

// Reads Last back from config.json once saving has finished, to check what was persisted rather
// than the in-memory cfg.
int64_t lastInFile() {
    waitConfigSaved();
    std::ifstream in(testAppDir() / "config.json", std::ios::binary);
    config c;
    decodeConfig(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c);
    return c.Last;
}

// Before any history has arrived in this run, showing the window must not
// move "last" back to nothing: a refusal with "key" opens the invitation
// dialog through showMain, and after a second start while offline the user
// may click the window. The next welcome then counts from the saved seq.
TEST_F(AppTest, SaveLastNeverMovesBackBeforeAHistory) {
    // installAppHandlers replaces the global handlers, so the previous set is kept here and
    // restored at the end.
    netHandlers saved = handlers;
    installAppHandlers();
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    // The second row captures this to reach the fixture's fake shell.
    const Case cases[] = {
        {"refused with key", [] { handlers.askInvite("Ce PC n'est plus reconnu."); }},
        {"second start offline, window clicked",
         [this] {
             fs.focused = true;
             clearUnread();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetAppState();
        // Last 2 is saved first, so both memory and file can show that it never moves back.
        setCfgLast(2);
        saveConfig();
        c.act();
        EXPECT_EQ(cfgLast(), 2);
        EXPECT_EQ(lastInFile(), 2);

        fs.focused = false;
        // Trace: with last 2 and an unfocused window, only seq 3 counts, giving unread 1 and
        // leaving Last at 2. Clearing while focused then persists 3.
        onWelcome(welcome({chat(1, "text", "mamie", "Mamie", ""), chat(2, "text", "mamie", "Mamie", ""),
                           chat(3, "text", "mamie", "Mamie", "")}));
        EXPECT_EQ(unread, 1);
        EXPECT_EQ(cfgLast(), 2);
        fs.focused = true;
        clearUnread();
        EXPECT_EQ(lastInFile(), 3);
    }
    handlers = saved;
}

// A welcome applied while the window is in front persists the history it
// brought (other rooms' unread messages do not hold it back); in the
// background with something unread it does not.
TEST_F(AppTest, WelcomePersistsTheSeenHistoryWhenInFront) {
    // Rows: focused with last 3 saves 9, even though seq 8 sits unread in room g. Unfocused with
    // last 3 keeps 3, since seqs 4, 8 and 9 are unread. Unfocused with last 9 has nothing unread
    // and stays at 9.
    const std::vector<Chat> hist = {chat(4, "text", "mamie", "Mamie", ""), chat(8, "text", "mamie", "Mamie", "g"),
                                    chat(9, "text", "tonton", "Tonton", "")};
    struct Case {
        bool focused;
        int64_t last, want;
    };
    for (const Case c : {Case{true, 3, 9}, Case{false, 3, 3}, Case{false, 9, 9}}) {
        SCOPED_TRACE(std::to_string(c.focused) + " " + std::to_string(c.last));
        resetAppState();
        setCfgLast(c.last);
        saveConfig();
        fs.focused = c.focused;
        onWelcome(welcome(hist));
        EXPECT_EQ(cfgLast(), c.want);
        EXPECT_EQ(lastInFile(), c.want);
    }
}

// Kind system outweighs a FromID that matches the user's own id.
TEST_F(AppTest, SystemRecordIsNeverMine) {
    EXPECT_TRUE(isMine(chat(1, "text", meID, "Moi", "")));
    EXPECT_FALSE(isMine(chat(2, "system", meID, "", "")));
    EXPECT_FALSE(isMine(chat(3, "text", "mamie", "Mamie", "")));
}

// clearUnread forgets only the current room g, leaving d:1. It still saves 9 because the window is
// focused.
TEST_F(AppTest, ClearUnreadForgetsCurrentRoomThenSaves) {
    onWelcome(welcome());
    curRoom = "g";
    roomUnread = {{"g", 2}, {"d", 1}};
    recountUnread();
    lastSeq = 9;
    fs.focused = true;
    clearUnread();
    EXPECT_EQ(counts(), (Counts{{"d", 1}}));
    EXPECT_EQ(unread, 1);
    EXPECT_EQ(cfgLast(), 9);

    // A live message while reading elsewhere: cfg.Last moves only once seen.
    fs.focused = false;
    roomUnread.clear();
    recountUnread();
    // While unfocused, the live record in g counts and Last stays 9. showMain then clears it and
    // saves 10.
    onChat(chat(10, "text", "mamie", "Mamie", "g", "hop"));
    EXPECT_EQ(cfgLast(), 9);
    showMain();
    EXPECT_EQ(cfgLast(), 10);
    EXPECT_EQ(unread, 0);
}

// Rows: trimming also removes the multi-byte Unicode spaces, and CRLF pairs become LF with blank
// lines kept. Whitespace alone sends nothing and leaves the composer exactly as typed.
TEST_F(AppTest, DoSend) {
    onWelcome(welcome());
    curRoom = "g";
    struct Case {
        const char* typed;
        const char* want;  // nullptr: nothing sent, text kept
    };
    const Case cases[] = {
        {"  bonjour\r\n", "bonjour"},
        {"ligne 1\r\nligne 2\r\n\r\nligne 4", "ligne 1\nligne 2\n\nligne 4"},
        {"  \r\n \n\t ", nullptr},
        {"\xC2\xA0mot\xE3\x80\x80", "mot"},  // no-break and ideographic spaces
        {"a\rb", "a\rb"},                    // a lone CR is not a line break
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        fs.events.clear();
        fs.composer = c.typed;
        doSend();
        auto out = sent();
        if (!c.want) {
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(fs.composer, c.typed);
            EXPECT_EQ(fs.count("notice"), 0u);
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].T, "say");
        EXPECT_EQ(out[0].Room, "g");
        EXPECT_EQ(out[0].Text, c.want);
        EXPECT_EQ(fs.composer, "");
        EXPECT_EQ(fs.count("scrollToEnd"), 1u);
        EXPECT_EQ(fs.count("showWaiting"), 1u);  // shown as waiting until the server echoes it
        EXPECT_EQ(fs.count("addItem"), 0u);
    }
}

// Without a nick, sending asks for one and leaves the text in the composer, with nothing waiting.
TEST_F(AppTest, DoSendWithoutConnectionOrNickname) {
    onWelcome(welcome());
    fs.composer = "bonjour";
    setCfgNick("");
    doSend();
    ASSERT_EQ(fs.inputs.size(), 1u);
    EXPECT_EQ(fs.inputs[0].title, "Ton surnom");
    EXPECT_EQ(fs.composer, "bonjour");
    EXPECT_EQ(waitingCount(), 0u);

    // Offline the text waits, shown, and goes after the next welcome.
    setCfgNick("Moi");
    // online false and a disconnected queue take the offline path: a notice, a cleared composer
    // and one waiting text.
    online = false;
    setConnected(false);
    fs.events.clear();
    doSend();
    EXPECT_EQ(fs.all("notice").at(0).a, "Pas de connexion : le message partira dès que le serveur répondra.");
    EXPECT_EQ(fs.composer, "");
    EXPECT_EQ(waitingCount(), 1u);
    // Reconnecting alone sends nothing. The waiting text leaves only when the next welcome
    // arrives.
    setConnected(true);
    EXPECT_TRUE(sent().empty());
    onWelcome(welcome());
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Text, "bonjour");

    // The queue refuses while online: the text waits, and the tick offers it again.
    setConnected(false);
    fs.composer = "encore";
    doSend();
    EXPECT_EQ(fs.composer, "");
    setConnected(true);
    EXPECT_TRUE(sent().empty());
    waitingTick();
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Text, "encore");
}

// The history grows to 6000 untrimmed. The 6001st record cuts it to the newest 5000, so the first
// kept seq is 6001 − 5000 + 1 = 1002.
TEST_F(AppTest, HistoryIsBounded) {
    onWelcome(welcome());
    for (int64_t i = 1; i <= 6000; ++i) addChat(chat(i, "text", "mamie", "Mamie", ""));
    EXPECT_EQ(allChats.size(), 6000u);
    addChat(chat(6001, "text", "mamie", "Mamie", ""));
    ASSERT_EQ(allChats.size(), 5000u);
    EXPECT_EQ(allChats.front().Seq, 1002);
    EXPECT_EQ(allChats.back().Seq, 6001);
}

// Trace of notices: error shows its text and rc_wait names the peer. The first rc_end, with no
// Reason, shows nothing, and the second shows its Reason after a prefix. Both rc_end messages stop
// hosting and close the viewer, hence the counts of 2.
TEST_F(AppTest, Routing) {
    onWelcome(welcome());
    fs.events.clear();

    Msg m;
    m.T = "error";
    m.Text = "Nom déjà pris.";
    onMessage(m);
    m = {};
    m.T = "rc_wait";
    m.Peer = "Mamie";
    onMessage(m);
    m = {};
    m.T = "rc_end";
    onMessage(m);
    m.Reason = "Mamie a arrêté.";
    onMessage(m);
    auto notices = fs.all("notice");
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].a, "Nom déjà pris.");
    EXPECT_EQ(notices[1].a, "En attente de l'accord de Mamie…");
    EXPECT_EQ(notices[2].a, "Aide à distance : Mamie a arrêté.");
    EXPECT_EQ(fs.count("hostStop"), 2u);
    EXPECT_EQ(fs.count("viewerClose"), 2u);

    // Ignored: unknown kinds, a chat or update without a record.
    fs.events.clear();
    // m is cleared so that the chat and update kinds below arrive with no record.
    m = {};
    m.T = "bidule";
    onMessage(m);
    m.T = "chat";
    onMessage(m);
    m.T = "update";
    onMessage(m);
    EXPECT_TRUE(fs.events.empty());

    m = {};
    m.T = "users";
    m.Users = {user("x", "X")};
    // users replaces the list, three entries down to one, and repaints the main window.
    onMessage(m);
    EXPECT_EQ(users.size(), 1u);
    EXPECT_EQ(fs.count("repaintMain"), 1u);

    m = {};
    m.T = "invite_ok";
    m.Code = "ABCD1234";
    // invite_ok answers with an input dialog, not a notice.
    onMessage(m);
    ASSERT_EQ(fs.inputs.size(), 1u);
    EXPECT_EQ(fs.inputs[0].title, "Invitation créée");
}

// room_ok switches to d while focused, which clears its two unread and sets the title to the dm
// peer's nick. A rooms list without d then resets curRoom to the common room.
TEST_F(AppTest, RoomMessages) {
    onWelcome(welcome());
    roomUnread = {{"d", 2}};
    recountUnread();
    fs.events.clear();
    Msg m;
    m.T = "room_ok";
    m.Room = "d";
    fs.focused = true;
    onMessage(m);
    EXPECT_EQ(curRoom, "d");
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(fs.title, "Vorlek — Tonton");
    EXPECT_EQ(fs.count("raiseMain"), 1u);
    EXPECT_EQ(fs.count("layoutMain"), 1u);

    m = {};
    m.T = "rooms";
    m.Rooms = {room("g", "group", {meID}, "Cuisine", 10)};
    onMessage(m);
    EXPECT_EQ(curRoom, "");
    EXPECT_EQ(rooms.size(), 1u);
    EXPECT_EQ(fs.count("layoutMain"), 2u);
}

// Without Full, nick_ok keeps the history and only repaints. With Full, the chats replace the
// history, lastSeq follows them, and showRoomItems runs before the final relayoutChat.
TEST_F(AppTest, NickOk) {
    onWelcome(welcome({chat(1, "text", "mamie", "Mamie", ""), chat(2, "text", "mamie", "Mamie", "")}));
    fs.events.clear();
    Msg m;
    m.T = "nick_ok";
    m.Nick = "Mimi";
    onMessage(m);
    EXPECT_EQ(cfgNick(), "Mimi");
    EXPECT_EQ(allChats.size(), 2u);  // without "full" the history stays
    EXPECT_EQ(fs.count("showRoomItems"), 0u);
    EXPECT_EQ(fs.count("repaintComposer"), 1u);
    EXPECT_EQ(fs.count("relayoutChat"), 1u);

    m.Full = true;
    m.Chats = {chat(5, "text", meID, "Mimi", "")};
    onMessage(m);
    ASSERT_EQ(allChats.size(), 1u);
    EXPECT_EQ(allChats[0].From, "Mimi");
    EXPECT_EQ(lastSeq, 5);
    EXPECT_EQ(fs.count("showRoomItems"), 1u);
    EXPECT_LT(fs.indexOf("showRoomItems"), static_cast<int>(fs.events.size()) - 1);
    EXPECT_EQ(fs.events.back().what, "relayoutChat");

    m = {};
    m.T = "nick_err";
    m.Text = "Ce surnom est déjà pris.";
    // nick_err reopens the nickname dialog with the server's text above the prompt.
    onMessage(m);
    ASSERT_EQ(fs.inputs.size(), 1u);
    EXPECT_EQ(fs.inputs[0].label, "Ce surnom est déjà pris.\nChoisis un autre surnom :");
}

// dispatch only posts to the UI queue, so lastSeq reaches 3 only after drainUI. The previous
// handlers are restored at the end.
TEST_F(AppTest, InstalledHandlersReachTheState) {
    netHandlers saved = handlers;
    installAppHandlers();
    ASSERT_TRUE(handlers.onWelcome && handlers.onMessage && handlers.askInvite && handlers.rcConnectionLost);
    handlers.onWelcome(welcome());
    EXPECT_TRUE(online);
    // The session's routing posts a chat to the UI queue, which applies it.
    dispatch(chatMsg(chat(3, "text", "mamie", "Mamie", "", "hop")), {});
    drainUI();
    EXPECT_EQ(lastSeq, 3);
    handlers = saved;
}

}  // namespace
}  // namespace vorlek::testing
