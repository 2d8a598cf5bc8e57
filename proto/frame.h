#pragma once
// The frame codec: 4-byte J, 4-byte B (big-endian), J bytes of JSON, B bytes
// of body. One thread reads and one thread writes a stream at a time.
#include <cstdint>

#include "proto/records.h"
#include "stream/stream.h"

namespace vorlek {

inline constexpr uint32_t maxJSON = 4194304;   // 4 MiB
inline constexpr uint32_t maxBody = 50331648;  // 48 MiB
inline constexpr const char* errBadFrame = "trame invalide";

// The first bytes of a frame: header and JSON of m, announcing a body of
// bodyLen bytes that the caller appends (room is reserved for it).
Bytes frameHead(const Msg& m, uint32_t bodyLen);

// Encodes m and writes header, JSON and body with one stream write.
// Does not check the limits.
Error Write(Stream& s, const Msg& m, const Bytes& body = {});

// Reads one frame. Limits are checked before anything is allocated.
Error Read(Stream& s, Msg& m, Bytes& body);

}  // namespace vorlek
