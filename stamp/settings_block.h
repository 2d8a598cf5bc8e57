#pragma once
// The family's settings inside the program file: one reserved block of fixed
// size, found by the markers at its two ends. A generic build leaves every
// field empty; `vorlek-home client` writes a family's values into a copy of
// the file, so that nobody needs a compiler to make a family's Vorlek.exe.
// The client reads the block of its own image at start; nothing else in the
// file depends on what the block holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlek::stamp {

struct Settings {
    std::string serverAddr;   // home network address, host:port
    std::string relayURL;     // wss://...
    std::string certPin;      // 64 hex digits
    std::string updateKey;    // 64 hex digits
    std::string downloadURL;  // shown with invitation codes
};

inline constexpr size_t blockSize = 4096;
inline constexpr size_t markerSize = 32;
inline constexpr char beginMarker[] = "VORLEK-FAMILY-SETTINGS-BEGIN/1";
inline constexpr char endMarker[] = "VORLEK-FAMILY-SETTINGS-END/1";
static_assert(sizeof beginMarker <= markerSize && sizeof endMarker <= markerSize);

// Where each field lives: offset and size of its slot, which holds the text
// and at least one NUL after it.
struct Slot {
    size_t offset, size;
};
inline constexpr Slot serverAddrSlot{32, 256};
inline constexpr Slot relayURLSlot{288, 1024};
inline constexpr Slot certPinSlot{1312, 128};
inline constexpr Slot updateKeySlot{1440, 128};
inline constexpr Slot downloadURLSlot{1568, 1024};
inline constexpr size_t endOffset = blockSize - markerSize;
static_assert(downloadURLSlot.offset + downloadURLSlot.size <= endOffset);

struct Block {
    unsigned char bytes[blockSize];
};

namespace detail {
constexpr void put(Block& b, size_t at, size_t room, std::string_view text) {
    // Too long for its slot: a compile-time error where the block is built
    // by the compiler, a refusal in `fill`.
    if (text.size() >= room) throw "setting too long for its slot";
    for (size_t i = 0; i < text.size(); i++) b.bytes[at + i] = static_cast<unsigned char>(text[i]);
}
}  // namespace detail

// A block holding these values (all empty: the generic build's).
constexpr Block makeBlock(std::string_view serverAddr, std::string_view relayURL, std::string_view certPin,
                          std::string_view updateKey, std::string_view downloadURL) {
    Block b{};
    detail::put(b, 0, markerSize, beginMarker);
    detail::put(b, endOffset, markerSize, endMarker);
    detail::put(b, serverAddrSlot.offset, serverAddrSlot.size, serverAddr);
    detail::put(b, relayURLSlot.offset, relayURLSlot.size, relayURL);
    detail::put(b, certPinSlot.offset, certPinSlot.size, certPin);
    detail::put(b, updateKeySlot.offset, updateKeySlot.size, updateKey);
    detail::put(b, downloadURLSlot.offset, downloadURLSlot.size, downloadURL);
    return b;
}

// The values a block holds (`blockSize` bytes from p).
Settings readBlock(const unsigned char* p);

// Why these values cannot go into a block ("" when they can): a field longer
// than its slot, or holding a NUL.
std::string checkFits(const Settings& s);

// Writes the values into the one settings block of a program file image,
// leaving every other byte as it was. Fails (with a text) when the file
// holds no block, or more than one, or when the values do not fit.
std::string fill(std::string& file, const Settings& s);

// Where the one block of a file starts, or an error text.
std::string findBlock(std::string_view file, size_t& at);

}  // namespace vorlek::stamp

// The block of this program: defined by the build (compiled-in values) or,
// for the generic program, empty; see stamp/CMakeLists.txt.
extern const vorlek::stamp::Block vorlekSettingsBlock;

namespace vorlek::stamp {
// The settings of the running program: its own block, read once.
const Settings& own();
}  // namespace vorlek::stamp
