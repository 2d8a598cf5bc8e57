#pragma once
// Programs started by the Windows tests under Wine.
#include <windows.h>

#include <string>

namespace vorlek::test {

// A host path as Wine sees it: the host's root is drive Z:.
inline std::wstring winPath(const std::string& unixPath) {
    std::wstring w = L"Z:";
    for (char c : unixPath) w += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return w;
}

// A program started with args; ended by force if still running at the end.
struct proc {
    PROCESS_INFORMATION pi{};
    bool ok = false;
    proc(const std::wstring& exe, const std::wstring& args) {
        std::wstring cmd = L"\"" + exe + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    }
    ~proc() {
        if (!ok) return;
        if (running()) TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    proc(const proc&) = delete;
    proc& operator=(const proc&) = delete;

    // Exit code, or -1 if still running after the wait.
    long waitExit(DWORD ms) {
        if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return static_cast<long>(code);
    }
    bool running() { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
};

}  // namespace vorlek::test
