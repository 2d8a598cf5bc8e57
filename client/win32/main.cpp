// Vorlek.exe's entry point; the start-up itself is in startup.cpp.
#include <windows.h>

#include "installers.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    vorlek::installAll();
    vorlek::vorlekMain();
}
