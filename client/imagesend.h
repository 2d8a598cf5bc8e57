#pragma once
// Pictures sent to a room (pasted or snipped) and text for the clipboard.
#include <functional>
#include <string>
#include <string_view>

#include "client/picture.h"

namespace vorlek {

// The room the next picture goes to ("" for the common room). UI thread.
extern std::string snipRoom;

// UI thread: p waits at once for room as the sender's own bubble (the
// outbox, client/waiting.h); a task of its own encodes it and keeps it on
// the disk (encodeWaiting), then the outbox sends it as "image". Answers
// the waiting item's key. A task that cannot be started gives the picture
// up with the notice. Never throws.
std::string sendImageTo(const std::string& room, picture p);
void sendImage(picture p);  // to snipRoom
// The picture task: encodes p, keeps the body on the disk for the waiting
// item key and hands it to the UI thread; a picture that cannot be encoded,
// whose body exceeds the frame limit (48 MiB) or that cannot be kept is
// given up there with "L'image n'a pas pu partir.". Touches no UI state
// itself and never throws.
void encodeWaiting(const std::string& key, const picture& p);

// How picture tasks are started: by default in order on one long-lived
// worker. Tests may run them in place or keep them. False when the task
// could not be started.
using pictureTaskStarter = std::function<void(std::function<void()> task)>;
void setPictureTaskStarter(pictureTaskStarter s);
bool startPictureTask(std::function<void()> task);

// Steps of a paste after the clipboard gave its CF_DIB bytes (UI thread):
// a notice for a picture that cannot be read, else the picture goes to the
// current room (offline it waits for the next welcome). Always handled.
void pasteDIB(const Bytes& dib);

// A paste of files copied in the file manager (no picture, no text): a short
// notice rather than nothing at all. UI thread.
void pasteFileList();

// The text as CF_UNICODETEXT wants it: UTF-16, every line feed preceded by a
// carriage return, a zero unit at the end.
std::u16string clipboardText(std::string_view utf8);

}  // namespace vorlek
