#include "client/imagesend.h"

#include <memory>
#include <utility>

#include "client/app.h"
#include "client/gfx.h"
#include "client/net.h"
#include "client/shell.h"
#include "client/uiqueue.h"
#include "client/waiting.h"
#include "client/waitstore.h"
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

void encodeWaiting(const std::string& key, const picture& p) {
    // Nothing thrown may end the task's thread (and with it the program): a
    // picture too large to encode is one that did not leave. A body over the
    // frame limit would make the server end the whole session, and
    // everything queued behind it with it.
    bool kept = false;
    std::shared_ptr<const Bytes> shared;
    try {
        Bytes body = encodeImage(p);
        kept = !body.empty() && body.size() <= maxBody && keepPicture(key, body);
        shared = std::make_shared<const Bytes>(kept ? std::move(body) : Bytes());
    } catch (...) {
        kept = false;
    }
    try {
        ui([key, kept, shared] {
            if (kept) pictureKept(key, shared);
            else pictureFailed(key);
        });
    } catch (...) {
    }
}

std::string sendImageTo(const std::string& room, picture p) {
    std::string key = waitPicture(room, p.w, p.h);
    bool started = false;
    try {
        started = startPictureTask([key, p = std::move(p)] { encodeWaiting(key, p); });
    } catch (...) {
    }
    if (!started) pictureFailed(key);
    return key;
}

void sendImage(picture p) { sendImageTo(snipRoom, std::move(p)); }

void pasteDIB(const Bytes& dib) {
    auto p = dibToRGBA(dib);
    if (!p) {
        shellCall(shell.setNotice, std::string("Format d'image non reconnu."));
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
