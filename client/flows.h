#pragma once
// The nickname, invitation-code, new-invitation and revocation dialogs
// (UI thread). The server judges nicknames and codes; these only ask and send.
#include <string>

namespace vorlek {

// The notice when something for the server cannot be sent now.
inline constexpr const char* noHomeConnection = "Pas de connexion au serveur de la maison.";

// An invitation code is needed: offered by the tray menu and the status strip.
extern bool needInvite;
// The download page named in a new invitation (build-time setting; tests set it).
extern std::string downloadPage;

// The nickname dialog; err (the server's reason) goes above the question.
void askNick(const std::string& err);
// Before an action that needs a nickname: when there is none yet, opens the
// nickname dialog and answers true (the action stops there).
bool askNickIfMissing();
// The invitation-code dialog; a reason about being outside is not shown.
void askInvite(const std::string& reason);
// Shows a freshly created invitation code, offering to copy it.
void showInvite(const std::string& code);
// Asks whose access to withdraw and sends "revoke"; says so when it cannot
// be sent.
void askRevoke();

}  // namespace vorlek
