#include "client/waitstore.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/config.h"
#include "proto/catalog.h"

namespace vorlek {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path waitDir() { return fsPath(appDir()) / "waiting"; }

// Keys are our own hex digits; anything else never names a file.
bool fileSafe(const std::string& key) {
    return !key.empty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

bool writeText(const fs::path& file, const std::string& text) { return replaceFile(file, text); }

// A file name's text (UTF-8 on every platform, never throwing).
std::string utf8(const fs::path& p) {
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The disk work the UI thread does not wait for (flushing kept items to the
// disk, writing the drafts): one long-lived thread, started at the first
// job, doing them in order.
struct diskWorker {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::optional<std::string> drafts;  // the newest texts not yet written
    bool busy = false, started = false;

    void post(std::function<void()> job) {
        std::lock_guard lk(mu);
        jobs.push_back(std::move(job));
        if (!started) {
            started = true;
            std::thread([this] { run(); }).detach();
        }
        cv.notify_all();
    }
    void offerDrafts(std::string text) {
        {
            std::lock_guard lk(mu);
            const bool queued = drafts.has_value();
            drafts = std::move(text);
            if (queued) return;  // the job already posted writes the newest
        }
        post([this] {
            std::string newest;
            {
                std::lock_guard lk(mu);
                newest = std::move(*drafts);
                drafts.reset();
            }
            writeText(fsPath(appDir()) / "drafts.json", newest);
        });
    }
    void run() {
        std::unique_lock lk(mu);
        for (;;) {
            cv.wait(lk, [this] { return !jobs.empty(); });
            auto job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            lk.unlock();
            try {
                job();
            } catch (...) {  // nothing leaves the thread; the next change writes again
            }
            lk.lock();
            busy = false;
            cv.notify_all();
        }
    }
    void flush() {
        std::unique_lock lk(mu);
        cv.wait(lk, [this] { return jobs.empty() && !busy; });
    }
};

diskWorker& worker() {
    static diskWorker* w = new diskWorker;  // lives as long as its thread
    return *w;
}

}  // namespace

std::string encodeItem(const waitingItem& it) {
    json j = {{"key", it.key},    {"kind", it.kind},       {"room", it.room},   {"room_name", it.roomLabel},
              {"text", it.text},  {"created", it.created}, {"order", it.order}, {"img_w", it.imgW},
              {"img_h", it.imgH}, {"sent", it.sent},       {"after", it.after}};
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool decodeItem(const std::string& text, waitingItem& it) {
    json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return false;
    try {
        waitingItem t;
        t.key = j.at("key").get<std::string>();
        t.kind = j.at("kind").get<std::string>();
        t.room = j.value("room", std::string());
        t.roomLabel = j.value("room_name", std::string());
        t.text = j.value("text", std::string());
        t.created = j.value("created", int64_t(0));
        t.order = j.value("order", int64_t(0));
        t.imgW = j.value("img_w", int64_t(0));
        t.imgH = j.value("img_h", int64_t(0));
        t.sent = j.value("sent", false);
        t.after = j.value("after", int64_t(-1));
        if (!fileSafe(t.key) || (t.kind != chatKinds::text && t.kind != chatKinds::image)) return false;
        it = std::move(t);
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

bool keepItem(const waitingItem& it) {
    if (!fileSafe(it.key)) return false;
    std::error_code ec;
    fs::create_directories(waitDir(), ec);
    // Whole and in place before the composer lets go of it; on the disk's
    // platters a moment later, off the UI thread (the flush is what costs).
    const fs::path file = waitDir() / (it.key + ".json");
    const std::string text = encodeItem(it);
    if (!replaceFile(file, text, false)) return false;
    worker().post([file] { flushFile(file); });
    return true;
}

void forgetItem(const std::string& key) {
    if (!fileSafe(key)) return;
    // The item's file first: a body without it is a left-over, never an item.
    std::vector<fs::path> files{waitDir() / (key + ".json"), waitDir() / (key + ".pic")};
    bool held = false;
    for (const fs::path& f : files) {
        std::error_code ec;
        fs::remove(f, ec);
        held = held || ec;
    }
    // Under Windows a file our flush still holds open cannot go yet: the
    // flush worker removes it once it has let go.
    if (held)
        worker().post([files] {
            for (const fs::path& f : files) {
                std::error_code ec;
                fs::remove(f, ec);
            }
        });
}

bool keepPicture(const std::string& key, const Bytes& body) {
    if (!fileSafe(key)) return false;
    std::error_code ec;
    fs::create_directories(waitDir(), ec);
    return replaceFile(waitDir() / (key + ".pic"),
                       std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

Bytes keptPicture(const std::string& key) {
    if (!fileSafe(key)) return {};
    std::string s = readAll(waitDir() / (key + ".pic"));
    return Bytes(s.begin(), s.end());
}

std::vector<waitingItem> loadItems() {
    std::vector<waitingItem> out;
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator d(waitDir(), ec), end; !ec && d != end; d.increment(ec)) {
        const fs::path p = d->path();
        const std::string ext = utf8(p.extension());
        if (ext == ".json") {
            waitingItem it;
            if (decodeItem(readAll(p), it) && utf8(p.stem()) == it.key &&
                (it.kind == chatKinds::text || fs::exists(waitDir() / (it.key + ".pic"))))
                out.push_back(std::move(it));
            else leftovers.push_back(p);
        } else if (ext != ".pic") {
            leftovers.push_back(p);  // a cut write's ".tmp"
        }
    }
    for (const fs::path& p : leftovers) fs::remove(p, ec);
    leftovers.clear();
    // Bodies whose item never made it to the disk.
    for (fs::directory_iterator d(waitDir(), ec), end; !ec && d != end; d.increment(ec)) {
        const fs::path p = d->path();
        if (p.extension() != ".pic") continue;
        const std::string key = utf8(p.stem());
        if (std::none_of(out.begin(), out.end(), [&](const waitingItem& t) { return t.key == key; }))
            leftovers.push_back(p);
    }
    for (const fs::path& p : leftovers) fs::remove(p, ec);
    std::stable_sort(out.begin(), out.end(),
                     [](const waitingItem& a, const waitingItem& b) { return a.order < b.order; });
    return out;
}

void keepDrafts(const std::map<std::string, std::string>& texts) {
    json j = json::object();
    for (const auto& [room, text] : texts)
        if (!text.empty()) j[room] = text;
    worker().offerDrafts(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

void flushKept() { worker().flush(); }

std::map<std::string, std::string> loadDrafts() {
    std::map<std::string, std::string> out;
    json j = json::parse(readAll(fsPath(appDir()) / "drafts.json"), nullptr, false);
    if (!j.is_object()) return out;
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
    return out;
}

}  // namespace vorlek
