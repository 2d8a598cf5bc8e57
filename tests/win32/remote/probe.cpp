// A small Windows program the remote-help end-to-end test runs on the helped
// PC, to see what injected input did there:
//
//   e2e_probe edit     a window "Sonde" at (40, 640), 400 × 100, whose edit
//                      field prints its whole text on a line each time it
//                      changes ("text: ..."); runs until killed
//   e2e_probe keys     prints "held:" and the virtual-key codes (two hex
//                      digits each) of the keys and mouse buttons that the
//                      desktop's input state holds down
//   e2e_probe composer prints "composer:" and the text of Vorlek's message
//                      box (the edit field of its "VorlekMain" window)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HWND edit = nullptr;

std::string utf8(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && HIWORD(wp) == EN_CHANGE) {
        std::wstring t(size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
        t.resize(size_t(GetWindowTextW(edit, t.data(), int(t.size()))));
        std::printf("text: %s\n", utf8(t).c_str());
        std::fflush(stdout);
        return 0;
    }
    if (msg == WM_SETFOCUS) {
        SetFocus(edit);
        return 0;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(w, msg, wp, lp);
}

int runEdit() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = L"VorlekProbe";
    RegisterClassW(&wc);
    HWND top = CreateWindowExW(0, L"VorlekProbe", L"Sonde", WS_POPUP | WS_VISIBLE | WS_BORDER, 40, 640, 400, 100,
                               nullptr, nullptr, wc.hInstance, nullptr);
    edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 4, 4, 390, 90, top, nullptr,
                           wc.hInstance, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

int listHeld() {
    std::printf("held:");
    for (int vk = 1; vk < 256; vk++)
        if (GetAsyncKeyState(vk) & 0x8000) std::printf(" %02x", vk);
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

BOOL CALLBACK findEdit(HWND w, LPARAM out) {
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    if (lstrcmpiW(cls, L"Edit") != 0) return TRUE;
    *reinterpret_cast<HWND*>(out) = w;
    return FALSE;
}

int composerText() {
    HWND main = FindWindowW(L"VorlekMain", nullptr), box = nullptr;
    if (main) EnumChildWindows(main, findEdit, reinterpret_cast<LPARAM>(&box));
    if (!box) {
        std::fprintf(stderr, "no message box\n");
        return 1;
    }
    std::wstring t(4096, L'\0');
    t.resize(size_t(SendMessageW(box, WM_GETTEXT, t.size(), reinterpret_cast<LPARAM>(t.data()))));
    std::printf("composer:%s\n", utf8(t).c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "edit") return runEdit();
    if (argc == 2 && std::string(argv[1]) == "keys") return listHeld();
    if (argc == 2 && std::string(argv[1]) == "composer") return composerText();
    std::fprintf(stderr, "usage: e2e_probe edit|keys|composer\n");
    return 2;
}
