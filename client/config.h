#pragma once
// The persisted configuration (config.json in appDir), the program version
// and the per-user directories.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlek {

struct config {
    std::string ID;    // "id": 32 lower-case hex digits, made on first start
    std::string Nick;  // "nick"
    int64_t Last = 0;  // "last": last chat seq the user has seen
    int64_t Ver = 0;   // "ver": version that last ran the installation check
    std::string Key;   // "key": device key (stored protected), omitted when empty
    std::string Via;   // "via": "lan" or "relais", omitted when empty
    // "upd": the newest number the server offered whose build this PC has
    // fetched (installed, or refused as not newer than itself); it is never
    // asked for again, so a build published under a wrong number costs one
    // download, not one per start. Omitted when 0.
    int64_t Upd = 0;
    // "upd_sig": the signature of the build an update put in place; at start
    // it tells a complete program file from one a power cut left behind.
    // Omitted when empty.
    std::string UpdSig;
};

extern config cfg;
// Guards every field of cfg; held only to read or change them, never through
// a write of config.json. Never held while calling saveConfig.
extern std::mutex cfgMu;

// The program's version text ("4", from the build), read from the version
// marker that the program file carries, so that the file and the running
// program always report the same version; and the number read from a text:
// every decimal digit in order, every other character skipped. Only a test
// build changes version, before start-up.
extern std::string version;
int64_t atoi(const std::string& s);

// UTF-8 paths. appDir is LOCALAPPDATA\Vorlek, or the per-user configuration
// directory joined with "Vorlek" when LOCALAPPDATA is empty.
std::string appDir();
std::string cacheDir();
// A UTF-8 path text as a filesystem path (wide on Windows).
std::filesystem::path fsPath(const std::string& utf8);
// Writes data to path through a temporary file beside it (path + ".tmp"),
// renamed over path: path holds either what it held before or all of data,
// never a part, should the program end meanwhile. flush: written through to
// the disk before the rename, so that a power failure cannot leave an empty
// file either. On failure the temporary is removed and the answer is false.
bool replaceFile(const std::filesystem::path& path, std::string_view data, bool flush = true);
// An environment variable as UTF-8; empty when unset.
std::string envUtf8(const char* name);

// Flushes a file's data to the disk; false when it is gone. After a
// replaceFile without flush, it makes the file outlive a power cut.
bool flushFile(const std::filesystem::path& file);
// n random bytes from the cryptographic source as 2n lower-case hex digits;
// "" on failure.
std::string randomHex(size_t n);

// Start-up only, before any other thread exists.
void loadConfig();
// Any thread, without holding cfgMu: writes config.json and flushes it
// before answering. Errors are not reported.
void saveConfig();
// Any thread, answers at once: saveConfig runs on a thread of its own, so
// the UI thread never waits on the disk. Saves asked while one is written
// are written together, with the settings as they are then.
void saveConfigLater();
// Waits until the saves asked of saveConfigLater before this call are done
// (before the process exits; tests).
void waitConfigSaved();

// Sets one field of cfg and, when that changed it, saves config.json. Any
// thread, without holding cfgMu.
template <class T>
void setConfig(T config::*field, const T& value) {
    {
        std::lock_guard lk(cfgMu);
        if (cfg.*field == value) return;
        cfg.*field = value;
    }
    saveConfig();
}

// The exact text of config.json for c (the key in its protected form), and
// the lenient decoding of such a text into c. Exposed for tests.
std::string encodeConfig(const config& c);
void decodeConfig(const std::string& text, config& c);

}  // namespace vorlek
