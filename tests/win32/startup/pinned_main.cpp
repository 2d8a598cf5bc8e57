// Test build of the program (never shipped): the same start-up and seams,
// with the certificate pin, the update key and an invitation code taken from
// the environment, so that it can join and update from a vorlek-home made by
// the test, and with frame timing for the remote-help benchmark. Built twice:
// the second build reports version 5, the build a test publishes as an update.
#include <windows.h>

#include "client/app.h"
#include "client/config.h"
#include "client/install.h"
#include "client/net.h"
#include "frame_trace.h"
#include "installers.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    vorlek::installAll();
    vorlek::certPin = vorlek::envUtf8("VORLEK_TEST_PIN");
    vorlek::updateKey = vorlek::envUtf8("VORLEK_TEST_UPDATE_KEY");
#ifdef VORLEK_TEST_VERSION
    vorlek::version = std::string(VORLEK_TEST_VERSION);
#endif
    vorlek::setPendingInvite(vorlek::envUtf8("VORLEK_TEST_INVITE"));
    vorlek::installFrameTrace();
    vorlek::vorlekMain();
}
