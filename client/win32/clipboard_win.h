#pragma once
// The clipboard, opened for the main window. UI thread.
#include <windows.h>

#include <optional>
#include <string>

#include "stream/stream.h"

namespace vorlek {

// The CF_DIB bytes when the clipboard holds a picture and no text; nothing
// when it holds none, also holds text, cannot be opened or locked.
std::optional<Bytes> clipboardDIB();
// The composer's paste: true when a picture was taken (and sent, or a
// notice shown) or files were (a notice); false lets the edit control paste
// as usual.
bool pasteImage();
// Puts text on the clipboard as CF_UNICODETEXT (CR LF line ends); silently
// nothing when the clipboard cannot be opened or memory runs out.
void copyText(const std::string& text);

}  // namespace vorlek
