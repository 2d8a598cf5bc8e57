// Program builds from the administrator's machine to the family's PCs: sign
// where the update key is, publish on the server with the signature, and the
// checks that keep a wrong build from being offered.
#include <sys/stat.h>

#include <fstream>

#include "home_fixture.h"
#include "proto/update_build.h"
#include "server/store.h"

namespace vorlek::hometest {
namespace {

class Builds : public Home {
protected:
    // A program file reporting version ver.
    std::string program(const std::string& name, const std::string& ver, bool marker = true) {
        std::string path = h.root + "/" + name;
        std::ofstream f(path, std::ios::binary);
        f << std::string(200000, 'M');
        if (marker) {
            versionMarker m = makeVersionMarker(ver);
            f.write(m.data(), static_cast<std::streamsize>(m.size()));
        }
        f << "fin " << ver;
        return path;
    }
    bool run(const std::vector<std::string>& args) { return runHome(args, h.root + "/cmd.log").has_value(); }
    std::string said() const { return slurp(h.root + "/cmd.log"); }
    int64_t latest() {
        home::Store db;
        EXPECT_FALSE(db.open(h.dir + "/vorlek.db"));
        auto b = db.latestBuild();
        return b ? b->version : 0;
    }
    // What a PC of version 4 is offered at its welcome.
    std::optional<Msg> welcomeOf4() {
        admin.c = Client::dial(h.addr, h.pin);
        return greet(*admin.c, helloMsg(admin.id, admin.key, {}, 0, 4));
    }
    std::string key() const { return h.dir + "/update.key"; }
};

TEST_F(Builds, ASignedBuildIsOfferedAndItsSignatureHoldsForThePCs) {
    std::string file = program("Vorlek.exe", "5");
    ASSERT_TRUE(run({"sign", key(), file})) << said();
    ASSERT_TRUE(run({"publish", h.dir, file, "5", "--sig", file + ".sig"})) << said();
    for (auto [ver, offered] : {std::pair{5, false}, std::pair{4, true}}) {
        admin.c = Client::dial(h.addr, h.pin);  // a new version on the same PC
        auto w = greet(*admin.c, helloMsg(admin.id, admin.key, {}, 0, ver));
        ASSERT_TRUE(w && w->T == "welcome");
        EXPECT_EQ(w->Latest, offered ? 5 : 0) << ver;
        EXPECT_EQ(w->Sig.size(), offered ? 128u : 0u) << ver;
    }
    admin->sendKind("get_update");
    Bytes body;
    auto up = admin->wait("update_data", &body);
    ASSERT_TRUE(up);
    EXPECT_EQ(body, fileBytes(file));
    EXPECT_EQ(up->Sig + "\n", slurp(file + ".sig"));
    // The signature verifies with the public key printed by init, as the PCs check it.
    EXPECT_TRUE(ed25519VerifyHex(h.updateKey, up->Sig, body.data(), body.size()));
    body.back() ^= 1;
    EXPECT_FALSE(ed25519VerifyHex(h.updateKey, up->Sig, body.data(), body.size()));
}

TEST_F(Builds, PublishRefusesWhatThePCsWouldNotInstall) {
    const std::string five = program("five.exe", "5"), four = program("four.exe", "4"),
                      none = program("none.exe", "", false), other = h.root + "/other.key";
    ASSERT_TRUE(run({"sign", key(), five}));
    ASSERT_TRUE(run({"sign", key(), four, "--out", h.root + "/four.sig"}));
    // A key of another family, as a second init would make.
    ASSERT_TRUE(runHome({"init", h.root + "/other"}));
    ASSERT_EQ(std::rename((h.root + "/other/update.key").c_str(), other.c_str()), 0);
    struct c {
        const char* what;
        std::vector<std::string> args;
        bool ok;
        const char* says;  // in its standard error
        int64_t latest;    // the newest offered afterwards
    } cases[] = {
        {"its own version is another", {five, "6", "--sig", five + ".sig"}, false, "reports version 5, not 6", 0},
        {"no version in the file", {none, "5", "--key", key()}, false, "carries no version marker", 0},
        {"signed by another key", {five, "5", "--key", other}, false, "signature does not match", 0},
        {"the signature of another file",
         {five, "5", "--sig", h.root + "/four.sig"},
         false,
         "signature does not match",
         0},
        {"no signature", {five, "5"}, false, "--sig", 0},
        {"a signature and a key", {five, "5", "--sig", five + ".sig", "--key", key()}, false, "--sig", 0},
        {"right", {five, "5", "--sig", five + ".sig"}, true, "", 5},
        {"the same number again", {five, "5", "--sig", five + ".sig"}, false, "version 5 is already published", 5},
        {"a lower number", {four, "4", "--sig", h.root + "/four.sig"}, false, "already published", 5},
        {"forced: a file under a number above its version",
         {five, "6", "--key", key(), "--force"},
         true,
         "warning:",
         6},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args{"publish", h.dir};
        args.insert(args.end(), k.args.begin(), k.args.end());
        EXPECT_EQ(run(args), k.ok) << said();
        EXPECT_NE(said().find(k.says), std::string::npos) << said();
        EXPECT_EQ(latest(), k.latest);
        auto w = welcomeOf4();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->Latest, k.latest);
    }
    EXPECT_NE(said().find("five.exe reports version 5, not 6"), std::string::npos)
        << "--force says what it let through";
}

TEST_F(Builds, TheServerServesAndPublishesWithoutThePrivateKey) {
    EXPECT_NE(slurp(h.root + "/init.log").find("move it"), std::string::npos) << "init says where the key belongs";
    EXPECT_EQ(slurp(h.dir + "/update.pub"), h.updateKey + "\n");
    // The administrator takes the key home.
    const std::string away = h.root + "/admin-pc.key";
    ASSERT_EQ(std::rename(key().c_str(), away.c_str()), 0);
    h.stop();
    ASSERT_TRUE(h.start()) << h.log();
    std::string file = program("Vorlek.exe", "5");
    ASSERT_TRUE(run({"sign", away, file})) << said();
    ASSERT_TRUE(run({"publish", h.dir, file, "5", "--sig", file + ".sig"})) << said();
    auto w = welcomeOf4();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Latest, 5);
    EXPECT_TRUE(ed25519VerifyHex(h.updateKey, w->Sig, fileBytes(file).data(), fileBytes(file).size()));
    // The key is nowhere in the data folder any more.
    struct stat st {};
    EXPECT_NE(stat(key().c_str(), &st), 0);
}

}  // namespace
}  // namespace vorlek::hometest
