#pragma once
// The transcript child window ("VorlekChat"): the Win32 side of the chat
// view. It measures and paints through the GDI Canvas and turns messages
// into the portable handlers of client/chatview.h.
#include <windows.h>

namespace vorlek {

extern HWND hChat;

LRESULT CALLBACK chatProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
// Child id 10 of parent, visible, with a vertical scroll bar; placed later
// by the main window's layout. Installs the transcript's window functions
// and the app's transcript hooks.
HWND createChatWindow(HWND parent);

}  // namespace vorlek
