#pragma once
// Protection of the device key at rest. The platform's per-user secret store
// (DPAPI on Windows, installed by client/win32) does the work; tests install
// a double. The stored text carries a marker so that a protected value can be
// told from a plain key written by an older version.
#include <string>

#include "stream/stream.h"

namespace vorlek {

class keyProtector {
public:
    virtual ~keyProtector() = default;
    virtual bool protect(const Bytes& plain, Bytes& blob) = 0;
    virtual bool unprotect(const Bytes& blob, Bytes& plain) = 0;
};

// Start-up, before any other thread: installs the platform's protector
// (nullptr removes it) and forgets the last protected text. The object must
// outlive every save.
void setKeyProtector(keyProtector* p);

// Prefix of a protected value in config.json; base64 of the blob follows.
inline constexpr const char* protectedKeyMark = "prot1:";

// The form of key stored in config.json: the marker and the protected blob.
// When protection fails now, the last protected text of this same key (from
// an earlier save, or read from the file) is given again, so that a passing
// failure never costs the device its key. Empty when key is empty, or when
// it was never protected: the key is then left out of the file rather than
// written plain. Any thread.
std::string protectKey(const std::string& key);

// The plain key from its stored form. A value without the marker is an old
// plain key and is used as is; a marked value that cannot be unprotected
// gives the empty key.
std::string unprotectKey(const std::string& stored);

}  // namespace vorlek
