#pragma once
// Builds that carry a version marker, signed with a fresh key; the install
// unit over the fake platform, the shell as a recorder, version 4 installed
// and running.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/app.h"
#include "client/update.h"
#include "install_fixture.h"
#include "proto/catalog.h"
#include "tests/unit/app/fake_shell.h"

namespace vorlek::test {

inline std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
    return s;
}

inline std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A program file of that version: some bytes, its marker, some more.
inline Bytes build(const std::string& ver) {
    versionMarker m = makeVersionMarker(ver);
    std::string s = "MZ program " + ver + " ";
    s.append(m.begin(), m.end());
    s += " rest of build " + ver;
    return bytes(s);
}

// The marker inside a build made by build().
inline const uint8_t* markerIn(const Bytes& b) {
    auto at = std::search(b.begin(), b.end(), versionMagic.begin(), versionMagic.end());
    return &*at;
}

// A fresh Ed25519 key pair: signs like vorlek-home sign does.
struct signer {
    EVP_PKEY* k = nullptr;
    signer() {
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(c);
        EVP_PKEY_keygen(c, &k);
        EVP_PKEY_CTX_free(c);
    }
    ~signer() { EVP_PKEY_free(k); }
    std::string publicHex() const {
        Bytes p(32);
        size_t n = 32;
        EVP_PKEY_get_raw_public_key(k, p.data(), &n);
        return hex(p);
    }
    Bytes sign(const Bytes& body) const {
        Bytes s(64);
        size_t n = 64;
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        EVP_DigestSignInit(c, nullptr, nullptr, nullptr, k);
        EVP_DigestSign(c, s.data(), &n, body.data(), body.size());
        EVP_MD_CTX_free(c);
        return s;
    }
};

inline std::vector<std::string> sentKinds() {
    std::vector<std::string> out;
    outFrame f;
    while (popOut(f)) out.push_back(f.m.T);
    return out;
}

class UpdateTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        resetAppState();
        fs.install();
        fs.visible = true;
        shell.dialogOrMenuOpen = [this] { return dialogOpen; };
        updateWaiterStarter = [](std::function<void()>) {};  // the tests call installWaitingUpdate
        updateIdleWait = std::chrono::milliseconds(0);
        updateKey = key.publicHex();
        put(exeRel, text(v4));
    }
    void TearDown() override {
        updateKey.clear();
        updateIdleWait = std::chrono::minutes(2);
        fs.uninstall();
        resetAppState();
        InstallTest::TearDown();
    }
    // applyUpdate of build signed with sig (hex), after a request for 5.
    void deliver(const Bytes& b, const std::string& sigHex) {
        maybeUpdate(5, "x");
        sentKinds();
        Msg m;
        m.T = std::string(kinds::updateData);
        m.Sig = sigHex;
        applyUpdate(m, b);
        drainUI();
    }
    void expectUnchanged() {
        EXPECT_EQ(get(exeRel), text(v4));
        EXPECT_FALSE(has(exeRel + ".new"));
        EXPECT_FALSE(updatePending()) << "a stop clears the request";
        EXPECT_EQ(std::count(sys.calls.begin(), sys.calls.end(), "quitApp"), 0);
    }
    // config.json as a new process reads it.
    config savedConfig() const {
        config c;
        decodeConfig(get("Local/Vorlek/config.json"), c);
        return c;
    }

    signer key;
    const Bytes v4 = build("4"), v5 = build("5");
    vorlek::testing::fakeShell fs;
    bool dialogOpen = false;
};

}  // namespace vorlek::test
