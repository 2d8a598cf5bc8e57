#pragma once
// The persisted configuration (config.json in appDir).
#include <cstdint>
#include <mutex>
#include <string>

namespace vorlek {

struct config {
    std::string ID;    // "id": 32 lower-case hex digits, made on first start
    std::string Nick;  // "nick"
    int64_t Last = 0;  // "last": last chat seq the user has seen
    int64_t Ver = 0;   // "ver": version that last ran the installation check
    std::string Key;   // "key": device key (stored protected), omitted when empty
    std::string Via;   // "via": "lan" or "relais", omitted when empty
};

extern config cfg;
// Guards every field of cfg and serialises the writing of config.json.
// Never held while calling saveConfig.
extern std::mutex cfgMu;

std::string appDir();
std::string cacheDir();

// Start-up only, before any other thread exists.
void loadConfig();
// Any thread, without holding cfgMu. Errors are not reported.
void saveConfig();

}  // namespace vorlek
