// A small Windows program the pictures end-to-end test runs on a PC:
//
//   e2e_clip dib W H RRGGBB     puts a W × H picture of that colour on the
//                               clipboard as a 24-bit bottom-up CF_DIB
//   e2e_clip text UTF8          puts the text on the clipboard (CF_UNICODETEXT)
//   e2e_clip read               prints the clipboard's text as UTF-16 units,
//                               "units: 0061 000d ..." (terminator excluded)
//   e2e_clip colour X Y W H RRGGBB
//                               a top-most window "Couleur" of that colour;
//                               prints "ready", runs until killed
//   e2e_clip record FILE ARG    appends ARG and a line feed to FILE (the
//                               test's stand-in for the program that opens
//                               pictures)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

COLORREF colour;

bool put(UINT fmt, const void* data, size_t n) {
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, n);
    bool ok = false;
    if (g) {
        std::memcpy(GlobalLock(g), data, n);
        GlobalUnlock(g);
        ok = SetClipboardData(fmt, g) != nullptr;
    }
    CloseClipboard();
    return ok;
}

unsigned long hex(const wchar_t* s) { return std::wcstoul(s, nullptr, 16); }

int putDIB(int w, int h, unsigned long rgb) {
    const size_t row = (size_t(w) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> b(sizeof(BITMAPINFOHEADER) + row * size_t(h), 0);
    auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(b.data());
    hdr->biSize = sizeof(BITMAPINFOHEADER);
    hdr->biWidth = w;
    hdr->biHeight = h;
    hdr->biPlanes = 1;
    hdr->biBitCount = 24;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = b.data() + sizeof(BITMAPINFOHEADER) + size_t(y) * row + size_t(x) * 3;
            p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16);
        }
    return put(CF_DIB, b.data(), b.size()) ? 0 : 1;
}

int readText() {
    if (!OpenClipboard(nullptr)) return 1;
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    const auto* p = h ? static_cast<const wchar_t*>(GlobalLock(h)) : nullptr;
    std::printf("units:");
    for (size_t i = 0; p && p[i]; i++) std::printf(" %04x", unsigned(p[i]));
    std::printf("\n");
    if (p) GlobalUnlock(h);
    CloseClipboard();
    return p ? 0 : 1;
}

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        HBRUSH b = CreateSolidBrush(colour);
        FillRect(dc, &ps.rcPaint, b);
        DeleteObject(b);
        EndPaint(w, &ps);
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

int showColour(int x, int y, int w, int h, unsigned long rgb) {
    colour = RGB(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"E2EColour";
    RegisterClassW(&wc);
    CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"E2EColour", L"Couleur", WS_POPUP | WS_VISIBLE, x, y, w, h,
                    nullptr, nullptr, wc.hInstance, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}

int record(const wchar_t* file, const wchar_t* arg) {
    FILE* f = _wfopen(file, L"ab");
    if (!f) return 1;
    char buf[2048];
    int n = WideCharToMultiByte(CP_UTF8, 0, arg, -1, buf, sizeof buf, nullptr, nullptr);
    if (n > 0) std::fprintf(f, "%s\n", buf);
    std::fclose(f);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"dib" && argc == 5) return putDIB(_wtoi(argv[2]), _wtoi(argv[3]), hex(argv[4]));
    if (mode == L"text" && argc == 3) return put(CF_UNICODETEXT, argv[2], (std::wcslen(argv[2]) + 1) * 2) ? 0 : 1;
    if (mode == L"read") return readText();
    if (mode == L"colour" && argc == 7)
        return showColour(_wtoi(argv[2]), _wtoi(argv[3]), _wtoi(argv[4]), _wtoi(argv[5]), hex(argv[6]));
    if (mode == L"record" && argc == 4) return record(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: e2e_clip dib W H RRGGBB | text T | read | colour X Y W H RRGGBB | record FILE ARG\n");
    return 2;
}
