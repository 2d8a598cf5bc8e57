#include "client/install.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "client/config.h"
#include "client/gfx.h"
#include "client/net.h"
#include "client/text.h"
#include "client/uiqueue.h"
#include "proto/catalog.h"
#include "stamp/settings_block.h"

namespace vorlek {

std::string updateKey = stamp::own().updateKey;

namespace {

installSys* sys = nullptr;
// Network thread only; atomic so that tests and the UI may read it.
std::atomic<bool> updating{false};

std::string joinPath(const std::string& dir, const char* name) {
    std::u8string u = (fsPath(dir) / name).u8string();
    return std::string(u.begin(), u.end());
}

bool busy() { return handlers.rcBusy && handlers.rcBusy(); }

// Splits on both separators and resolves "." and ".." without touching the disk.
std::string cleanPath(const std::string& p) {
    bool rooted = !p.empty() && (p[0] == '/' || p[0] == '\\');
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&] {
        if (cur.empty() || cur == ".") {
        } else if (cur == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(cur);
        } else {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (char c : p) {
        if (c == '/' || c == '\\') flush();
        else cur += c;
    }
    flush();
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); i++) out += (i ? "/" : "") + parts[i];
    return out;
}

}  // namespace

void setInstallSys(installSys* s) { sys = s; }

std::string installedExe() { return joinPath(appDir(), "Vorlek.exe"); }

bool samePath(const std::string& a, const std::string& b) {
    return lowerUTF8(cleanPath(a)) == lowerUTF8(cleanPath(b));
}

Bytes runValueData(const std::string& exe) {
    std::u16string text = toUtf16("\"" + exe + "\" --tray");
    Bytes out;
    out.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

void setAutostart(bool on) {
    if (!sys) return;
    if (on) sys->setRunValue(runValueData(installedExe()));
    else sys->deleteRunValue();
}

bool autostartOn() { return sys && sys->hasRunValue(); }

void recordVersion(int64_t number) {
    {
        std::lock_guard lk(cfgMu);
        if (cfg.Ver == number) return;
        cfg.Ver = number;
    }
    saveConfig();
}

bool ensureInstalled() {
    if (!sys) return false;
    const std::string self = sys->selfPath();
    const int64_t cur = atoi(version);
    const std::string target = installedExe();
    if (self.empty() || samePath(self, target)) {
        recordVersion(cur);
        return false;
    }
    int64_t installedVer;
    {
        std::lock_guard lk(cfgMu);
        installedVer = cfg.Ver;
    }
    if (sys->exists(target) && cur < installedVer) {
        sys->startProgram(target, {"--after-update", "--show"});
        return true;
    }
    const std::string fresh = target + ".new", old = target + ".old";
    if (Error e = sys->copyFile(self, fresh)) {
        sys->showError("Installation impossible : " + e.text);
        return false;
    }
    sys->remove(old);
    sys->rename(target, old);  // there may be no installed copy yet
    if (Error e = sys->rename(fresh, target)) {
        sys->rename(old, target);
        sys->showError("Installation impossible : " + e.text);
        return false;
    }
    setAutostart(true);
    recordVersion(cur);
    return false;
}

int64_t versionNumber(const std::string& text) {
    if (text.empty()) return 0;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > (INT64_MAX - (c - '0')) / 10) return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

void maybeUpdate(int64_t latest, const std::string& sig) {
    if (versionNumber(version) >= latest || sig.empty() || updateKey.empty() || updating.load() || busy()) return;
    updating = true;
    Msg m;
    m.T = std::string(kinds::getUpdate);
    sendMsg(m);
}

bool updatePending() { return updating.load(); }
void resetUpdateState() { updating = false; }

std::optional<Bytes> unhex(const std::string& s) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (s.size() % 2) return std::nullopt;
    Bytes out(s.size() / 2);
    for (size_t i = 0; i < out.size(); i++) {
        int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

bool ed25519Verify(const Bytes& key, const Bytes& sig, const uint8_t* body, size_t len) {
    if (key.size() != 32 || sig.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pk(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!pk) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pk.get()) != 1) return false;
    static const uint8_t none = 0;
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), len ? body : &none, len) == 1;
}

void applyUpdate(const Msg& m, Bytes body) {
    // Every way out but success clears the request, so the next "welcome" may offer the build again.
    struct stopGuard {
        bool done = false;
        ~stopGuard() {
            if (!done) updating = false;
        }
    } stop;
    if (!sys) return;
    auto key = unhex(updateKey);
    auto sig = unhex(m.Sig);
    if (!key || !sig || key->size() != 32) return;
    if (!ed25519Verify(*key, *sig, body.data(), body.size())) return;
    if (busy()) return;
    const std::string target = installedExe(), fresh = target + ".new", old = target + ".old";
    if (sys->writeFile(fresh, body)) return;
    sys->remove(old);
    if (sys->rename(target, old)) return;
    if (sys->rename(fresh, target)) {
        sys->rename(old, target);
        return;
    }
    if (sys->startProgram(target, {"--after-update", "--tray"})) {
        sys->remove(target);
        sys->rename(old, target);
        return;
    }
    stop.done = true;
    installSys* s = sys;
    ui([s] { s->quitApp(); });
}

std::optional<std::string> removalCommandLine(const std::string& dir) {
    if (dir.find_first_of("\"%") != std::string::npos) return std::nullopt;
    // cmd /c takes the outer quotes off and runs the rest; the folder stays quoted.
    return "cmd /c \"ping -n 3 127.0.0.1 >nul & rmdir /s /q \"" + dir + "\"\"";
}

void uninstall() {
    if (!sys) return;
    const std::string dir = appDir();
    auto removal = removalCommandLine(dir);
    if (!removal) {
        sys->showError("D\xC3\xA9sinstallation impossible : le chemin du dossier \xC2\xAB " + dir +
                       " \xC2\xBB contient un guillemet ou un signe pour cent.");
        return;
    }
    setAutostart(false);
    if (sys->askRunningToQuit()) sys->sleepMs(1000);
    sys->removeTree(cacheDir());
    sys->remove(joinPath(dir, "config.json"));
    sys->remove(installedExe() + ".old");
    sys->startInterpreter(*removal);
}

}  // namespace vorlek
