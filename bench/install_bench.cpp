// An update of a 48 MiB build (hex decoding, Ed25519 over the whole body,
// its version marker, the flushed ".new" write, then the renames once the
// program is left alone) against its bare parts done by hand in the same run:
// one OpenSSL Ed25519 verify plus one plain write of the same bytes, flushed
// to the disk likewise. Goal: at most 1.3 times the reference. Both sides start from a
// freshly filled buffer (as the frame reader hands a body over) and a synced
// disk: on a loaded VM, writing out of just-faulted memory or behind another
// write's dirty pages costs several times more than the work measured.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/config.h"
#include "client/install.h"
#include "client/uiqueue.h"
#include "client/update.h"
#include "proto/records.h"

using namespace vorlek;
using sclock = std::chrono::steady_clock;

namespace {

// Real files; the platform's calls do nothing.
struct quietSys : installSys {
    std::string selfPath() override { return {}; }
    void setRunValue(const Bytes&) override {}
    void deleteRunValue() override {}
    bool hasRunValue() override { return false; }
    Error startProgram(const std::string&, const std::vector<std::string>&) override { return {}; }
    Error startInterpreter(const std::string&) override { return {}; }
    bool askRunningToQuit() override { return false; }
    void sleepMs(int) override {}
    void showError(const std::string&) override {}
    void quitApp() override { quits++; }
    int quits = 0;
};

std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("vorlek-install-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "Vorlek");
    setenv("LOCALAPPDATA", root.c_str(), 1);

    const size_t size = 48u << 20;
    Bytes body(size);
    RAND_bytes(body.data(), int(size));
    const versionMarker mark = makeVersionMarker("5");  // newer than the running 4
    std::copy(mark.begin(), mark.end(), body.begin() + size / 2);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(kc);
    EVP_PKEY_keygen(kc, &key);
    EVP_PKEY_CTX_free(kc);
    uint8_t pub[32], sig[64];
    size_t pn = 32, sn = 64;
    EVP_PKEY_get_raw_public_key(key, pub, &pn);
    EVP_MD_CTX* sc = EVP_MD_CTX_new();
    EVP_DigestSignInit(sc, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(sc, sig, &sn, body.data(), body.size());
    EVP_MD_CTX_free(sc);

    quietSys sys;
    setInstallSys(&sys);
    updateKey = hex(pub, 32);
    version = "4";
    updateIdleWait = std::chrono::milliseconds(0);       // nobody at the PC
    updateWaiterStarter = [](std::function<void()>) {};  // the swap is called below
    Msg m;
    m.T = "update_data";
    m.Sig = hex(sig, 64);
    const std::string exe = installedExe(), plain = (root / "plain.bin").string();

    std::vector<double> ours, ref;
    for (int round = 0; round < 7; round++) {
        // Both sides get the build as the frame reader hands it over: a buffer of its own.
        Bytes copy = body, refCopy = body;
        // As on a PC: the previous program in place, no ".old" left (the
        // start-up's clean-up took it), and both writes go to new files. Made
        // after the copy, so that both sides write into memory just freed.
        {
            FILE* f = std::fopen(exe.c_str(), "wb");
            std::fputs("version 4", f);
            std::fclose(f);
        }
        fs::remove(exe + ".old");
        fs::remove(plain);
        // Both timed parts start with nothing waiting to be written back, so
        // neither pays for the other's dirty pages.
        ::sync();
        resetUpdateState();
        cfg.Upd = 0;
        maybeUpdate(5, m.Sig);
        auto t0 = sclock::now();
        applyUpdate(m, std::move(copy));
        installWaitingUpdate();
        drainUI();
        ours.push_back(std::chrono::duration<double>(sclock::now() - t0).count());

        ::sync();
        t0 = sclock::now();
        EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, 32);
        EVP_MD_CTX* vc = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(vc, nullptr, nullptr, nullptr, pk);
        bool ok = EVP_DigestVerify(vc, sig, 64, refCopy.data(), refCopy.size()) == 1;
        EVP_MD_CTX_free(vc);
        EVP_PKEY_free(pk);
        FILE* f = std::fopen(plain.c_str(), "wb");
        ok = ok && std::fwrite(refCopy.data(), 1, refCopy.size(), f) == refCopy.size();
        ok = ok && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
        ok = std::fclose(f) == 0 && ok;
        Bytes().swap(refCopy);  // as applyUpdate frees its body
        ref.push_back(std::chrono::duration<double>(sclock::now() - t0).count());
        if (!ok) {
            std::fprintf(stderr, "reference failed\n");
            return 1;
        }
    }
    if (sys.quits != 7 || fs::file_size(exe) != size) {
        std::fprintf(stderr, "the update did not take the build (%d of 7)\n", sys.quits);
        return 1;
    }
    double o = median(ours), r = median(ref);
    std::printf(
        "update, 48 MiB build                  %9.1f ms   verify + flushed write %9.1f ms   ratio %.2fx  (goal <= "
        "1.30x: %s)\n",
        o * 1e3, r * 1e3, o / r, o / r <= 1.3 ? "met" : "NOT met");
    EVP_PKEY_free(key);
    setInstallSys(nullptr);
    fs::remove_all(root);
    return 0;
}
