#pragma once
// Pictures sent to a room (pasted or snipped) and text for the clipboard.
#include <functional>
#include <string>
#include <string_view>

#include "client/picture.h"

namespace vorlek {

// The room the next picture goes to ("" for the common room). UI thread.
extern std::string snipRoom;

// Queues body as "image" for room; false (nothing sent) for an empty body,
// one over the frame limit (48 MiB), or a message sendMsg refused.
bool queueImage(const std::string& room, Bytes body);
// Encodes p and sends it as "image" to room; then posts scrollToEnd, or the
// notice "L'image n'a pas pu partir." when the picture could not be encoded,
// its body exceeds the frame limit (48 MiB) or the message was refused. Runs
// on the calling thread, touches no UI state and never throws.
void sendImageTo(const std::string& room, const picture& p);
// UI thread: starts sendImageTo(snipRoom, p) as a picture task; the notice
// when the task cannot be started. Never throws.
void sendImage(picture p);

// How picture tasks are started: by default in order on one long-lived
// worker. Tests may run them in place or keep them. False when the task
// could not be started.
using pictureTaskStarter = std::function<void(std::function<void()> task)>;
void setPictureTaskStarter(pictureTaskStarter s);
bool startPictureTask(std::function<void()> task);

// Steps of a paste after the clipboard gave its CF_DIB bytes (UI thread):
// a notice for a picture that cannot be read or while offline, else the
// picture goes to the current room. Always handled.
void pasteDIB(const Bytes& dib);

// A paste of files copied in the file manager (no picture, no text): a short
// notice rather than nothing at all. UI thread.
void pasteFileList();

// The text as CF_UNICODETEXT wants it: UTF-16, every line feed preceded by a
// carriage return, a zero unit at the end.
std::u16string clipboardText(std::string_view utf8);

}  // namespace vorlek
