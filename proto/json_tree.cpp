#include "proto/json_tree.h"

#include <nlohmann/json.hpp>

namespace vorlek {
namespace {

using json = nlohmann::json;

// SAX events into a JsonNode tree; values deeper than kJsonKeptDepth are
// counted past, not stored.
class TreeBuilder {
public:
    explicit TreeBuilder(JsonNode& root) : root_(root) {}

    bool null() { return add(JsonNode::Kind::null), true; }
    bool boolean(bool v) {
        if (JsonNode* n = add(JsonNode::Kind::boolean)) n->b = v;
        return true;
    }
    bool number_integer(json::number_integer_t v) {
        if (JsonNode* n = add(JsonNode::Kind::integer)) n->i = v;
        return true;
    }
    bool number_unsigned(json::number_unsigned_t v) {
        if (JsonNode* n = add(JsonNode::Kind::unsignedInt)) n->u = v;
        return true;
    }
    bool number_float(json::number_float_t, const std::string&) { return add(JsonNode::Kind::floating), true; }
    bool string(std::string& v) {
        if (JsonNode* n = add(JsonNode::Kind::string)) n->s = std::move(v);
        return true;
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JsonNode::Kind::object); }
    bool start_array(std::size_t) { return open(JsonNode::Kind::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        if (skipped_ == 0) key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Adds a value to the current container (or sets the root); nullptr
    // when it lies below the kept depth.
    JsonNode* add(JsonNode::Kind kind) {
        if (skipped_ > 0) return nullptr;
        JsonNode* n;
        if (stack_.empty()) {
            n = &root_;
        } else {
            JsonNode* parent = stack_.back();
            if (parent->kind == JsonNode::Kind::object) parent->keys.push_back(std::move(key_));
            n = &parent->items.emplace_back();
        }
        n->kind = kind;
        return n;
    }
    bool open(JsonNode::Kind kind) {
        if (skipped_ > 0 || static_cast<int>(stack_.size()) > kJsonKeptDepth) {
            if (skipped_ == 0) add(kind);
            skipped_++;
            return true;
        }
        stack_.push_back(add(kind));
        return true;
    }
    bool close() {
        if (skipped_ > 0) {
            skipped_--;
            return true;
        }
        stack_.pop_back();
        return true;
    }

    JsonNode& root_;
    std::vector<JsonNode*> stack_;  // open containers we store into
    std::string key_;
    size_t skipped_ = 0;  // open containers we count past
};

}  // namespace

Error parseJsonTree(std::string_view text, JsonNode& out) {
    out = JsonNode{};
    TreeBuilder b(out);
    // The parser takes a NUL byte for the end of the text; JSON has no place
    // for one, so "{...}\0junk" must not pass.
    if (text.find('\0') != std::string_view::npos || !json::sax_parse(text.begin(), text.end(), &b)) {
        out = JsonNode{};
        return Error(ErrKind::invalid, "JSON invalide");
    }
    return {};
}

}  // namespace vorlek
