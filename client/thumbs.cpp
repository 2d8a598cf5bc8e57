#include "client/thumbs.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "client/config.h"
#include "client/gfx.h"
#include "client/imagedecode.h"
#include "client/net.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"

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

void startTask(std::function<void()> task) {
    if (starter) starter(std::move(task));
    else std::thread(std::move(task)).detach();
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
    if (start) startTask([id, w = it.iw, h = it.ih] { loadThumb(id, w, h); });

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
    if (std::string path = findImage(id); !path.empty()) {
        Bytes data;
        if (readFile(path, data)) {
            setThumb(id, data, w, h);
            return;
        }
    }
    Msg m;
    m.T = std::string(kinds::getImg);
    m.Img = id;
    if (sendMsg(m)) return;
    // Not sent: forget the entry so that a later paint asks again.
    ui([id] {
        std::lock_guard lk(thumbMu);
        auto f = thumbs.find(id);
        if (f != thumbs.end() && f->second.t->state == thumb::loading) thumbs.erase(f);
    });
}

void gotImage(const Msg& m, Bytes body) {
    const std::string& id = m.Img;
    if (!m.Code.empty() || body.empty() || !plainName(id)) {
        publish(id, goneThumb());
        return;
    }
    {
        std::error_code ec;
        std::filesystem::create_directories(fsPath(cacheDir()), ec);
        std::ofstream out(fsPath(imagePath(id, body)), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
        // A write error is ignored: the thumbnail is still shown for this run.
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
    setThumb(id, body, w, h);
}

void setThumb(const std::string& id, const Bytes& data, int w, int h) {
    auto img = decodeImage(data.data(), data.size());
    if (!img) {
        publish(id, goneThumb());
        return;
    }
    auto t = std::make_shared<thumb>();
    t->pix = scaleBGRA(*img, w, h);
    t->w = t->pix.empty() ? 0 : w;
    t->h = t->pix.empty() ? 0 : h;
    t->state = thumb::ready;
    img.reset();  // the full picture is never kept
    publish(id, std::move(t));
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
