// Texts and pictures between the composer and their entry: matched by key
// with a server that keeps keys (sent again after each welcome, handed back
// only when refused or a day old), by text and place without (handed back,
// never sent twice), refusals pinned on their own request, rooms that went,
// and what the transcript is told to show.
#include <functional>
#include <map>

#include "client/rooms.h"
#include "client/waiting.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

class Unsent : public AppTest {
public:
    void SetUp() override {
        AppTest::SetUp();
        savedClock = wallMs;
        wallMs = [this] { return now; };
    }
    void TearDown() override {
        wallMs = savedClock;
        AppTest::TearDown();
    }
    void type(const std::string& text) { fs.composer = text; }
    // What the session does around a connection: welcome, and the teardown
    // (sendMsg refuses, queued frames are discarded, setOnline(false)).
    void connect(std::vector<Chat> history, bool keyed = false) {
        setConnected(true);
        Msg w = welcome(std::move(history));
        w.CKeys = keyed;
        onWelcome(w);
    }
    void drop() {
        setConnected(false);
        clearOut();
        online = false;
    }
    void send(const std::string& text) {
        fs.composer = text;
        doSend();
    }
    // The posts the writer took: they reached the server.
    std::vector<Msg> posts() {
        std::vector<Msg> out;
        for (const Msg& m : sent())
            if (m.T == kinds::say || m.T == kinds::image) out.push_back(m);
        return out;
    }
    std::vector<std::string> written() {
        std::vector<std::string> out;
        for (const Msg& m : posts()) out.push_back(m.Room + ":" + m.Text);
        return out;
    }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& e : fs.all("notice")) out.push_back(e.a);
        return out;
    }
    static Msg error(const std::string& text, const std::string& key = {}) {
        Msg e;
        e.T = kinds::error;
        e.Text = text;
        e.CKey = key;
        return e;
    }
    static Chat keyedChat(int64_t seq, const std::string& text, const std::string& key, std::string room = "") {
        Chat c = chat(seq, "text", meID, "Moi", std::move(room), text);
        c.CKey = key;
        return c;
    }

    int64_t now = 1'700'000'000'000;
    std::function<int64_t()> savedClock;
};

const std::string lost = "Message non envoyé : il est revenu dans la zone de saisie.";
const std::string slow = "Doucement : tu envoies trop de messages à la fois. Réessaie dans un instant.";

TEST_F(Unsent, ServerWithoutKeysHandsBackWhatItMayNotHave) {
    // An old text of mine, equal to the one sent later, must not vouch for it.
    const Chat older = chat(3, "text", meID, "Moi", "", "coucou");
    const Chat other = chat(4, "text", "mamie", "Mamie", "", "salut");
    struct Case {
        const char* name;
        std::function<void(Unsent&)> run;
        std::string composer;                       // the current room's, at the end
        std::map<std::string, std::string> drafts;  // the other rooms'
        std::vector<std::string> notices;
    };
    const Case cases[] = {
        {"queued, not written when the connection ends",
         [&](Unsent& t) {
             t.send("coucou");
             t.drop();
             t.connect({older, other});
         },
         "coucou",
         {},
         {lost}},
        {"written, never echoed",
         [&](Unsent& t) {
             t.send("coucou");
             EXPECT_EQ(t.written(), std::vector<std::string>{":coucou"});
             t.drop();
             t.connect({older, other});
         },
         "coucou",
         {},
         {lost}},
        {"refused by the server",
         [&](Unsent& t) {
             t.send("coucou");
             t.written();
             onMessage(error(slow));
             t.drop();
             t.connect({older, other});  // not asked for again
         },
         "coucou",
         {},
         {slow + " Le message est revenu dans la zone de saisie."}},
        {"echoed",
         [&](Unsent& t) {
             t.send("coucou");
             t.written();
             onMessage(chatMsg(chat(5, "text", meID, "Moi", "", "coucou")));
             t.drop();
             t.connect({older, other});
         },
         "",
         {},
         {}},
        {"stored, its echo lost: found in the next welcome once",
         [&](Unsent& t) {
             t.send("coucou");
             t.send("coucou");
             t.written();
             t.drop();
             t.connect({older, other, chat(5, "text", meID, "Moi", "", "coucou")});
         },
         "coucou",
         {},
         {lost}},
        {"two texts in two rooms",
         [&](Unsent& t) {
             t.send("pour tous");
             switchRoom("g");
             t.send("pour la cuisine");
             t.drop();
             t.connect({other});
         },
         "pour la cuisine",
         {{"", "pour tous"}},
         {"2 messages non envoyés : ils sont revenus dans la zone de saisie de leur salon."}},
        {"text typed meanwhile is kept",
         [&](Unsent& t) {
             t.send("coucou\r\nça va ?");
             t.drop();
             t.type("et aussi\r\n");
             t.connect({});
         },
         "et aussi\n\ncoucou\nça va ?",
         {},
         {lost}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        fs = fakeShell{};
        SetUp();
        connect({older, other});
        c.run(*this);
        EXPECT_EQ(fs.composer, c.composer);
        std::map<std::string, std::string> kept;
        for (const auto& [room, text] : drafts)
            if (!text.empty()) kept[room] = text;
        EXPECT_EQ(kept, c.drafts);
        EXPECT_EQ(notices(), c.notices);
        EXPECT_TRUE(written().empty()) << "sent again without Envoyer";
        EXPECT_EQ(waitingCount(), 0u);
    }
}

TEST_F(Unsent, ServerWithKeysGetsWhatWaitsAgainAndStoresItOnce) {
    connect({}, true);
    send("oui");
    send("oui");  // identical texts, two keys
    send("non");
    auto first = posts();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_NE(first[0].CKey, first[1].CKey);
    EXPECT_EQ(first[0].CKey.size(), 16u);
    // The first "oui" was stored and its echo lost; the others never arrived.
    drop();
    connect({keyedChat(7, "oui", first[0].CKey)}, true);
    auto again = posts();
    ASSERT_EQ(again.size(), 2u) << "sent again, in order, without Envoyer";
    EXPECT_EQ(again[0].CKey, first[1].CKey);
    EXPECT_EQ(again[1].CKey, first[2].CKey);
    EXPECT_EQ(again[1].Text, "non");
    EXPECT_EQ(fs.composer, "");
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(waitingCount(), 2u);

    // Echoes settle by key, whatever came between; a repeat is answered with
    // the entry already held: not shown twice, lastSeq not moved back.
    onMessage(chatMsg(keyedChat(9, "non", first[2].CKey)));
    onMessage(chatMsg(keyedChat(8, "oui", first[1].CKey)));
    EXPECT_EQ(waitingCount(), 0u);
    onMessage(chatMsg(keyedChat(7, "oui", first[0].CKey)));
    EXPECT_EQ(allChats.size(), 3u);
    EXPECT_EQ(lastSeq, 9);
    EXPECT_TRUE(posts().empty());
}

TEST_F(Unsent, KeyedRefusalsAndAge) {
    connect({}, true);
    send("trop vite");
    send("ensuite");
    auto out = posts();
    ASSERT_EQ(out.size(), 2u);
    // A refusal without key is about something else; one with a key hands
    // back its own text only.
    onMessage(error("Tu ne fais pas partie de ce groupe."));
    EXPECT_EQ(waitingCount(), 2u);
    onMessage(error(slow, out[0].CKey));
    EXPECT_EQ(fs.composer, "trop vite");
    EXPECT_EQ(waitingCount(), 1u);
    EXPECT_EQ(notices(), (std::vector<std::string>{"Tu ne fais pas partie de ce groupe.",
                                                   slow + " Le message est revenu dans la zone de saisie."}));

    // A day later it is not sent again: "je passe vers midi" must not arrive
    // three days late.
    fs.events.clear();
    fs.composer.clear();
    drop();
    now += 24 * 3600 * 1000 + 1;
    connect({}, true);
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(fs.composer, "ensuite");
    EXPECT_EQ(notices(), (std::vector<std::string>{
                             "Message non envoyé depuis plus de 24 h : il est revenu dans la zone de saisie."}));
}

TEST_F(Unsent, WithoutKeysARefusalIsPinnedOnTheOldestRequestOfAnyKind) {
    connect({});
    // A group operation, a picture and a text in flight; the server answers in order.
    Msg rename;
    rename.T = kinds::roomRename;
    rename.Room = "g";
    ASSERT_TRUE(sendRequest(rename));
    std::string pic = waitPicture("", 4, 4);
    pictureKept(pic, std::make_shared<const Bytes>(Bytes{1, 2, 3}));
    send("après l'image");
    EXPECT_EQ(posts().size(), 2u);
    onMessage(error("Le nom du groupe est trop long."));  // the rename's
    EXPECT_EQ(waitingCount(), 2u);
    onMessage(error("Image refusée : trop grande."));  // the picture's
    EXPECT_EQ(waitingCount(), 1u);
    EXPECT_EQ(fs.composer, "") << "the text typed after the picture is not handed back";
    onMessage(chatMsg(chat(5, "text", meID, "Moi", "", "après l'image")));
    EXPECT_EQ(waitingCount(), 0u);
    EXPECT_EQ(notices(),
              (std::vector<std::string>{"Le nom du groupe est trop long.", "Image refusée : trop grande."}));

    // An answered request is no longer the oldest: "rooms" settles the rename.
    ASSERT_TRUE(sendRequest(rename));
    send("encore");
    onMessage([] {
        Msg r = welcome();
        r.T = kinds::rooms;
        return r;
    }());
    onMessage(error(slow));
    EXPECT_EQ(fs.composer, "encore");
}

TEST_F(Unsent, EmptyHistoryStartsTheSeqsAgain) {
    setCfgLast(500);
    connect({chat(500, "text", "mamie", "Mamie", "", "salut")});
    EXPECT_EQ(lastSeq, 500);
    drop();
    // The server was set up again from an empty folder: its first entry is 1.
    connect({});
    EXPECT_EQ(lastSeq, 0);
    fs.focused = true;
    send("premier");
    posts();
    onMessage(chatMsg(chat(1, "text", meID, "Moi", "", "premier")));
    EXPECT_EQ(waitingCount(), 0u);
    drop();
    connect({chat(1, "text", meID, "Moi", "", "premier")});
    EXPECT_EQ(fs.composer, "");
    EXPECT_EQ(cfgLast(), 1);
}

TEST_F(Unsent, ItemsForARoomThatWentComeBackToTheCommonRoom) {
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        TearDown();
        fs = fakeShell{};
        SetUp();
        connect({}, keyed);
        switchRoom("g");
        send("pour la cuisine");
        drop();
        fs.visible = false;  // in the notification area
        Msg w = welcome();
        w.CKeys = keyed;
        w.Rooms.erase(w.Rooms.begin());  // "g" left meanwhile
        setConnected(true);
        onWelcome(w);
        EXPECT_EQ(curRoom, "");
        EXPECT_EQ(fs.composer, "pour la cuisine");
        const std::string said =
            "Message non envoyé : il est revenu dans la zone de saisie du Salon commun (« Cuisine » n'existe "
            "plus).";
        EXPECT_EQ(notices(), std::vector<std::string>{said});
        EXPECT_EQ(fs.all("balloon"), (std::vector<shellEvent>{{"balloon", "Vorlek", said}}));
        EXPECT_TRUE(posts().empty());
    }
}

TEST_F(Unsent, WaitingEntriesAsTheTranscriptSeesThem) {
    connect({}, true);
    send("vite");
    EXPECT_EQ(posts().size(), 1u);
    switchRoom("g");
    std::string pic = waitPicture("g", 640, 480);
    auto g = waitingIn("g");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].c.Kind, "image");
    EXPECT_EQ(g[0].c.ImgW, 640);
    EXPECT_EQ(g[0].c.FromID, meID);
    EXPECT_EQ(g[0].c.Seq, 0);
    EXPECT_FALSE(g[0].late);
    auto common = waitingIn("");
    ASSERT_EQ(common.size(), 1u);
    EXPECT_EQ(common[0].c.Text, "vite");
    EXPECT_EQ(common[0].c.Time, now / 1000);

    // Ten seconds on, the tick tells the transcript once.
    fs.events.clear();
    now += 9999;
    waitingTick();
    EXPECT_EQ(fs.count("showWaiting"), 0u);
    now += 1;
    waitingTick();
    waitingTick();
    EXPECT_EQ(fs.count("showWaiting"), 1u);
    EXPECT_TRUE(waitingIn("")[0].late);
    // A picture not yet encoded is not sent; once kept it goes.
    EXPECT_EQ(posts().size(), 0u);
    pictureKept(pic, std::make_shared<const Bytes>(Bytes{9, 9}));
    auto out = posts();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "image");
    EXPECT_EQ(out[0].Room, "g");
}

// An update waits while anything typed would be lost with the program: the
// composer, another room's draft, or an item on its way.
TEST_F(Unsent, SomethingTypedHoldsAnUpdate) {
    connect({}, true);
    EXPECT_FALSE(composerHoldsText());
    type("  ");
    EXPECT_FALSE(composerHoldsText());
    type("en cours");
    EXPECT_TRUE(composerHoldsText());
    switchRoom("g");  // kept as the common room's draft
    EXPECT_EQ(fs.composer, "");
    EXPECT_TRUE(composerHoldsText());
    switchRoom("");
    send("parti");
    auto out = posts();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(fs.composer, "");
    EXPECT_TRUE(composerHoldsText());  // sent, not yet stored
    onMessage(chatMsg(keyedChat(1, "parti", out[0].CKey)));
    EXPECT_EQ(waitingCount(), 0u);
    EXPECT_FALSE(composerHoldsText());
}

}  // namespace
}  // namespace vorlek::testing
