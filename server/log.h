#pragma once
// One line per event on stderr, with a UTC time stamp. Never pass a device
// key or an invitation code here.
#include <string>

namespace vorlek::home {

void logLine(const std::string& line);

}  // namespace vorlek::home
