// Texts that never reached the server come back into their room's composer:
// the connection's end (queued, written, stored with its echo lost),
// refusals, echoes, several rooms, text typed meanwhile.
#include <functional>
#include <map>

#include "client/rooms.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

class Unsent : public AppTest {
public:
    void type(const std::string& text) { fs.composer = text; }
    // What the session does around a connection: welcome, and the teardown
    // (sendMsg refuses, queued frames are discarded, setOnline(false)).
    void connect(std::vector<Chat> history) {
        setConnected(true);
        onWelcome(welcome(std::move(history)));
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
    // The frames the writer took: they reached the server.
    std::vector<std::string> written() {
        std::vector<std::string> out;
        for (const Msg& m : sent())
            if (m.T == kinds::say) out.push_back(m.Room + ":" + m.Text);
        return out;
    }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& e : fs.all("notice")) out.push_back(e.b.empty() ? e.a : e.b);
        return out;
    }
};

const std::string lost = "Message non envoyé : il est revenu dans la zone de saisie.";
const std::string slow = "Doucement : tu envoies trop de messages à la fois. Réessaie dans un instant.";

TEST_F(Unsent, ConnectionEndTable) {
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
             Msg e;
             e.T = kinds::error;
             e.Text = slow;
             onMessage(e);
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
        EXPECT_EQ(unconfirmedTexts(), 0u);
    }
}

TEST_F(Unsent, ReturnedTextWaitsForItsRoom) {
    connect({});
    switchRoom("g");
    send("pour la cuisine");
    switchRoom("d");
    fs.composer = "pour Tonton";
    drop();
    connect({});
    EXPECT_EQ(fs.composer, "pour Tonton");
    EXPECT_EQ(notices(), std::vector<std::string>{
                             "Message non envoyé : il est revenu dans la zone de saisie de « Cuisine »."});
    switchRoom("g");
    EXPECT_EQ(fs.composer, "pour la cuisine");
    switchRoom("d");
    EXPECT_EQ(fs.composer, "pour Tonton");
}

TEST_F(Unsent, EchoesConfirmInOrderAndAsStored) {
    connect({});
    send("oui");
    send("oui");
    send("bip\x07 bip");
    // The server drops control characters: the stored text still confirms.
    onMessage(chatMsg(chat(1, "text", meID, "Moi", "", "oui")));
    onMessage(chatMsg(chat(2, "text", meID, "Moi", "", "bip bip")));
    // Someone else's identical text, or my image, confirms nothing.
    onMessage(chatMsg(chat(3, "text", "mamie", "Mamie", "", "oui")));
    onMessage(chatMsg(chat(4, "image", meID, "Moi", "", "oui")));
    EXPECT_EQ(unconfirmedTexts(), 1u);
    drop();
    connect({chat(1, "text", meID, "Moi", "", "oui"), chat(2, "text", meID, "Moi", "", "bip bip")});
    EXPECT_EQ(fs.composer, "oui");
}

}  // namespace
}  // namespace vorlek::testing
