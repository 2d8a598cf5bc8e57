// Help requests and consent: asking, the card button, the consent card and
// the remote-help messages, with the real hostStart gate behind them.
#include <chrono>

#include "client/help.h"
#include "client/host.h"
#include "proto/json.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

using namespace std::chrono_literals;

// Builds a remote-help message with the given type, session, peer and role; every other field
// keeps Msg's defaults.
Msg rc(std::string t, std::string sess, std::string peer = "", std::string role = "") {
    Msg m;
    m.T = std::move(t);
    m.Sess = std::move(sess);
    m.Peer = std::move(peer);
    m.Role = std::move(role);
    return m;
}

class HelpTest : public AppTest {
protected:
    std::vector<std::string> banners;
    void SetUp() override {
        AppTest::SetUp();
        // Each test starts after a welcome, and the events that welcome logged are dropped.
        onWelcome(welcome());
        fs.events.clear();
        // Swaps the fake hooks for the real host functions, so rc_start goes through the actual
        // hosting path.
        shell.hostStart = hostStart;  // the real gate
        shell.hostStop = hostStop;
        // Records each banner text instead of showing it, and returns a fixed handle of 5.
        hostShell.openBanner = [this](const std::string& t) {
            banners.push_back(t);
            return uintptr_t(5);
        };
    }
    void TearDown() override {
        // Stops any hosting left running and waits up to 20 seconds for its tasks before hostShell
        // is cleared.
        hostStop();
        EXPECT_TRUE(hostWaitTasks(20s));
        hostShell = {};
        AppTest::TearDown();
    }
    // What went out, without the capture task's notes.
    static std::vector<Msg> answers() {
        std::vector<Msg> out;
        // Each call drains sent(), so a message read here is not returned by a later call.
        for (Msg& m : sent())
            if (m.T != "rc_note") out.push_back(std::move(m));
        return out;
    }
    // Checks one help_answer for the given session and its yes or no code.
    static void expectAnswer(const Msg& m, const std::string& sess, const std::string& code) {
        EXPECT_EQ(m.T, "help_answer");
        EXPECT_EQ(m.Sess, sess);
        EXPECT_EQ(m.Code, code);
    }
};

TEST_F(HelpTest, AskHelpTexts) {
    // The suffix every help dialog label ends with, whatever the room.
    const std::string ask = "\nExplique ton problème en quelques mots (facultatif) :";
    struct Case {
        const char* name;
        std::string room, typed;
        std::string label;
        std::string wantRoom, wantText;
    };
    const Case cases[] = {
        {"common room", "", "  L'imprimante ne marche plus \n",
         "Tout le monde verra ta demande dans le salon commun." + ask, "", "L'imprimante ne marche plus"},
        {"group", "g", "Skype", "Ta demande arrivera dans « Cuisine », pas ailleurs." + ask, "g", "Skype"},
        {"only spaces", "", "   \n ", "Tout le monde verra ta demande dans le salon commun." + ask, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs.inputs.clear();
        fs.events.clear();
        curRoom = c.room;
        askHelp();
        ASSERT_EQ(fs.inputs.size(), 1u);
        const inputReq& d = fs.inputs[0];
        EXPECT_EQ(d.title, "Demander de l'aide");
        EXPECT_EQ(d.label, c.label);
        EXPECT_EQ(d.initial, "");
        EXPECT_EQ(d.yes, "Envoyer la demande");
        // Changing curRoom before answering checks that the request keeps the room that was
        // current when the dialog opened.
        curRoom = "d";  // the room is the one current when the dialog opened
        d.done(true, c.typed);
        auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].T, "help_req");
        EXPECT_EQ(out[0].Room, c.wantRoom);
        EXPECT_EQ(out[0].Text, c.wantText);
        const std::string json = toJson(out[0]);
        // An empty room or text is left out of the JSON rather than sent as an empty string.
        EXPECT_EQ(json.find("\"room\"") == std::string::npos, c.wantRoom.empty()) << json;
        EXPECT_EQ(json.find("\"text\"") == std::string::npos, c.wantText.empty()) << json;
        // Sending also scrolls the chat to its end, once per request.
        EXPECT_EQ(fs.count("scrollToEnd"), 1u);
    }

    // "Annuler" or closing sends nothing.
    askHelp();
    fs.inputs.back().done(false, "Skype");
    EXPECT_TRUE(sent().empty());
}

TEST_F(HelpTest, AskHelpOfflineOrWithoutNickname) {
    // Offline, only a notice appears and no dialog opens.
    online = false;
    askHelp();
    EXPECT_EQ(fs.all("notice"),
              (std::vector<shellEvent>{{"notice", "Pas de connexion au serveur de la maison.", ""}}));
    EXPECT_TRUE(fs.inputs.empty());
    online = true;
    // Without a nickname, the nickname dialog opens in place of the help dialog.
    setCfgNick("");
    askHelp();
    ASSERT_EQ(fs.inputs.size(), 1u);
    EXPECT_EQ(fs.inputs[0].title, "Ton surnom");
}

// My own open request is cancelled and someone else's is offered help; an asking state or a
// non-help chat sends nothing.
TEST_F(HelpTest, CardButtonOffersOrCancels) {
    Chat mine = chat(20, "help", meID, "Moi", "");
    Chat theirs = chat(21, "help", "mamie", "Mamie", "g");
    mine.State = theirs.State = "open";
    helpCardButton(mine);
    helpCardButton(theirs);
    auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::make_pair(out[0].T, out[0].Seq), std::make_pair(std::string("help_cancel"), int64_t(20)));
    EXPECT_EQ(std::make_pair(out[1].T, out[1].Seq), std::make_pair(std::string("help_offer"), int64_t(21)));
    theirs.State = "asking";
    helpCardButton(theirs);
    helpCardButton(chat(22, "text", "mamie", "Mamie", ""));
    EXPECT_TRUE(sent().empty());
}

TEST_F(HelpTest, ConsentCardAndAnswers) {
    struct Case {
        const char* name;
        cardAnswer answer;  // no is "Refuser" or the card's close button
        std::string accepted, code;
        bool paused;
    };
    // "Regarder seulement" gives the same yes answer as accepting but sets acceptedPaused; a
    // refusal leaves acceptedSess empty and answers no.
    for (const Case& c : {Case{"accept", cardAnswer::yes, "s1", "yes", false},
                          Case{"watch only", cardAnswer::other, "s1", "yes", true},
                          Case{"refuse or close", cardAnswer::no, "", "no", false}}) {
        SCOPED_TRACE(c.name);
        fs.cards.clear();
        acceptedSess.clear();
        acceptedPaused = !c.paused;  // whatever an earlier card left
        onMessage(rc("rc_ask", "s1", "Tonton"));
        ASSERT_EQ(fs.cards.size(), 1u);
        const cardReq& card = fs.cards[0];
        EXPECT_EQ(card.title, "Autoriser Tonton ?");
        EXPECT_EQ(card.body,
                  "Tonton propose de t'aider.\n\n« Accepter » : Tonton verra ton écran et pourra utiliser ta "
                  "souris et ton clavier.\n« Regarder seulement » : Tonton verra ton écran et pourra te montrer "
                  "des choses avec sa souris, sans rien toucher.\n\nUn bandeau rouge restera affiché : tu pourras "
                  "reprendre la main ou arrêter à tout moment.");
        EXPECT_EQ(card.yes, "Accepter");
        EXPECT_EQ(card.other, "Regarder seulement");
        EXPECT_EQ(card.no, "Refuser");
        EXPECT_TRUE(card.urgent);
        // consent holds the id of the open consent card until it is answered, then goes back to 0.
        EXPECT_EQ(consent, card.id);
        EXPECT_TRUE(rcBusy());  // an open consent card counts as help in progress
        card.answer(c.answer);
        EXPECT_EQ(consent, 0u);
        EXPECT_FALSE(rcBusy());
        EXPECT_EQ(acceptedSess, c.accepted);
        if (!c.accepted.empty()) {
            EXPECT_EQ(acceptedPaused, c.paused);
        }
        auto out = answers();
        ASSERT_EQ(out.size(), 1u);
        expectAnswer(out[0], "s1", c.code);
    }
}

// A second rc_ask opens a second card without closing the first, and consent tracks the newer
// card.
TEST_F(HelpTest, SecondAskWhileOneIsOpen) {
    onMessage(rc("rc_ask", "s1", "Tonton"));
    onMessage(rc("rc_ask", "s2", "Mamie"));
    ASSERT_EQ(fs.cards.size(), 2u);
    EXPECT_FALSE(fs.cards[0].closed);  // the first stays and answers for its own session
    EXPECT_EQ(consent, fs.cards[1].id);
    // Answering the older card records its own session, s1, and leaves consent on the newer card.
    fs.cards[0].done(true);
    EXPECT_EQ(acceptedSess, "s1");
    EXPECT_EQ(consent, fs.cards[1].id);  // still the open one
    // Refusing the newer card clears consent but keeps the earlier acceptance of s1.
    fs.cards[1].done(false);
    EXPECT_EQ(consent, 0u);
    EXPECT_EQ(acceptedSess, "s1");
    auto out = answers();
    ASSERT_EQ(out.size(), 2u);
    expectAnswer(out[0], "s1", "yes");
    expectAnswer(out[1], "s2", "no");
}

TEST_F(HelpTest, StartOnlyTheAcceptedSessionAndEnd) {
    // Nothing accepted matches an empty "sess" either.
    ASSERT_EQ(acceptedSess, "");
    // With nothing accepted, an empty session must not count as a match.
    onMessage(rc("rc_start", "", "Tonton", "host"));
    EXPECT_FALSE(hostActive());
    EXPECT_TRUE(banners.empty());

    // A session never accepted: the open card closes, nothing is hosted.
    onMessage(rc("rc_ask", "s1", "Tonton"));
    // A start for a session other than the one asked about closes the pending card.
    onMessage(rc("rc_start", "s2", "Tonton", "host"));
    EXPECT_TRUE(fs.cards[0].closed);
    EXPECT_EQ(consent, 0u);
    EXPECT_FALSE(hostActive());

    // Accepted: hosting starts once and uses the acceptance up.
    onMessage(rc("rc_ask", "s3", "Tonton"));
    fs.cards.back().done(true);
    // Hosting uses the acceptance up: acceptedSess is cleared and a single banner names the peer.
    onMessage(rc("rc_start", "s3", "Tonton", "host"));
    EXPECT_TRUE(hostActive());
    EXPECT_EQ(acceptedSess, "");
    EXPECT_EQ(banners, std::vector<std::string>{"Tonton contrôle ton écran"});

    // The other role opens the viewer.
    onMessage(rc("rc_start", "s9", "Mamie", "viewer"));
    EXPECT_EQ(fs.all("viewerOpen"), (std::vector<shellEvent>{{"viewerOpen", "s9", "Mamie"}}));

    // "rc_end" stops both roles; a reason becomes a notice.
    Msg end = rc("rc_end", "");
    // Without a Reason, both roles stop and no notice appears.
    onMessage(end);
    EXPECT_FALSE(hostActive());
    EXPECT_EQ(fs.count("viewerClose"), 1u);
    EXPECT_EQ(fs.count("notice"), 0u);
    end.Reason = "Tonton a terminé.";
    // A Reason is shown after the "Aide à distance : " prefix.
    onMessage(end);
    EXPECT_EQ(fs.all("notice"), (std::vector<shellEvent>{{"notice", "Aide à distance : Tonton a terminé.", ""}}));
    // Drains the messages sent so far; the result is not checked.
    answers();

    // rc_wait shows a waiting notice that names the peer.
    onMessage(rc("rc_wait", "s5", "Mamie"));
    EXPECT_EQ(fs.all("notice").back().a, "En attente de l'accord de Mamie…");
}

TEST_F(HelpTest, AcceptanceDoesNotOutliveItsConnectionOrAnEnd) {
    // A lost connection and an rc_end must each clear the acceptance and close the card still
    // open.
    for (bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "connection lost" : "rc_end");
        fs.cards.clear();
        onMessage(rc("rc_ask", "s4", "Tonton"));
        fs.cards[0].done(true);
        onMessage(rc("rc_ask", "s5", "Tonton"));  // a card still open
        fs.events.clear();
        if (lost) rcConnectionLost();
        else onMessage(rc("rc_end", ""));
        EXPECT_TRUE(fs.cards[1].closed);
        EXPECT_EQ(consent, 0u);
        EXPECT_EQ(acceptedSess, "");
        // The earlier acceptance of s4 no longer starts hosting.
        onMessage(rc("rc_start", "s4", "Tonton", "host"));
        EXPECT_FALSE(hostActive());
        auto out = answers();
        ASSERT_EQ(out.size(), 1u);  // only the first card's answer; the closed one answers nothing
        expectAnswer(out[0], "s4", "yes");
    }
}

}  // namespace
}  // namespace vorlek::testing
