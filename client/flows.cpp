#include "client/flows.h"

#include <mutex>

#include "client/app.h"
#include "client/config.h"
#include "client/net.h"
#include "client/shell.h"
#include "client/text.h"
#include "client/waiting.h"
#include "proto/catalog.h"
#include "stamp/settings_block.h"

namespace vorlek {

bool needInvite = false;
std::string downloadPage = stamp::own().downloadURL;

bool askNickIfMissing() {
    {
        std::lock_guard lk(cfgMu);
        if (!cfg.Nick.empty()) return false;
    }
    askNick("");
    return true;
}

void askNick(const std::string& err) {
    std::string label = "Choisis le surnom que verra toute la maison (2 à 20 caractères) :";
    if (!err.empty()) label = err + "\nChoisis un autre surnom :";
    std::string current;
    {
        std::lock_guard lk(cfgMu);
        current = cfg.Nick;
    }
    // The server judges the nickname; it is sent exactly as typed.
    shellCall(shell.inputDialog, std::string("Ton surnom"), label, current, std::string("Valider"),
              [](bool ok, const std::string& text) {
                  if (!ok) return;
                  Msg m;
                  m.T = kinds::nick;
                  m.Nick = text;
                  sendRequest(m);
              });
}

void askInvite(const std::string& reason) {
    needInvite = true;
    showMain();
    std::string label =
        "Pour rejoindre le salon de la famille, colle le code d'invitation qu'on t'a envoyé (8 caractères) :";
    // The "outside the home network" refusal says nothing the sentence does not.
    if (!reason.empty() && reason.find("depuis l'extérieur") == std::string::npos) label = reason + "\n" + label;
    shellCall(shell.inputDialog, std::string("Code d'invitation"), label, std::string(), std::string("Rejoindre"),
              [](bool ok, const std::string& text) {
                  if (!ok) return;
                  std::string code = trimSpace(text);
                  if (code.empty()) return;
                  setPendingInvite(code);
                  shellCall(shell.setNotice, std::string("Connexion avec le code d'invitation…"));
                  wakeNet();
              });
}

void showInvite(const std::string& code) {
    std::string label =
        "Envoie ce code à la personne (WhatsApp, Signal, SMS…). Valable 7 jours, une seule fois.\n"
        "Elle l'installe depuis " +
        downloadPage + " puis le colle au premier lancement.";
    shellCall(shell.inputDialog, std::string("Invitation créée"), label, code, std::string("Copier le code"),
              [code](bool ok, const std::string&) {
                  if (!ok) return;
                  // The server's code, whatever the field was edited into.
                  shellCall(shell.copyText, code);
                  shellCall(shell.setNotice, "Code copié : " + code);
              });
}

void askRevoke() {
    shellCall(shell.inputDialog, std::string("Retirer quelqu'un"),
              std::string("Surnom de la personne dont l'accès doit être retiré (son PC sera déconnecté) :"),
              std::string(), std::string("Retirer"), [](bool ok, const std::string& text) {
                  if (!ok) return;
                  std::string nick = trimSpace(text);
                  if (nick.empty()) return;
                  Msg m;
                  m.T = kinds::revoke;
                  m.Nick = nick;
                  // The connection may have gone while the dialog was open.
                  if (!sendRequest(m)) shellCall(shell.setNotice, std::string(noHomeConnection));
              });
}

}  // namespace vorlek
