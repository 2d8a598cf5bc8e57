#pragma once
// `vorlek-home status DIR`: what an administrator checks first when someone
// says "ça ne marche plus": who the members are and when and from where each
// device last came, the invitation codes still open, the pictures kept and
// the newest published build.
#include <cstdint>
#include <string>

#include "stream/error.h"

namespace vorlek::home {

Error statusReport(const std::string& dir, int64_t now, std::string& out);

// How a device reached the server from this address (no port): "home
// network" for private, link-local and unique-local addresses, "relay" for
// any other, "relay (tunnel on this machine)" for loopback.
std::string networkPath(const std::string& addr);

int statusCommand(int argc, char** argv);

}  // namespace vorlek::home
