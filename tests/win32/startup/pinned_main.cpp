// Test build of the program (never shipped): the same start-up, with the
// certificate pin and an invitation code taken from the environment, so that
// it can join a vorlek-home made by the test, and with frame timing for the
// remote-help benchmark.
#include <windows.h>

#include "client/app.h"
#include "client/config.h"
#include "client/host.h"
#include "client/net.h"
#include "frame_trace.h"
#include "remote_win.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    vorlek::installAppHandlers();
    vorlek::installHelpHandlers();
    vorlek::installRemoteHelp();
    vorlek::certPin = vorlek::envUtf8("VORLEK_TEST_PIN");
    vorlek::setPendingInvite(vorlek::envUtf8("VORLEK_TEST_INVITE"));
    vorlek::installFrameTrace();
    vorlek::vorlekMain();
}
