// Test build of the program (never shipped): the same seams and start-up as
// Vorlek.exe, with the certificate pin, the update key, an invitation code
// and the idle time an update waits for taken from the environment, so that
// it can join and update from a vorlek-home made by the test, with frame
// timing for the remote-help benchmark, and with the census of hook slots for
// the start-up test. The update test makes builds of other versions from it
// by rewriting its version marker (stamp_version.pl).
#include <windows.h>

#include <chrono>
#include <cstdlib>

#include "client/config.h"
#include "client/net.h"
#include "client/update.h"
#include "frame_trace.h"
#include "seams.h"
#include "slot_census.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    vorlek::installSeams();
    vorlek::certPin = vorlek::envUtf8("VORLEK_TEST_PIN");
    vorlek::updateKey = vorlek::envUtf8("VORLEK_TEST_UPDATE_KEY");
    if (std::string idle = vorlek::envUtf8("VORLEK_TEST_UPDATE_IDLE_MS"); !idle.empty())
        vorlek::updateIdleWait = std::chrono::milliseconds(std::atoll(idle.c_str()));
    vorlek::setPendingInvite(vorlek::envUtf8("VORLEK_TEST_INVITE"));
    vorlek::installFrameTrace();
    vorlek::installSlotCensus();
    vorlek::vorlekMain();
}
