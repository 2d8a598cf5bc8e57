#include "client/imagesend.h"

#include <memory>
#include <thread>
#include <utility>

#include "client/app.h"
#include "client/gfx.h"
#include "client/net.h"
#include "client/shell.h"
#include "client/uiqueue.h"
#include "client/waiting.h"
#include "client/waitstore.h"
#include "proto/catalog.h"

namespace vorlek {

std::string snipRoom;

namespace {
pictureTaskStarter starter;
}  // namespace

void setPictureTaskStarter(pictureTaskStarter s) { starter = std::move(s); }

void startPictureTask(std::function<void()> task) {
    if (starter) {
        starter(std::move(task));
        return;
    }
    std::thread(std::move(task)).detach();
}

void encodeWaiting(const std::string& key, const picture& p) {
    Bytes body = encodeImage(p);
    bool kept = !body.empty() && keepPicture(key, body);
    auto shared = std::make_shared<const Bytes>(std::move(body));
    ui([key, kept, shared] {
        if (kept) pictureKept(key, shared);
        else pictureFailed(key);
    });
}

std::string sendImageTo(const std::string& room, picture p) {
    std::string key = waitPicture(room, p.w, p.h);
    startPictureTask([key, p = std::move(p)] { encodeWaiting(key, p); });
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
