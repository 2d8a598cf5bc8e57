#pragma once
// The image cache: thumbnails in memory, image files on disk, "get_img"
// requests for the missing ones. Painting runs on the UI thread; loading,
// decoding and scaling run on one long-lived worker, never on the network
// thread, which only stores the answers.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/canvas.h"
#include "client/chatview.h"
#include "proto/records.h"
#include "stream/stream.h"

namespace vorlek {

// One cached thumbnail; never changed once published (a new state is a new
// thumb). pix: w × h pixels, blue, green, red, 255, only when ready.
struct thumb {
    enum : int { loading = 1, ready = 2, gone = 3 };
    std::vector<uint8_t> pix;
    int w = 0, h = 0;
    int state = loading;
};

// A cache entry: the thumb, and the image box the UI thread laid out when it
// started the load (the size an "img" answer is scaled to).
struct thumbEntry {
    std::shared_ptr<const thumb> t;
    int boxW = 0, boxH = 0;
};

// Guards thumbs; never held across a platform call, file access, decoding
// or scaling.
extern std::mutex thumbMu;
extern std::unordered_map<std::string, thumbEntry> thumbs;

// An identifier usable as a file name inside the cache folder: not empty, no
// slash, backslash, colon or control character, not "." or "..", no name
// that Windows gives a special meaning (CON, NUL, COM1... with or without an
// extension) and no trailing dot or space.
bool plainName(std::string_view id);

// cacheDir/id plus ".png" when data begins with 0x89 "PNG", ".jpg" otherwise.
std::string imagePath(const std::string& id, const Bytes& data);
// The cached file of id (".png" tried first), "" for none or a name that is
// not plain.
std::string findImage(const std::string& id);

// UI thread: the entry's image box at (ix, y + iy); a missing thumbnail
// starts exactly one load.
void paintThumb(Canvas& cv, const chatItem& it, int y);
// Worker: the cached file, else a "get_img" request. A cached file that is
// cut short or corrupt is deleted and asked for again; one that is too
// costly to decode is kept and shows as gone (tried again at the next start).
void loadThumb(const std::string& id, int w, int h);
// Network thread: an "img" answer. Stores the body in the cache (whole or
// not at all) and hands the decoding to the worker; never throws.
void gotImage(const Msg& m, Bytes body);
// Decodes straight to w × h and publishes (gone when the data does not
// decode); then a repaint is posted. Never throws.
void setThumb(const std::string& id, const Bytes& data, int w, int h);
// UI thread, on every transcript rebuild: loads in flight are forgotten so
// that a lost request is repeated.
void forgetLoadingThumbs();

// How worker tasks (loads, and the stores and decodes of "img" answers)
// start: by default on the one worker, in order. Tests may keep them to run
// later.
using thumbTaskStarter = std::function<void(std::function<void()> task)>;
void setThumbTaskStarter(thumbTaskStarter s);

// Installs paintThumb, findImage and forgetLoadingThumbs into chatWin and
// gotImage into the session's handlers.
void installThumbs();
// Empties the cache (tests).
void resetThumbs();

}  // namespace vorlek
