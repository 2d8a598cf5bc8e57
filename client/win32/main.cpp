// Vorlek.exe's entry point; the start-up itself is in startup.cpp.
#include <windows.h>

#include "seams.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    vorlek::installSeams();
    vorlek::vorlekMain();
}
