// Test build of the program (never shipped): the same seams and start-up as
// Vorlek.exe, with the certificate pin and an invitation code taken from the
// environment, so that it can join a vorlek-home made by the test, with frame
// timing for the remote-help benchmark, and with the census of hook slots for
// the start-up test.
#include <windows.h>

#include "client/config.h"
#include "client/net.h"
#include "frame_trace.h"
#include "seams.h"
#include "slot_census.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    vorlek::installSeams();
    vorlek::certPin = vorlek::envUtf8("VORLEK_TEST_PIN");
    vorlek::setPendingInvite(vorlek::envUtf8("VORLEK_TEST_INVITE"));
    vorlek::installFrameTrace();
    vorlek::installSlotCensus();
    vorlek::vorlekMain();
}
