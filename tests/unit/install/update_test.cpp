// The signed self-update: when a build is asked for, which signatures are
// accepted (the Wycheproof Ed25519 vectors, read in place), and what is on
// disk after each failure.
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "install_fixture.h"
#include "proto/catalog.h"
#include "tests/support/testdata.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

std::string hex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
    return s;
}

// A fresh Ed25519 key pair: signs like vorlek-home publish does.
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

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<std::string> sentKinds() {
    std::vector<std::string> out;
    outFrame f;
    while (popOut(f)) out.push_back(f.m.T);
    return out;
}

class UpdateTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        updateKey = key.publicHex();
        put(exeRel, "version 4");
    }
    void TearDown() override {
        updateKey.clear();
        InstallTest::TearDown();
    }
    // applyUpdate of body signed with sig (hex), as after a request.
    void deliver(const Bytes& build, const std::string& sigHex) {
        maybeUpdate(5, "x");
        sentKinds();
        Msg m;
        m.T = std::string(kinds::updateData);
        m.Sig = sigHex;
        applyUpdate(m, build);
        drainUI();
    }
    void expectUnchanged() {
        EXPECT_EQ(get(exeRel), "version 4");
        EXPECT_FALSE(has(exeRel + ".new"));
        EXPECT_FALSE(updatePending()) << "a stop clears the request";
        EXPECT_EQ(std::count(sys.calls.begin(), sys.calls.end(), "quitApp"), 0);
    }
    signer key;
    const Bytes body = bytes("version 5");
};

}  // namespace

TEST_F(UpdateTest, ABuildIsAskedForOncePerRunWhenEverythingAllowsIt) {
    struct c {
        const char* what;
        int64_t latest;
        const char* sig;
        bool keySet, busy;
        const char* ver;
        bool asks;
    } cases[] = {
        {"newer, signed", 5, "ab", true, false, "4", true},
        {"same version", 4, "ab", true, false, "4", false},
        {"no signature", 5, "", true, false, "4", false},
        {"updating off", 5, "ab", false, false, "4", false},
        {"being helped", 5, "ab", true, true, "4", false},
        {"version not a number", 5, "ab", true, false, "4b", true},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        resetUpdateState();
        version = k.ver;
        if (!k.keySet) updateKey.clear();
        handlers.rcBusy = [&] { return k.busy; };
        maybeUpdate(k.latest, k.sig);
        EXPECT_EQ(sentKinds(), k.asks ? std::vector<std::string>{"get_update"} : std::vector<std::string>{});
        EXPECT_EQ(updatePending(), k.asks);
        maybeUpdate(k.latest, k.sig);
        EXPECT_TRUE(sentKinds().empty()) << "a second welcome while unanswered sends nothing";
        updateKey = key.publicHex();
    }
}

TEST_F(UpdateTest, WycheproofVectorsDecideWhetherTheBuildIsTaken) {
    VORLEK_TESTDATA(dir, "ed25519");
    auto doc = nlohmann::json::parse(slurp(dir / "wycheproof_ed25519_test.json"));
    int valid = 0, invalid = 0;
    for (auto& g : doc["testGroups"]) {
        updateKey = g["publicKey"]["pk"].get<std::string>();
        for (auto& t : g["tests"]) {
            SCOPED_TRACE(testing::Message() << "tcId " << t["tcId"] << " " << t["comment"]);
            put(exeRel, "version 4");
            std::filesystem::remove(root / (exeRel + ".old"));
            sys.calls.clear();
            Bytes msg = *unhex(t["msg"].get<std::string>());
            deliver(msg, t["sig"].get<std::string>());
            if (t["result"] == "valid") {
                valid++;
                EXPECT_EQ(get(exeRel), std::string(msg.begin(), msg.end()));
                EXPECT_EQ(std::count(sys.calls.begin(), sys.calls.end(), "quitApp"), 1);
            } else {
                invalid++;
                expectUnchanged();
            }
        }
    }
    EXPECT_EQ(valid + invalid, doc["numberOfTests"].get<int>());
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

TEST_F(UpdateTest, ASignedBuildReplacesTheProgramAndRestartsIt) {
    deliver(body, hex(key.sign(body)));
    EXPECT_EQ(get(exeRel), "version 5");
    EXPECT_EQ(get(exeRel + ".old"), "version 4");
    EXPECT_FALSE(has(exeRel + ".new"));
    EXPECT_EQ(sys.calls,
              (std::vector<std::string>{"start " + installedExe() + " --after-update --tray", "quitApp"}));
    EXPECT_TRUE(updatePending()) << "the process is ending: no second request";
    // Upper-case hexadecimal is hexadecimal too.
    std::string up = hex(key.sign(body));
    for (auto& c : up) c = char(std::toupper(c));
    put(exeRel, "version 4");
    sys.calls.clear();
    resetUpdateState();
    deliver(body, up);
    EXPECT_EQ(get(exeRel), "version 5");
}

TEST_F(UpdateTest, BadSignaturesKeysAndBusySessionsChangeNothing) {
    std::string good = hex(key.sign(body));
    struct c {
        const char* what;
        std::string sig, key;
        bool busy;
    } cases[] = {
        {"signed over another body", hex(key.sign(bytes("version 6"))), key.publicHex(), false},
        {"63-byte signature", good.substr(0, 126), key.publicHex(), false},
        {"65-byte signature", good + "00", key.publicHex(), false},
        {"odd number of digits", good.substr(1), key.publicHex(), false},
        {"not hexadecimal", "zz" + good.substr(2), key.publicHex(), false},
        {"no signature", "", key.publicHex(), false},
        {"key not hexadecimal", good, "g" + key.publicHex().substr(1), false},
        {"31-byte key", good, key.publicHex().substr(2), false},
        {"another key", good, signer().publicHex(), false},
        {"being helped", good, key.publicHex(), true},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        sys.calls.clear();
        handlers.rcBusy = [&] { return k.busy; };
        updateKey = k.key;
        deliver(body, k.sig);
        expectUnchanged();
        EXPECT_TRUE(sys.calls.empty());
    }
}

TEST_F(UpdateTest, EachFileOrStartFailureKeepsThePreviousProgram) {
    struct c {
        const char* fail;
        bool newLeft;  // only a failed write can leave a partial ".new"; nothing starts it
    } cases[] = {
        {"write:Vorlek.exe.new", false},
        {"rename:Vorlek.exe>Vorlek.exe.old", true},
        {"rename:Vorlek.exe.new>Vorlek.exe", true},
        {"start", false},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.fail);
        put(exeRel, "version 4");
        std::filesystem::remove(root / (exeRel + ".new"));
        sys.failing = {k.fail};
        sys.calls.clear();
        deliver(body, hex(key.sign(body)));
        EXPECT_EQ(get(exeRel), "version 4");
        EXPECT_FALSE(updatePending());
        EXPECT_EQ(std::count(sys.calls.begin(), sys.calls.end(), "quitApp"), 0);
        EXPECT_EQ(has(exeRel + ".new"), k.newLeft);
    }
    // After a failure the next welcome may ask again.
    sys.failing.clear();
    maybeUpdate(5, "x");
    EXPECT_EQ(sentKinds(), std::vector<std::string>{"get_update"});
}
