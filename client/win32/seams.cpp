#include "seams.h"

#include "client/app.h"
#include "client/host.h"
#include "install_win.h"
#include "pictures_install.h"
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
    // Installation, autostart, self-update and uninstall.
    installLifecycle();

    // Pictures: paste, snip, clipboard copy, image cache (before createMain,
    // which registers the snip overlay's class).
    installPictures();

    // Notification area.
    installTray();
}

}  // namespace vorlek
