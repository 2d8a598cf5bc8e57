#include "client/config.h"

// Minimal until the configuration file lands: the record and its lock.
namespace vorlek {

config cfg;
std::mutex cfgMu;

std::string appDir() { return {}; }
std::string cacheDir() { return {}; }
void loadConfig() {}
void saveConfig() {}

}  // namespace vorlek
