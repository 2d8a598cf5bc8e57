#pragma once
// A parsed JSON value as the record reader needs it: object members stay in
// text order with duplicates, so key rules can be applied over the whole
// object. Parsing itself is nlohmann's.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stream/error.h"

namespace vorlek {

struct JsonNode {
    enum class Kind { null, boolean, integer, unsignedInt, floating, string, array, object };
    Kind kind = Kind::null;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    std::string s;
    std::vector<JsonNode> items;    // array values, or object values in text order
    std::vector<std::string> keys;  // object keys, beside their values in items
};

// Containers nested deeper than this keep their kind but not their content:
// no record field lives that deep, so they can only be ignored or
// wrong-typed. This also bounds the tree's depth whatever the text holds.
constexpr int kJsonKeptDepth = 4;

// Parses one JSON text (after repairJsonText). Error "JSON invalide" when it
// is not JSON.
Error parseJsonTree(std::string_view text, JsonNode& out);

}  // namespace vorlek
