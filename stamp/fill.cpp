// Filling a program file's block: used by vorlek-home, never by the program.
#include <cstring>

#include "stamp/settings_block.h"

namespace vorlek::stamp {
namespace {

// Index i ties together a slot, its Settings member in fields() and its name in fieldNames, so a
// new field goes into all three in the same order.
constexpr Slot slots[] = {serverAddrSlot, relayURLSlot, certPinSlot, updateKeySlot, downloadURLSlot};

const std::string* fields(const Settings& s, size_t i) {
    const std::string* f[] = {&s.serverAddr, &s.relayURL, &s.certPin, &s.updateKey, &s.downloadURL};
    return f[i];
}

constexpr const char* fieldNames[] = {"home network address", "relay address", "certificate pin", "update key",
                                      "download address"};

bool markerAt(std::string_view file, size_t at, const char* marker) {
    const size_t n = std::strlen(marker);
    // The size check comes first, so compare never starts past the end; the padding loop then
    // requires NUL up to 32 bytes, so a longer text that merely starts with the marker does not
    // count.
    if (at + markerSize > file.size() || file.compare(at, n, marker) != 0) return false;
    for (size_t i = n; i < markerSize; i++)
        if (file[at + i] != '\0') return false;
    return true;
}

}  // namespace

std::string checkFits(const Settings& s) {
    for (size_t i = 0; i < std::size(slots); i++) {
        const std::string& v = *fields(s, i);
        // The slot's last byte must stay NUL: the 256-byte address slot holds at most 255 bytes.
        if (v.size() >= slots[i].size)
            return std::string("the ") + fieldNames[i] + " is longer than " + std::to_string(slots[i].size - 1) +
                   " bytes";
        if (v.find('\0') != std::string::npos) return std::string("the ") + fieldNames[i] + " holds a NUL byte";
    }
    return {};
}

std::string findBlock(std::string_view file, size_t& at) {
    const std::string_view begin(beginMarker);
    size_t found = 0, count = 0;
    // Every occurrence of the begin text is tried, the next search starting one byte on; a
    // candidate counts only with the end marker 4064 bytes later, and two blocks are refused
    // rather than guessed between.
    for (size_t i = file.find(begin); i != std::string_view::npos; i = file.find(begin, i + 1)) {
        if (markerAt(file, i, beginMarker) && markerAt(file, i + endOffset, endMarker)) {
            found = i;
            count++;
        }
    }
    if (count == 0) return "the program holds no settings block (not a Vorlek.exe of this version?)";
    if (count > 1) return "the program holds " + std::to_string(count) + " settings blocks";
    at = found;
    return {};
}

std::string fill(std::string& file, const Settings& s) {
    // Checked before any byte changes, so a refusal leaves the file as it was.
    if (std::string e = checkFits(s); !e.empty()) return e;
    size_t at = 0;
    if (std::string e = findBlock(file, at); !e.empty()) return e;
    for (size_t i = 0; i < std::size(slots); i++) {
        const std::string& v = *fields(s, i);
        // Clearing the whole slot first removes what a longer earlier value left behind.
        std::memset(file.data() + at + slots[i].offset, 0, slots[i].size);
        std::memcpy(file.data() + at + slots[i].offset, v.data(), v.size());
    }
    return {};
}

}  // namespace vorlek::stamp
