// Test build of the program (never shipped): the same seams and start-up as
// Vorlek.exe, with the certificate pin, the update key and an invitation code
// taken from the environment, so that it can join and update from a
// vorlek-home made by the test, with frame timing for the remote-help
// benchmark, and with the census of hook slots for the start-up test. Built
// twice: the second build reports version 5, the build a test publishes as an
// update.
#include <windows.h>

#include "client/config.h"
#include "client/install.h"
#include "client/net.h"
#include "frame_trace.h"
#include "seams.h"
#include "slot_census.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    vorlek::installSeams();
    vorlek::certPin = vorlek::envUtf8("VORLEK_TEST_PIN");
    vorlek::updateKey = vorlek::envUtf8("VORLEK_TEST_UPDATE_KEY");
#ifdef VORLEK_TEST_VERSION
    vorlek::version = std::string(VORLEK_TEST_VERSION);
#endif
    vorlek::setPendingInvite(vorlek::envUtf8("VORLEK_TEST_INVITE"));
    vorlek::installFrameTrace();
    vorlek::installSlotCensus();
    vorlek::vorlekMain();
}
