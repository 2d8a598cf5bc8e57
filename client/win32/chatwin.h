#pragma once
// The transcript child window ("VorlekChat"). For now it paints the paper
// colour only; the transcript unit fills it in.
#include <windows.h>

namespace vorlek {

extern HWND hChat;

LRESULT CALLBACK chatProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
// Child id 10 of parent, visible, with a vertical scroll bar; placed later
// by the main window's layout.
HWND createChatWindow(HWND parent);

}  // namespace vorlek
