#include "seams.h"

#include "client/app.h"
#include "client/host.h"
#include "remote_win.h"
#include "roots.h"
#include "tray_win.h"

namespace vorlek {

void installSeams() {
    // Every unit that answers the session installs its handlers first.
    installAppHandlers();
    installHelpHandlers();
    installRemoteHelp();
    // The relay's certificate is checked against the system's roots.
    installSystemRoots();

    // Notification area.
    installTray();
}

}  // namespace vorlek
