#include "stamp/settings_block.h"

namespace vorlek::stamp {

// vorlekSettingsBlock is defined in another translation unit, so the
// compiler cannot fold its build-time contents into this read: the bytes
// read are those of the file as stamped.
const Settings& own() {
    static const Settings s = readBlock(vorlekSettingsBlock.bytes);
    return s;
}

}  // namespace vorlek::stamp
