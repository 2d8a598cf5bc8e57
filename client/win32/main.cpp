// Vorlek.exe's entry point; the start-up itself is in startup.cpp.
#include <windows.h>

#include "client/app.h"
#include "client/host.h"
#include "roots.h"
#include "remote_win.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    // Every unit that answers the session installs its handlers first.
    vorlek::installAppHandlers();
    vorlek::installHelpHandlers();
    vorlek::installRemoteHelp();
    // The relay's certificate is checked against the system's roots.
    vorlek::installSystemRoots();
    vorlek::vorlekMain();
}
