#pragma once
// Installation into appDir, autostart through the per-user Run value, the
// signed self-update and the uninstall. The decisions (which file moves
// where, in which order, what is restored on which failure) live here; the
// platform calls go through installSys, which client/win32 installs and
// tests replace with a recording fake.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/records.h"
#include "stream/error.h"
#include "stream/stream.h"

namespace vorlek {

// Paths are UTF-8. The file operations have a portable implementation
// (std::filesystem and stdio, wide paths on Windows) that the platform class
// inherits; the rest is the platform's.
class installSys {
public:
    virtual ~installSys() = default;

    virtual bool exists(const std::string& path);
    // Opens from, creates or truncates to, copies every byte, flushes to to
    // the disk and closes both; a failed flush or close of to is a failure.
    virtual Error copyFile(const std::string& from, const std::string& to);
    // Creates or truncates path, writes data and flushes it to the disk
    // before answering (mode 0755 where modes exist): a rename that follows
    // never puts a file in place whose bytes a power cut could still lose.
    virtual Error writeFile(const std::string& path, const Bytes& data);
    virtual Error readFile(const std::string& path, Bytes& data);  // the whole file
    // Replaces to when it exists; on Windows written through to the disk
    // before answering.
    virtual Error rename(const std::string& from, const std::string& to);
    virtual void remove(const std::string& path);      // errors ignored
    virtual void removeTree(const std::string& path);  // errors ignored

    virtual std::string selfPath() = 0;  // the running program file; empty when unknown
    // The per-user Run value "Vorlek". Each opens the Run key (creating it)
    // and closes it again; when the key cannot be opened set and delete do
    // nothing and has answers false.
    virtual void setRunValue(const Bytes& utf16z) = 0;
    virtual void deleteRunValue() = 0;
    virtual bool hasRunValue() = 0;
    // Starts exe with args (switches without spaces), not waited for.
    virtual Error startProgram(const std::string& exe, const std::vector<std::string>& args) = 0;
    // Starts the command interpreter with this exact command line.
    virtual Error startInterpreter(const std::string& commandLine) = 0;
    // Posts 32772 to a running "VorlekMain"; false when there is none.
    virtual bool askRunningToQuit() = 0;
    virtual void sleepMs(int ms) = 0;
    virtual void showError(const std::string& text) = 0;  // message box titled "Vorlek"
    virtual void quitApp() = 0;                           // UI thread
};

// Installs the platform (nullptr removes it). Start-up, before any other
// thread. Without one every operation below does nothing.
void setInstallSys(installSys* s);
installSys* installPlatform();  // the one installed, or nullptr

// "Vorlek.exe" in appDir, and its ".new" and ".old" siblings.
std::string installedExe();
// The signature of the build the last update put in place (cfg.UpdSig);
// saved at once when it changes.
void recordUpdateSig(const std::string& sig);

// Both paths cleaned lexically ('/' and '\' alike, repeated separators, "."
// and "..") and compared without regard to letter case.
bool samePath(const std::string& a, const std::string& b);

// The Run value's data: a double quote, exe, "\" --tray", as UTF-16LE with
// its terminating zero (the size written is this size).
Bytes runValueData(const std::string& exe);

// UI thread.
void setAutostart(bool on);
bool autostartOn();

// If cfg.Ver differs: sets it and saves config.json.
void recordVersion(int64_t number);

// Start-up: true when the caller must end at once because the installed copy
// was started instead.
bool ensureInstalled();

// The command line that removes dir once this process has gone: the
// interpreter waits about two seconds, then removes the folder. Nothing when
// dir holds a double quote or a percent sign, which the interpreter would
// act on instead of taking them as part of the path.
std::optional<std::string> removalCommandLine(const std::string& dir);

// "--uninstall": the Run value, a running instance (32772, then 1 s), the
// cache, config.json and ".old", then the delayed removal of appDir.
void uninstall();

}  // namespace vorlek
