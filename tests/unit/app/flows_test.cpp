// Nickname, invitation-code, new-invitation and revocation dialogs.
#include <chrono>

#include "client/flows.h"
#include "tests/unit/app/app_fixture.h"

namespace vorlek::testing {
namespace {

// Expected label of the nickname dialog when no refusal reason is given.
const char* const nickQuestion = "Choisis le surnom que verra toute la maison (2 à 20 caractères) :";
const char* const codeQuestion =
    "Pour rejoindre le salon de la famille, colle le code d'invitation qu'on t'a envoyé (8 caractères) :";

// Calls waitWake with the current moment; true is read as a connection attempt having been
// requested, and the call consumes a pending wake token, as SetUp relies on.
bool woken() { return waitWake(std::chrono::steady_clock::now()); }

class FlowsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Clears any invitation code kept from an earlier test, since these tests check
        // pendingInvite.
        setPendingInvite("");
        woken();  // drop a token left by an earlier test
    }
};

// The nickname is sent untrimmed: surrounding spaces, an empty string and a single letter each go
// out exactly as typed.
TEST_F(FlowsTest, NicknameSentExactlyAsTyped) {
    askNick("");
    ASSERT_EQ(fs.inputs.size(), 1u);
    const inputReq& d = fs.inputs[0];
    EXPECT_EQ(d.title, "Ton surnom");
    EXPECT_EQ(d.label, nickQuestion);
    EXPECT_EQ(d.initial, "Moi");
    EXPECT_EQ(d.yes, "Valider");

    // The same dialog's callback is reused for every answer, and each answer must yield exactly
    // one nick message.
    for (const char* typed : {"  Mimi  ", "", "x"}) {
        d.done(true, typed);
        auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].T, "nick");
        EXPECT_EQ(out[0].Nick, typed);
    }
    // Cancelling sends nothing, even with text in the field.
    d.done(false, "Mimi");
    EXPECT_TRUE(sent().empty());

    // Each refusal reopens the dialog with the server's reason on top.
    for (int i = 0; i < 2; ++i) {
        // Repeated refusals each put only the latest reason above the question; reasons do not
        // pile up.
        askNick("Trop court.");
        EXPECT_EQ(fs.inputs.back().label, "Trop court.\nChoisis un autre surnom :");
    }
}

TEST_F(FlowsTest, InvitationCode) {
    struct Case {
        const char* reason;
        std::string label;
    };
    // The third reason is not shown: its expected label is the bare question.
    const Case cases[] = {
        {"", codeQuestion},
        {"Ce code n'est pas valable.", std::string("Ce code n'est pas valable.\n") + codeQuestion},
        {"Connecte-toi une première fois à la maison, pas depuis l'extérieur.", codeQuestion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        fs.inputs.clear();
        fs.events.clear();
        // Reset, so that askInvite setting it to true is observed separately in each case.
        needInvite = false;
        askInvite(c.reason);
        EXPECT_TRUE(needInvite);
        // The main window is raised before anything else is logged.
        EXPECT_EQ(fs.indexOf("raiseMain"), 0);
        ASSERT_EQ(fs.inputs.size(), 1u);
        EXPECT_EQ(fs.inputs[0].title, "Code d'invitation");
        EXPECT_EQ(fs.inputs[0].label, c.label);
        EXPECT_EQ(fs.inputs[0].initial, "");
        EXPECT_EQ(fs.inputs[0].yes, "Rejoindre");
    }

    // Each case cleared inputs, so inputs[0] is the dialog opened by the last case.
    auto& done = fs.inputs[0].done;
    // Blank or cancelled: no code, no connection attempt.
    done(true, "   \t ");
    done(false, "ABCD1234");
    EXPECT_EQ(pendingInvite(), "");
    EXPECT_FALSE(woken());
    EXPECT_EQ(fs.count("notice"), 0u);

    // Surrounding whitespace, including a newline, is trimmed before the code is stored and a wake
    // is requested.
    done(true, "  ABCD1234 \n");
    EXPECT_EQ(pendingInvite(), "ABCD1234");
    EXPECT_TRUE(woken());
    EXPECT_EQ(fs.all("notice").at(0).a, "Connexion avec le code d'invitation…");
    EXPECT_TRUE(sent().empty());  // the code travels in the next hello
}

TEST_F(FlowsTest, NewInvitationCopiesTheServersCode) {
    downloadPage = "https://maison.example/vorlek";
    // The dialog shows the server's code as its initial text and puts downloadPage into its label.
    showInvite("K7P2M9QX");
    ASSERT_EQ(fs.inputs.size(), 1u);
    const inputReq& d = fs.inputs[0];
    EXPECT_EQ(d.title, "Invitation créée");
    EXPECT_EQ(d.initial, "K7P2M9QX");
    EXPECT_EQ(d.yes, "Copier le code");
    EXPECT_EQ(d.label,
              "Envoie ce code à la personne (WhatsApp, Signal, SMS…). Valable 7 jours, une seule fois.\n"
              "Elle l'installe depuis https://maison.example/vorlek puis le colle au premier lancement.");

    d.done(false, "K7P2M9QX");
    EXPECT_EQ(fs.count("copyText"), 0u);
    // Copying uses the server's code, not the edited field text.
    d.done(true, "edited by the user");
    EXPECT_EQ(fs.all("copyText"), (std::vector<shellEvent>{{"copyText", "K7P2M9QX", ""}}));
    EXPECT_EQ(fs.all("notice").at(0).a, "Code copié : K7P2M9QX");
}

TEST_F(FlowsTest, RevokeTrimsTheNickname) {
    askRevoke();
    ASSERT_EQ(fs.inputs.size(), 1u);
    const inputReq& d = fs.inputs[0];
    EXPECT_EQ(d.title, "Retirer quelqu'un");
    EXPECT_EQ(d.label, "Surnom de la personne dont l'accès doit être retiré (son PC sera déconnecté) :");
    EXPECT_EQ(d.initial, "");
    EXPECT_EQ(d.yes, "Retirer");
    // A blank answer after trimming and a cancel both send nothing.
    d.done(true, "  ");
    d.done(false, "Tonton");
    EXPECT_TRUE(sent().empty());
    d.done(true, " Tonton ");
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "revoke");
    EXPECT_EQ(out[0].Nick, "Tonton");
}

}  // namespace
}  // namespace vorlek::testing
