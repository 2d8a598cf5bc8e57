#pragma once
// A stand-in for the platform's key protection: reversible, deterministic,
// and never the plain bytes. A blob whose first byte is not 'T' is refused.
#include "client/keyprotect.h"

namespace vorlek::test {

class fakeProtector : public keyProtector {
public:
    bool protect(const Bytes& plain, Bytes& blob) override {
        blob.assign(1, 'T');
        for (auto it = plain.rbegin(); it != plain.rend(); ++it) blob.push_back(*it ^ 0x5a);
        return true;
    }
    bool unprotect(const Bytes& blob, Bytes& plain) override {
        if (blob.empty() || blob[0] != 'T') return false;
        plain.clear();
        for (size_t i = blob.size(); i > 1; i--) plain.push_back(blob[i - 1] ^ 0x5a);
        return true;
    }
};

}  // namespace vorlek::test
