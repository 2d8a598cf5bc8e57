#include "client/config.h"

#include <fcntl.h>
#include <openssl/rand.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/keyprotect.h"
#include "proto/json.h"
#include "proto/update_build.h"
#include "settings.h"

namespace vorlek {

config cfg;
std::mutex cfgMu;
// In the program file as it was built; versionText reads it back at start.
extern const versionMarker programVersionMarker;
const versionMarker programVersionMarker = makeVersionMarker(build::version);
static_assert(std::string_view(build::version).size() <= versionFieldSize, "the version text fits its marker");
std::string version = versionText(programVersionMarker.data());

int64_t atoi(const std::string& s) {
    int64_t n = 0;
    for (char c : s)
        if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
    return n;
}

std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {
std::string pathText(const std::filesystem::path& p) {
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Writes text to a new file and, when asked, flushes it to the disk
// (FlushFileBuffers through _commit on Windows, fsync elsewhere) before
// answering true, so that the rename that follows never puts an empty or
// partial file in place after a power failure.
bool writeFlushed(const std::filesystem::path& path, std::string_view data, bool flush) {
    const char* bytes = data.data();
    const size_t size = data.size();
#ifdef _WIN32
    int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
    if (fd < 0) return false;
    bool ok = true;
    for (size_t off = 0; ok && off < size;) {
#ifdef _WIN32
        const int n = _write(fd, bytes + off, unsigned(size - off));
#else
        const ssize_t n = ::write(fd, bytes + off, size - off);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) ok = false;
        else off += size_t(n);
    }
#ifdef _WIN32
    if (ok && flush && _commit(fd) != 0) ok = false;
    if (_close(fd) != 0) ok = false;
#else
    if (ok && flush && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
#endif
    return ok;
}
}  // namespace

bool replaceFile(const std::filesystem::path& path, std::string_view data, bool flush) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    std::error_code ec;
    if (writeFlushed(tmp, data, flush)) {
        // On Windows a file another handle holds open (our own flush worker,
        // a scanner, a reader) cannot be replaced until it is closed: such
        // holds last milliseconds, so the rename is tried again for a while.
        for (int tries = 0; tries < 50; ++tries) {
            std::filesystem::rename(tmp, path, ec);
            if (!ec) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }
    std::filesystem::remove(tmp, ec);
    return false;
}

bool flushFile(const std::filesystem::path& file) {
#ifdef _WIN32
    int fd = _wopen(file.c_str(), _O_RDWR | _O_BINARY);
    if (fd < 0) return false;
    bool ok = _commit(fd) == 0;
    return _close(fd) == 0 && ok;
#else
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
#endif
}

std::string randomHex(size_t n) {
    std::vector<unsigned char> raw(n);
    if (RAND_bytes(raw.data(), static_cast<int>(n)) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string envUtf8(const char* name) {
#ifdef _WIN32
    // The narrow getenv gives the ANSI code page; user names are often not ASCII.
    std::wstring wname(name, name + std::strlen(name));
    const wchar_t* v = _wgetenv(wname.c_str());
    return v ? pathText(std::filesystem::path(std::wstring(v))) : std::string();
#else
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
#endif
}

std::string appDir() {
    std::string base = envUtf8("LOCALAPPDATA");
    if (base.empty()) {
#ifdef _WIN32
        base = envUtf8("APPDATA");
#else
        base = envUtf8("XDG_CONFIG_HOME");
        if (base.empty() && !envUtf8("HOME").empty()) base = pathText(fsPath(envUtf8("HOME")) / ".config");
#endif
    }
    return pathText(fsPath(base) / "Vorlek");
}

std::string cacheDir() { return pathText(fsPath(appDir()) / "cache"); }

std::string encodeConfig(const config& c) {
    std::string out = "{\n";
    auto str = [&](const char* key, const std::string& v) {
        out += " \"";
        out += key;
        out += "\": ";
        appendJsonString(out, v);
    };
    auto num = [&](const char* key, int64_t v) {
        out += " \"";
        out += key;
        out += "\": ";
        out += std::to_string(v);
    };
    str("id", c.ID);
    out += ",\n";
    str("nick", c.Nick);
    out += ",\n";
    num("last", c.Last);
    out += ",\n";
    num("ver", c.Ver);
    std::string key = protectKey(c.Key);
    if (!key.empty()) {
        out += ",\n";
        str("key", key);
    }
    if (!c.Via.empty()) {
        out += ",\n";
        str("via", c.Via);
    }
    if (c.Upd != 0) {
        out += ",\n";
        num("upd", c.Upd);
    }
    if (!c.UpdSig.empty()) {
        out += ",\n";
        str("upd_sig", c.UpdSig);
    }
    out += "\n}";
    return out;
}

void decodeConfig(const std::string& text, config& c) {
    using nlohmann::json;
    json v = json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return;
    // A key of the wrong type is skipped; the others are still taken.
    auto str = [&](const char* key, std::string& dst) {
        const json* x = findKey(v, key);
        if (x && x->is_string()) dst = x->get<std::string>();
    };
    auto num = [&](const char* key, int64_t& dst) {
        const json* x = findKey(v, key);
        if (!x) return;
        if (x->is_number_integer() && !x->is_number_unsigned()) dst = x->get<int64_t>();
        else if (x->is_number_unsigned() && x->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
            dst = static_cast<int64_t>(x->get<uint64_t>());
    };
    str("id", c.ID);
    str("nick", c.Nick);
    num("last", c.Last);
    num("ver", c.Ver);
    str("key", c.Key);
    str("via", c.Via);
    num("upd", c.Upd);
    str("upd_sig", c.UpdSig);
}

void loadConfig() {
    std::error_code ec;
    std::filesystem::create_directories(fsPath(cacheDir()), ec);
    bool plainKey = false;
    {
        std::ifstream in(fsPath(appDir()) / "config.json", std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            decodeConfig(text, cfg);
            if (!cfg.Key.empty()) {
                std::string plain = unprotectKey(cfg.Key);
                plainKey = plain == cfg.Key;
                cfg.Key = plain;
            }
        }
    }
    if (cfg.ID.size() >= 16) {
        // A key left in clear by an older version is rewritten protected now.
        if (plainKey) saveConfig();
        return;
    }
    std::string id = randomHex(16);
    if (id.empty()) return;
    cfg.ID = id;
    saveConfig();
}

namespace {
// Serialises the writing of config.json, so that the last writer always
// writes the newest settings. cfgMu is held only to copy them: a paint that
// reads the nickname never waits on the disk.
std::mutex writeMu;

// saveConfigLater's writer: saves asked, saves written, writer running.
std::mutex laterMu;
std::condition_variable laterCv;
uint64_t laterAsked = 0, laterDone = 0;
bool laterRunning = false;

void laterWriter() {
    std::unique_lock lk(laterMu);
    while (laterDone != laterAsked) {
        const uint64_t upTo = laterAsked;
        lk.unlock();
        saveConfig();
        lk.lock();
        laterDone = upTo;
        laterCv.notify_all();
    }
    laterRunning = false;
}
}  // namespace

void saveConfigLater() {
    std::lock_guard lk(laterMu);
    ++laterAsked;
    if (laterRunning) return;
    laterRunning = true;
    std::thread(laterWriter).detach();
}

void waitConfigSaved() {
    std::unique_lock lk(laterMu);
    const uint64_t upTo = laterAsked;
    laterCv.wait(lk, [upTo] { return laterDone >= upTo; });
}

void saveConfig() {
    std::lock_guard writing(writeMu);
    config c;
    {
        std::lock_guard lk(cfgMu);
        c = cfg;
    }
    std::string text = encodeConfig(c);
    replaceFile(fsPath(appDir()) / "config.json", text);
}

}  // namespace vorlek
