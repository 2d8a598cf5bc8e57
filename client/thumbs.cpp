#include "client/thumbs.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/config.h"
#include "client/gfx.h"
#include "client/imagedecode.h"
#include "client/thumbdecode.h"
#include "client/net.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"
#include "stream/workers.h"

namespace vorlek {

std::mutex thumbMu;
std::unordered_map<std::string, thumbEntry> thumbs;

namespace {

thumbTaskStarter starter;

#ifdef _WIN32
constexpr char pathSep = '\\';
#else
constexpr char pathSep = '/';
#endif

std::shared_ptr<const thumb> stateOnly(int state) {
    auto t = std::make_shared<thumb>();
    t->state = state;
    return t;
}

const std::shared_ptr<const thumb>& loadingThumb() {
    static const auto t = stateOnly(thumb::loading);
    return t;
}

const std::shared_ptr<const thumb>& goneThumb() {
    static const auto t = stateOnly(thumb::gone);
    return t;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Device names that Windows opens instead of a file, whatever follows the dot.
bool reservedDeviceName(std::string_view id) {
    std::string_view base = id.substr(0, id.find('.'));
    for (std::string_view r : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (iequals(base, r)) return true;
    if (base.size() == 4 && (iequals(base.substr(0, 3), "COM") || iequals(base.substr(0, 3), "LPT")) &&
        base[3] >= '0' && base[3] <= '9')
        return true;
    return false;
}

void postRepaint() {
    ui([] {
        if (chatWin.repaint) chatWin.repaint();
    });
}

void publish(const std::string& id, std::shared_ptr<const thumb> t) {
    {
        std::lock_guard lk(thumbMu);
        thumbs[id].t = std::move(t);
    }
    postRepaint();
}

// Loads and decodes run on one worker for the life of the program: a hostile
// picture may take a quarter of a gigabyte while it decodes, so one at a time
// bounds the whole, and the other core stays free for the UI and the network.
// False when the task could not be started.
bool startTask(std::function<void()> task) {
    static auto* pool = new workerPool(1);  // never destroyed: the worker may be busy at exit
    return startTaskOn(starter, *pool, std::move(task));
}

// Drops id's entry while it is still loading, so that a later paint asks again.
void forgetLoading(const std::string& id) {
    std::lock_guard lk(thumbMu);
    auto f = thumbs.find(id);
    if (f != thumbs.end() && f->second.t->state == thumb::loading) thumbs.erase(f);
}

// Where a failure must end as a gone picture and nothing may be thrown.
void publishGone(const std::string& id) noexcept {
    try {
        publish(id, goneThumb());
    } catch (...) {
        // Not even the repaint could be posted: the entry stays loading.
    }
}

bool published(const std::string& id) {
    std::lock_guard lk(thumbMu);
    auto f = thumbs.find(id);
    return f != thumbs.end() && f->second.t->state != thumb::loading;
}

// The server's file in the cache, whole or not at all. Not flushed: a file
// that a power failure spoils is found damaged and asked for again.
bool storeImage(const std::string& id, const Bytes& body) {
    std::error_code ec;
    std::filesystem::create_directories(fsPath(cacheDir()), ec);
    return replaceFile(fsPath(imagePath(id, body)),
                       std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), false);
}

std::shared_ptr<const thumb> thumbOf(thumbDecode d, int w, int h) {
    if (d.r != thumbDecode::ok) return goneThumb();
    auto t = std::make_shared<thumb>();
    t->pix = std::move(d.pix);
    t->w = t->pix.empty() ? 0 : w;
    t->h = t->pix.empty() ? 0 : h;
    t->state = thumb::ready;
    return t;
}

bool readFile(const std::string& path, Bytes& out) {
    std::ifstream in(fsPath(path), std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void placeholder(Canvas& cv, const chatItem& it, int y, const char* text) {
    cv.fillRect(it.ix, y + it.iy, it.iw, it.ih, colBtn);
    cv.text(text, it.ix, y + it.iy, it.iw, it.ih, fontID::small, colDim, textFlags::centredBoth);
}

}  // namespace

bool plainName(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (char c : id)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    if (id.back() == '.' || id.back() == ' ') return false;
    return !reservedDeviceName(id);
}

std::string imagePath(const std::string& id, const Bytes& data) {
    return cacheDir() + pathSep + id + (looksLikePNG(data.data(), data.size()) ? ".png" : ".jpg");
}

std::string findImage(const std::string& id) {
    if (!plainName(id)) return {};
    for (const char* ext : {".png", ".jpg"}) {
        std::string p = cacheDir() + pathSep + id + ext;
        std::error_code ec;
        if (std::filesystem::is_regular_file(fsPath(p), ec)) return p;
    }
    return {};
}

void paintThumb(Canvas& cv, const chatItem& it, int y) {
    const std::string& id = it.c.Img;
    std::shared_ptr<const thumb> t;
    bool start = false;
    {
        std::lock_guard lk(thumbMu);
        auto f = thumbs.find(id);
        if (f == thumbs.end()) {
            start = plainName(id);
            thumbEntry e;
            e.t = start ? loadingThumb() : goneThumb();
            e.boxW = it.iw;
            e.boxH = it.ih;
            f = thumbs.emplace(id, std::move(e)).first;
        }
        t = f->second.t;
    }
    if (start && !startTask([id, w = it.iw, h = it.ih] { loadThumb(id, w, h); })) forgetLoading(id);

    switch (t->state) {
    case thumb::ready:
        cv.blitBGRA(t->pix.empty() ? nullptr : t->pix.data(), t->w, t->h, 0, 0, t->w, t->h, it.ix, y + it.iy,
                    it.iw, it.ih);
        break;
    case thumb::gone: placeholder(cv, it, y, "Image effacée du serveur"); break;
    default: placeholder(cv, it, y, "Chargement…"); break;
    }
}

void loadThumb(const std::string& id, int w, int h) {
    try {
        // A load asked for again after a rebuild may find the first one done.
        if (published(id)) return;
        if (std::string path = findImage(id); !path.empty()) {
            Bytes data;
            if (readFile(path, data)) {
                thumbDecode d = decodeThumb(data.data(), data.size(), w, h);
                if (d.r != thumbDecode::damaged) {
                    publish(id, thumbOf(std::move(d), w, h));
                    return;
                }
            }
            // Cut short or corrupt (a write that a crash ended): asked for again.
            std::error_code ec;
            std::filesystem::remove(fsPath(path), ec);
        }
        Msg m;
        m.T = std::string(kinds::getImg);
        m.Img = id;
        if (sendMsg(m)) return;
        // Not sent: forget the entry so that a later paint asks again.
        ui([id] { forgetLoading(id); });
    } catch (...) {
        publishGone(id);
    }
}

void gotImage(const Msg& m, Bytes body) {
    const std::string& id = m.Img;
    // Nothing thrown may leave the network thread: at worst the picture is
    // gone for this run.
    try {
        if (!m.Code.empty() || body.empty() || !plainName(id)) {
            publishGone(id);
            return;
        }
        int w = dp(340), h = dp(230);
        {
            std::lock_guard lk(thumbMu);
            auto f = thumbs.find(id);
            if (f != thumbs.end() && f->second.boxW > 0 && f->second.boxH > 0) {
                w = f->second.boxW;
                h = f->second.boxH;
            }
        }
        // Decoding waits for the worker; this thread reads on. A stored
        // answer waits as its file name, so that many answers at once hold
        // no memory; one that could not be stored still shows for this run.
        std::function<void()> job;
        if (storeImage(id, body))
            job = [id, path = imagePath(id, body), w, h] {
                Bytes data;
                if (!readFile(path, data)) data.clear();
                setThumb(id, data, w, h);
            };
        else job = [id, body = std::move(body), w, h] { setThumb(id, body, w, h); };
        if (!startTask(std::move(job))) publishGone(id);
    } catch (...) {
        publishGone(id);
    }
}

void setThumb(const std::string& id, const Bytes& data, int w, int h) {
    try {
        publish(id, thumbOf(decodeThumb(data.data(), data.size(), w, h), w, h));
    } catch (...) {
        publishGone(id);
    }
}

void forgetLoadingThumbs() {
    std::lock_guard lk(thumbMu);
    for (auto i = thumbs.begin(); i != thumbs.end();) {
        if (i->second.t->state == thumb::loading) i = thumbs.erase(i);
        else ++i;
    }
}

void setThumbTaskStarter(thumbTaskStarter s) { starter = std::move(s); }

void installThumbs() {
    chatWin.paintThumb = paintThumb;
    chatWin.findImage = findImage;
    chatWin.forgetLoadingThumbs = forgetLoadingThumbs;
    handlers.gotImage = gotImage;
}

void resetThumbs() {
    std::lock_guard lk(thumbMu);
    thumbs.clear();
}

}  // namespace vorlek
