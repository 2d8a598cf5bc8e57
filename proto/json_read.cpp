/*
 * Turns the JSON text of a message into a Msg: the text is passed through repairJsonText, then
 * parsed by parseJsonTree, then walked by readRecord using a table of fields for each record type.
 * Each table entry pairs a key with a setter that returns false on a wrong type, and readRecord
 * turns that false into a type error naming the key. Nested User, Room and Chat values reuse the
 * same tables through fieldsOf, so one key-matching rule holds at every level. findKey applies the
 * same exact-then-case-folded lookup to an nlohmann object.
 */
#include <cstring>
#include <functional>
#include <limits>

#include "proto/json.h"
#include "proto/json_repair.h"
#include "proto/json_tree.h"
#include "stream/stream.h"

namespace vorlek {
namespace {

using json = nlohmann::json;
using Kind = JsonNode::Kind;

// The message quotes the field's own key, not the key as spelled in the text, so a bad "ID" is
// reported as "id".
Error typeError(std::string_view key) {
    return Error(ErrKind::invalid, "JSON invalide : mauvais type pour \"" + std::string(key) + "\"");
}

// Each reader leaves the field untouched for null (it starts empty).
bool readInt(const JsonNode& v, int64_t& out) {
    if (v.kind == Kind::integer) {
        out = v.i;
        return true;
    }
    if (v.kind == Kind::unsignedInt) {
        // An unsigned value above INT64_MAX, such as 9223372036854775808, fails instead of
        // wrapping to a negative number.
        if (v.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(v.u);
        return true;
    }
    return false;  // fractions, exponents and out-of-range numbers parse as floats
}

template <class R>
struct Field {
    const char* key;
    // key is the exact wire name; readRecord also matches it while ignoring ASCII case.
    std::function<bool(const JsonNode&, R&)> set;  // false: wrong type
};

template <class R>
Field<R> str(const char* key, std::string R::*p) {
    return {key, [p](const JsonNode& v, R& r) {
                if (v.kind != Kind::string) return false;
                r.*p = v.s;
                return true;
            }};
}
template <class R>
Field<R> num(const char* key, int64_t R::*p) {
    return {key, [p](const JsonNode& v, R& r) { return readInt(v, r.*p); }};
}
template <class R>
Field<R> flag(const char* key, bool R::*p) {
    return {key, [p](const JsonNode& v, R& r) {
                if (v.kind != Kind::boolean) return false;
                r.*p = v.b;
                return true;
            }};
}

// Accepts only an array whose elements are strings or nulls, and each null becomes an empty
// string. out is cleared before the elements are appended.
bool readStrings(const JsonNode& v, std::vector<std::string>& out) {
    if (v.kind != Kind::array) return false;
    out.clear();
    for (const auto& e : v.items) {
        if (e.kind == Kind::null) {
            out.emplace_back();
            continue;
        }
        if (e.kind != Kind::string) return false;
        out.push_back(e.s);
    }
    return true;
}

// Declared ahead because records() needs readRecord and fieldsOf<E>() before their definitions
// below.
template <class R>
Error readRecord(const JsonNode& v, R& r, const std::vector<Field<R>>& fields);

template <class R>
const std::vector<Field<R>>& fieldsOf();

template <class R, class E>
Field<R> records(const char* key, std::vector<E> R::*p) {
    return {key, [p](const JsonNode& v, R& r) {
                if (v.kind != Kind::array) return false;
                auto& out = r.*p;
                out.clear();
                out.reserve(v.items.size());
                for (const auto& e : v.items) {
                    // Every element gets an entry, and a null one stays default, so [null, {...}]
                    // yields two records and positions match the text.
                    out.emplace_back();
                    if (e.kind == Kind::null) continue;
                    // A failure inside an element, whatever its cause, is reported by readRecord
                    // as a wrong type for the outer key, such as "rooms".
                    if (readRecord(e, out.back(), fieldsOf<E>())) return false;
                }
                return true;
            }};
}

template <>
const std::vector<Field<User>>& fieldsOf<User>() {
    // Built on the first call and shared by all later calls; setters run in this order.
    static const std::vector<Field<User>> f = {str("id", &User::ID), str("nick", &User::Nick),
                                               str("host", &User::Host), flag("online", &User::Online)};
    return f;
}

template <>
const std::vector<Field<Room>>& fieldsOf<Room>() {
    static const std::vector<Field<Room>> f = {str("id", &Room::ID),
                                               str("name", &Room::Name),
                                               str("kind", &Room::Kind),
                                               str("owner", &Room::Owner),
                                               {"members",
                                                [](const JsonNode& v, Room& r) {
                                                    // Reading into a local makes Members engaged only
                                                    // when the whole list is valid; an absent or null
                                                    // "members" key leaves it nullopt.
                                                    std::vector<std::string> m;
                                                    if (!readStrings(v, m)) return false;
                                                    r.Members = std::move(m);
                                                    return true;
                                                }},
                                               num("created", &Room::Created)};
    return f;
}

template <>
const std::vector<Field<Chat>>& fieldsOf<Chat>() {
    static const std::vector<Field<Chat>> f = {
        num("seq", &Chat::Seq),        num("time", &Chat::Time),   str("kind", &Chat::Kind),
        str("from_id", &Chat::FromID), str("from", &Chat::From),   str("text", &Chat::Text),
        str("img", &Chat::Img),        num("img_w", &Chat::ImgW),  num("img_h", &Chat::ImgH),
        str("room", &Chat::Room),      str("state", &Chat::State), str("helper", &Chat::Helper),
        str("ckey", &Chat::CKey)};
    return f;
}

template <>
const std::vector<Field<Msg>>& fieldsOf<Msg>() {
    static const std::vector<Field<Msg>> f = {
        str("t", &Msg::T),
        str("token", &Msg::Token),
        str("key", &Msg::Key),
        str("invite", &Msg::Invite),
        flag("admin", &Msg::Admin),
        str("via", &Msg::Via),
        num("proto", &Msg::Proto),
        str("id", &Msg::ID),
        str("nick", &Msg::Nick),
        str("host", &Msg::Host),
        num("ver", &Msg::Ver),
        num("last", &Msg::Last),
        str("text", &Msg::Text),
        str("code", &Msg::Code),
        str("img", &Msg::Img),
        num("w", &Msg::W),
        num("h", &Msg::H),
        records("users", &Msg::Users),
        str("room", &Msg::Room),
        records("rooms", &Msg::Rooms),
        {"ids", [](const JsonNode& v, Msg& m) { return readStrings(v, m.IDs); }},
        records("chats", &Msg::Chats),
        {"chat",
         [](const JsonNode& v, Msg& m) {
             // A null "chat" never reaches this setter, so Msg::Chat stays empty; any object, even
             // {}, makes it present.
             Chat c;
             if (readRecord(v, c, fieldsOf<Chat>())) return false;
             m.Chat = std::move(c);
             return true;
         }},
        num("unread", &Msg::Unread),
        num("latest", &Msg::Latest),
        str("sig", &Msg::Sig),
        num("seq", &Msg::Seq),
        str("sess", &Msg::Sess),
        str("peer", &Msg::Peer),
        str("role", &Msg::Role),
        str("reason", &Msg::Reason),
        num("fid", &Msg::FrameID),
        flag("full", &Msg::Full),
        str("kind", &Msg::Kind),
        num("x", &Msg::X),
        num("y", &Msg::Y),
        num("b", &Msg::Button),
        num("d", &Msg::Delta),
        num("s", &Msg::Scan),
        flag("e", &Msg::Ext),
        flag("u", &Msg::Up),
        str("c", &Msg::Combo),
        str("ckey", &Msg::CKey),
        flag("ckeys", &Msg::CKeys)};
    return f;
}

template <class R>
Error readRecord(const JsonNode& v, R& r, const std::vector<Field<R>>& fields) {
    if (v.kind != Kind::object) return Error(ErrKind::invalid, "JSON invalide : objet attendu");
    // Each field takes its exact key, or failing that a key equal to it but
    // for ASCII case; among several, the last in the text counts.
    std::vector<const JsonNode*> exact(fields.size()), folded(fields.size());
    // exact and folded keep, per field index, the last matching value; later keys in the text
    // overwrite earlier ones. For example, {"ID":"a","id":"b","Id":"c"} gives id "b", because an
    // exact match beats any folded one whatever the order.
    for (size_t k = 0; k < v.keys.size(); k++) {
        const std::string& key = v.keys[k];
        const JsonNode& value = v.items[k];
        size_t i = 0;
        while (i < fields.size() && key != fields[i].key) i++;
        if (i < fields.size()) {
            exact[i] = &value;
            continue;
        }
        // Tried only when no field matches exactly; the first field that matches while ignoring
        // ASCII case takes the value, so "T" fills "t".
        for (i = 0; i < fields.size(); i++)
            if (equalFoldAscii(key, fields[i].key)) {
                folded[i] = &value;
                break;
            }
    }
    for (size_t i = 0; i < fields.size(); i++) {
        const JsonNode* value = exact[i] ? exact[i] : folded[i];
        // Absent and null both leave the field at its default, so a null never causes a type
        // error.
        if (!value || value->kind == Kind::null) continue;
        // Stops at the first wrong-typed field in table order; fields set before it stay set on r.
        if (!fields[i].set(*value, r)) return typeError(fields[i].key);
    }
    return {};
}

}  // namespace

const json* findKey(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    if (it != obj.end()) return &*it;
    // The fallback scan returns the first case-insensitive match in the object's iteration order.
    for (auto i = obj.begin(); i != obj.end(); ++i)
        if (equalFoldAscii(i.key(), key)) return &i.value();
    return nullptr;
}

Error fromJson(std::string_view text, Msg& out) {
    std::string repaired;
    // repaired is used only when something was changed; otherwise the original text is parsed as
    // it is.
    if (repairJsonText(text, repaired)) text = repaired;
    JsonNode v;
    if (Error e = parseJsonTree(text, v)) return e;
    // Decoding into a local leaves out untouched on any error.
    Msg m;
    if (Error e = readRecord(v, m, fieldsOf<Msg>())) return e;
    out = std::move(m);
    return {};
}

}  // namespace vorlek
