#pragma once
// home_bench's figures against an outsider and a hostile member.
#include <memory>
#include <string>

#include "proto/frame.h"
#include "stream/stream.h"

namespace vorlek::home {
// One connection's hello (with a nickname when given); the welcome or the
// refusal in m.
std::unique_ptr<Stream> hello(const std::string& addr, const std::string& id, const std::string& key,
                              const std::string& code, Msg& m, const std::string& nick = {});
// A member's welcome delay while an outsider holds 1000 idle connections.
void idleOutsiderDelay();
// Peak memory and CPU of the server per accepted hostile picture.
void hostilePictureCost();
// A member's say -> chat p99 while another posts pictures, against idle.
void picturePosterLatency();
// Two hostile members at once (padded frames, big pictures asked for and
// not read, group burial, renames, text floods): the server's peak memory
// and a member's say -> chat p99 against idle.
void hostileMembersAtOnce();
// The server's CPU while a member sends padded frames as fast as he can,
// after his first burst.
void paddedFramesCpu();
}  // namespace vorlek::home
