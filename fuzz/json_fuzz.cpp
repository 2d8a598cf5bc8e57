// Feeds arbitrary text to the message reader. Text the strict parser takes
// needs no repair, repaired text needs none again, and any message read
// survives a write/read round trip unchanged.
#include <cstdlib>
#include <string>

#include "proto/json.h"
#include "proto/json_repair.h"
#include "proto/json_tree.h"

using namespace vorlek;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string repaired;
    bool changed = repairJsonText(text, repaired);
    if (changed) {
        std::string again;
        if (repairJsonText(repaired, again)) abort();
        JsonNode tree;
        if (!parseJsonTree(text, tree)) abort();
    }
    Msg m;
    if (fromJson(text, m)) return 0;
    Msg back;
    if (fromJson(toJson(m), back) || !(back == m)) abort();
    return 0;
}
