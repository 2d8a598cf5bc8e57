#include "client/imagesend.h"

#include <utility>

#include "client/app.h"
#include "client/gfx.h"
#include "client/net.h"
#include "client/shell.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"
#include "proto/frame.h"
#include "stream/workers.h"

namespace vorlek {

std::string snipRoom;

namespace {
pictureTaskStarter starter;
}  // namespace

void setPictureTaskStarter(pictureTaskStarter s) { starter = std::move(s); }

bool startPictureTask(std::function<void()> task) {
    // One long-lived worker, pictures leaving in the order given: a thread
    // per picture costs its start each time, and under Wine short threads
    // have spoiled the heap.
    static auto* pool = new workerPool(1);  // never destroyed: the worker may be busy at exit
    return startTaskOn(starter, *pool, std::move(task));
}

bool queueImage(const std::string& room, Bytes body) {
    // A body over the frame limit would make the server end the whole
    // session, and everything queued behind it with it.
    if (body.empty() || body.size() > maxBody) return false;
    Msg m;
    m.T = std::string(kinds::image);
    m.Room = room;  // empty: omitted, the common room
    return sendMsg(m, std::move(body));
}

void sendImageTo(const std::string& room, const picture& p) {
    bool queued = false;
    // Nothing thrown may end the task's thread (and with it the program): a
    // picture too large to encode is one that did not leave.
    try {
        queued = queueImage(room, encodeImage(p));
    } catch (...) {
    }
    try {
        if (queued) ui([] { shellCall(shell.scrollToEnd); });
        else ui([] { shellCall(shell.setNotice, std::string("L'image n'a pas pu partir.")); });
    } catch (...) {
    }
}

void sendImage(picture p) {
    bool started = false;
    try {
        started = startPictureTask([room = snipRoom, p = std::move(p)] { sendImageTo(room, p); });
    } catch (...) {
    }
    if (!started) shellCall(shell.setNotice, std::string("L'image n'a pas pu partir."));
}

void pasteDIB(const Bytes& dib) {
    auto p = dibToRGBA(dib);
    if (!p) {
        shellCall(shell.setNotice, std::string("Format d'image non reconnu."));
        return;
    }
    if (!online) {
        shellCall(shell.setNotice, std::string("Pas de connexion au serveur de la maison."));
        return;
    }
    snipRoom = curRoom;
    sendImage(std::move(*p));
}

void pasteFileList() {
    shellCall(shell.setNotice, std::string("Seules les images se collent ici, pas les fichiers."));
}

std::u16string clipboardText(std::string_view utf8) {
    std::u16string u = toUtf16(utf8);
    std::u16string out;
    out.reserve(u.size() + u.size() / 16 + 1);
    for (char16_t c : u) {
        if (c == u'\n') out.push_back(u'\r');
        out.push_back(c);
    }
    out.push_back(u'\0');
    return out;
}

}  // namespace vorlek
