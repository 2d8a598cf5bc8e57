// The device key at rest, protected for the current user with DPAPI.
#include <windows.h>
#include <wincrypt.h>

#include "client/keyprotect.h"
#include "startup.h"

namespace vorlek {
namespace {

class dpapiProtector : public keyProtector {
public:
    bool protect(const Bytes& plain, Bytes& blob) override {
        DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, L"Vorlek", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return false;
        blob.assign(out.pbData, out.pbData + out.cbData);
        LocalFree(out.pbData);
        return true;
    }
    bool unprotect(const Bytes& blob, Bytes& plain) override {
        DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return false;
        plain.assign(out.pbData, out.pbData + out.cbData);
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return true;
    }
};

}  // namespace

void installDpapi() {
    static dpapiProtector p;
    setKeyProtector(&p);
}

}  // namespace vorlek
