#pragma once
// Scale rule, palette and name colours shared by every painted window.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlek {

extern int dpi;  // set once at start-up, never below 96

// A length in 96-DPI units to device pixels, truncating toward zero.
inline int dp(int v) { return v * dpi / 96; }

// Windows colour value of #RRGGBB.
constexpr uint32_t rgb(uint32_t hex) { return ((hex >> 16) & 0xFF) | (hex & 0xFF00) | ((hex & 0xFF) << 16); }

constexpr uint32_t colPaper = rgb(0xF7F2E8);
constexpr uint32_t colSide = rgb(0x2D3A3F);
constexpr uint32_t colSideLo = rgb(0x3B4A50);
constexpr uint32_t colSideTxt = rgb(0xEEE9DF);
constexpr uint32_t colSideDim = rgb(0x9DAAAD);
constexpr uint32_t colInk = rgb(0x262624);
constexpr uint32_t colDim = rgb(0x858076);
constexpr uint32_t colWhite = rgb(0xFFFFFF);
constexpr uint32_t colMine = rgb(0xD8E9D3);
constexpr uint32_t colAccent = rgb(0xC95A34);
constexpr uint32_t colAccentD = rgb(0xA94726);
constexpr uint32_t colHelp = rgb(0xFBE7CF);
constexpr uint32_t colHelpBd = rgb(0xE5A35E);
constexpr uint32_t colLine = rgb(0xE3DBCB);
constexpr uint32_t colGreen = rgb(0x5FC27A);
constexpr uint32_t colRed = rgb(0xC62828);
constexpr uint32_t colBtn = rgb(0xEAE2D3);
constexpr uint32_t colBtnH = rgb(0xDFD5C2);

constexpr uint32_t nickColors[8] = {rgb(0xB54A2A), rgb(0x2B7A6B), rgb(0x6A4CA8), rgb(0x2F6DA8),
                                    rgb(0xA83F7A), rgb(0x7A6A1F), rgb(0x3F7D3A), rgb(0x9A3B3B)};

// FNV-1a of the id's bytes modulo 8; an empty id takes index 5.
uint32_t nickColor(std::string_view id);

// UTF-8 to UTF-16 for the platform's text calls: every byte that is not part
// of a valid sequence becomes U+FFFD, and U+0000 is dropped (it would end
// the text early).
std::u16string toUtf16(std::string_view s);
// The same into out (cleared first), so a caller can reuse its buffer.
void toUtf16(std::string_view s, std::u16string& out);

// Bits 0-15 and 16-31 of a window message's long parameter as signed 16-bit
// values, so that positions left of or above the screen stay negative.
inline int loword(int64_t lp) { return static_cast<int16_t>(static_cast<uint16_t>(lp & 0xFFFF)); }
inline int hiword(int64_t lp) { return static_cast<int16_t>(static_cast<uint16_t>((lp >> 16) & 0xFFFF)); }

}  // namespace vorlek
