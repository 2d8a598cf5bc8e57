#include "stamp/settings_block.h"

#include <cstring>

namespace vorlek::stamp {
namespace {

std::string slotText(const unsigned char* p, Slot s) {
    const char* text = reinterpret_cast<const char*>(p + s.offset);
    // The last byte of a slot is always NUL in a block we wrote; a file
    // changed by other means is read up to the slot's end, never beyond.
    return std::string(text, strnlen(text, s.size - 1));
}

}  // namespace

Settings readBlock(const unsigned char* p) {
    Settings s;
    s.serverAddr = slotText(p, serverAddrSlot);
    s.relayURL = slotText(p, relayURLSlot);
    s.certPin = slotText(p, certPinSlot);
    s.updateKey = slotText(p, updateKeySlot);
    s.downloadURL = slotText(p, downloadURLSlot);
    return s;
}

}  // namespace vorlek::stamp
