/*
 * Installs the running program into the app folder, keeps its autostart value, records the version
 * in the config, and builds the command that deletes the folder on uninstall. Platform work goes
 * through the installSys pointer given to setInstallSys. ensureInstalled copies itself to a ".new"
 * file, moves the installed copy aside to ".old", then renames the new one into place.
 */
#include "client/install.h"

#include <cstdint>

#include "client/config.h"
#include "client/gfx.h"
#include "client/text.h"

namespace vorlek {

namespace {

// Null until setInstallSys; then setAutostart, autostartOn, ensureInstalled and uninstall do
// nothing or answer false.
installSys* sys = nullptr;

std::string joinPath(const std::string& dir, const char* name) {
    std::u8string u = (fsPath(dir) / name).u8string();
    return std::string(u.begin(), u.end());
}

// Splits on both separators and resolves "." and ".." without touching the disk.
std::string cleanPath(const std::string& p) {
    // A leading separator makes the path rooted: ".." at the root is dropped, but in a relative
    // path with nothing before it it is kept. Examples: "a\\b/../c" gives "a/c", "/../x" gives
    // "/x", "../x" stays "../x".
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
installSys* installPlatform() { return sys; }

std::string installedExe() { return joinPath(appDir(), "Vorlek.exe"); }

bool samePath(const std::string& a, const std::string& b) {
    // Separator style, "." steps and letter case are ignored, so "C:\\App\\Vorlek.exe" matches
    // "c:/app/./vorlek.exe".
    return lowerUTF8(cleanPath(a)) == lowerUTF8(cleanPath(b));
}

Bytes runValueData(const std::string& exe) {
    // Each UTF-16 unit is stored low byte first, and two zero bytes end the data.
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

void recordUpdateSig(const std::string& sig) { setConfig(&config::UpdSig, sig); }

void recordVersion(int64_t number) { setConfig(&config::Ver, number); }

bool ensureInstalled() {
    if (!sys) return false;
    const std::string self = sys->selfPath();
    const int64_t cur = atoi(version);
    const std::string target = installedExe();
    // Running from the installed path, or from an unknown one, counts as installed, so only the
    // version is recorded.
    if (self.empty() || samePath(self, target)) {
        recordVersion(cur);
        return false;
    }
    int64_t installedVer;
    {
        std::lock_guard lk(cfgMu);
        installedVer = cfg.Ver;
    }
    // This is the only case that answers true: a newer installed copy is started instead of being
    // overwritten.
    if (sys->exists(target) && cur < installedVer) {
        sys->startProgram(target, {"--after-update", "--show"});
        return true;
    }
    // The copy goes to ".new" first, so a failed copy leaves the installed file untouched.
    const std::string fresh = target + ".new", old = target + ".old";
    if (Error e = sys->copyFile(self, fresh)) {
        sys->showError("Installation impossible : " + e.text);
        return false;
    }
    // The installed file is no update any more: the start-up repair must not take it for a cut-off one.
    recordUpdateSig("");
    sys->remove(old);
    sys->rename(target, old);  // there may be no installed copy yet
    // If this rename fails, the previous copy is moved back from ".old".
    if (Error e = sys->rename(fresh, target)) {
        sys->rename(old, target);
        sys->showError("Installation impossible : " + e.text);
        return false;
    }
    setAutostart(true);
    recordVersion(cur);
    return false;
}

std::optional<std::string> removalCommandLine(const std::string& dir) {
    // Both characters are refused: a quote would break the quoting, and cmd would expand a percent
    // sign.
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
