#include "client/help.h"

#include <memory>
#include <mutex>

#include "client/app.h"
#include "client/config.h"
#include "client/flows.h"
#include "client/net.h"
#include "client/rooms.h"
#include "client/text.h"
#include "client/waiting.h"
#include "proto/catalog.h"

namespace vorlek {

std::atomic<dialogID> consent{0};
std::string acceptedSess;
Clock::time_point lastHelpTalk{};
bool acceptedPaused = false;

namespace {

void setNotice(const std::string& text) { shellCall(shell.setNotice, text); }

void closeConsent() {
    dialogID open = consent.exchange(0);
    if (open != 0) shellCall(shell.closeDialog, open);
}

void sendSeq(std::string_view kind, int64_t seq) {
    lastHelpTalk = Clock::now();
    Msg m;
    m.T = kind;
    m.Seq = seq;
    sendRequest(m);
}

}  // namespace

void askHelp() {
    if (!online) {
        setNotice("Pas de connexion au serveur de la maison.");
        return;
    }
    if (askNickIfMissing()) return;
    const std::string room = curRoom;
    std::string label = room.empty() ? std::string("Tout le monde verra ta demande dans le salon commun.")
                                     : "Ta demande arrivera dans « " + roomName(room) + " », pas ailleurs.";
    label += "\nExplique ton problème en quelques mots (facultatif) :";
    shellCall(shell.inputDialog, std::string("Demander de l'aide"), label, std::string(),
              std::string("Envoyer la demande"), [room](bool ok, const std::string& text) {
                  if (!ok) return;
                  Msg m;
                  m.T = kinds::helpReq;
                  m.Room = room;
                  m.Text = trimSpace(text);
                  lastHelpTalk = Clock::now();
                  sendRequest(m);
                  shellCall(shell.scrollToEnd);
              });
}

void openHelpAlert(const Chat& c) {
    std::string body = c.From;
    if (c.Room.empty()) body += " a besoin d'aide.";
    else body += " a besoin d'aide (" + roomName(c.Room) + ").";
    if (!c.Text.empty()) body += "\n« " + shorten(c.Text, 200) + " »";
    const int64_t seq = c.Seq;
    dialogID id = shellCall(shell.choiceCard, std::string("Demande d'aide"), body, std::string("Je l'aide"),
                            std::string("Plus tard"), false, [seq](bool ok) {
                                helpCards.erase(seq);
                                if (ok) sendSeq(kinds::helpOffer, seq);
                            });
    if (id != 0) helpCards[seq] = id;
}

void helpCardButton(const Chat& c) {
    if (c.Kind != chatKinds::help || c.State != helpStates::open) return;
    sendSeq(isMine(c) ? kinds::helpCancel : kinds::helpOffer, c.Seq);
}

void onAsk(const Msg& m) {
    lastHelpTalk = Clock::now();
    const std::string& p = m.Peer;
    const std::string sess = m.Sess;
    // The card answers for its own session even when a newer one replaced
    // it in consent; it clears consent only while it is the one held there.
    auto self = std::make_shared<dialogID>(0);
    dialogID id = shellCall(
        shell.threeWayCard, "Autoriser " + p + " ?",
        p + " propose de t'aider.\n\n« Accepter » : " + p +
            " verra ton écran et pourra utiliser ta souris et ton clavier.\n« Regarder seulement » : " + p +
            " verra ton écran et pourra te montrer des choses avec sa souris, sans rien toucher.\n\nUn bandeau "
            "rouge restera affiché : tu pourras reprendre la main ou arrêter à tout moment.",
        std::string("Accepter"), std::string("Regarder seulement"), std::string("Refuser"), true,
        [self, sess](cardAnswer answer) {
            dialogID mine = *self;
            consent.compare_exchange_strong(mine, 0);
            const bool yes = answer != cardAnswer::no;
            if (yes) {
                acceptedSess = sess;
                acceptedPaused = answer == cardAnswer::other;
            }
            // The server sees an ordinary yes either way.
            Msg a;
            a.T = kinds::helpAnswer;
            a.Sess = sess;
            a.Code = yes ? codes::yes : codes::no;
            sendMsg(a);
        });
    *self = id;
    if (id != 0) consent = id;
}

void onRcWait(const Msg& m) {
    lastHelpTalk = Clock::now();
    setNotice("En attente de l'accord de " + m.Peer + "…");
}

void onRcStart(const Msg& m) {
    lastHelpTalk = Clock::now();
    closeConsent();
    // hostStart starts only the session accepted on this connection.
    if (m.Role == roles::host) shellCall(shell.hostStart, m.Sess, m.Peer);
    else shellCall(shell.viewerOpen, m.Sess, m.Peer);
}

void onRcEnd(const Msg& m) {
    rcConnectionLost();
    if (!m.Reason.empty()) setNotice("Aide à distance : " + m.Reason);
}

void rcConnectionLost() {
    closeConsent();
    // An acceptance belongs to one connection: a later "rc_start" must not use it.
    acceptedSess.clear();
    shellCall(shell.hostStop);
    shellCall(shell.viewerClose);
}

}  // namespace vorlek
