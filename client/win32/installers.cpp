#include "installers.h"

#include "client/app.h"
#include "client/host.h"
#include "install_win.h"
#include "remote_win.h"
#include "roots.h"

namespace vorlek {

void installAll() {
    // Every unit that answers the session installs its handlers first.
    installAppHandlers();
    installHelpHandlers();
    installRemoteHelp();
    // The relay's certificate is checked against the system's roots.
    installSystemRoots();
    installLifecycle();
}

}  // namespace vorlek
