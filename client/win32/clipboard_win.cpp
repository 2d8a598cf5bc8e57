// The clipboard: a pasted picture (CF_DIB) and copied text (CF_UNICODETEXT).
#include "clipboard_win.h"

#include <cstring>

#include "client/imagesend.h"
#include "startup.h"

namespace vorlek {

namespace {

// Closes the clipboard on every way out once it is open.
struct openClipboard {
    bool ok;
    explicit openClipboard(HWND owner) : ok(OpenClipboard(owner) != 0) {}
    ~openClipboard() {
        if (ok) CloseClipboard();
    }
};

}  // namespace

std::optional<Bytes> clipboardDIB() {
    if (!IsClipboardFormatAvailable(CF_DIB)) return std::nullopt;
    if (IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;  // text wins
    openClipboard cb(hMain.load());
    if (!cb.ok) return std::nullopt;
    HANDLE h = GetClipboardData(CF_DIB);
    if (!h) return std::nullopt;
    const SIZE_T n = GlobalSize(h);
    const void* p = GlobalLock(h);
    if (!p) return std::nullopt;
    Bytes copy(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    GlobalUnlock(h);
    return copy;
}

bool pasteImage() {
    auto dib = clipboardDIB();
    if (dib) {
        pasteDIB(*dib);
        return true;
    }
    if (IsClipboardFormatAvailable(CF_HDROP) && !IsClipboardFormatAvailable(CF_UNICODETEXT)) {
        pasteFileList();
        return true;
    }
    return false;
}

void copyText(const std::string& text) {
    const std::u16string units = clipboardText(text);
    openClipboard cb(hMain.load());
    if (!cb.ok) return;
    EmptyClipboard();
    const SIZE_T bytes = units.size() * sizeof(char16_t);
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!g) return;
    void* p = GlobalLock(g);
    if (!p) {
        GlobalFree(g);
        return;
    }
    std::memcpy(p, units.data(), bytes);
    GlobalUnlock(g);
    // The clipboard owns the block once it is taken.
    if (!SetClipboardData(CF_UNICODETEXT, g)) GlobalFree(g);
}

}  // namespace vorlek
