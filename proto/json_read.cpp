#include <cstring>
#include <functional>
#include <limits>

#include "proto/json.h"
#include "stream/stream.h"

namespace vorlek {
namespace {

using json = nlohmann::json;


Error typeError(std::string_view key) {
    return Error(ErrKind::invalid, "JSON invalide : mauvais type pour \"" + std::string(key) + "\"");
}

// Each reader leaves the field untouched for null (it starts empty).
bool readInt(const json& v, int64_t& out) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    return false;  // fractions, exponents and out-of-range numbers parse as floats
}

template <class R>
struct Field {
    const char* key;
    std::function<bool(const json&, R&)> set;  // false: wrong type
};

template <class R>
Field<R> str(const char* key, std::string R::*p) {
    return {key, [p](const json& v, R& r) {
                if (!v.is_string()) return false;
                r.*p = v.get_ref<const std::string&>();
                return true;
            }};
}
template <class R>
Field<R> num(const char* key, int64_t R::*p) {
    return {key, [p](const json& v, R& r) { return readInt(v, r.*p); }};
}
template <class R>
Field<R> flag(const char* key, bool R::*p) {
    return {key, [p](const json& v, R& r) {
                if (!v.is_boolean()) return false;
                r.*p = v.get<bool>();
                return true;
            }};
}

bool readStrings(const json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const auto& e : v) {
        if (e.is_null()) {
            out.emplace_back();
            continue;
        }
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

template <class R>
Error readRecord(const json& v, R& r, const std::vector<Field<R>>& fields);

template <class R>
const std::vector<Field<R>>& fieldsOf();

template <class R, class E>
Field<R> records(const char* key, std::vector<E> R::*p) {
    return {key, [p](const json& v, R& r) {
                if (!v.is_array()) return false;
                auto& out = r.*p;
                out.clear();
                out.reserve(v.size());
                for (const auto& e : v) {
                    out.emplace_back();
                    if (e.is_null()) continue;
                    if (readRecord(e, out.back(), fieldsOf<E>())) return false;
                }
                return true;
            }};
}

template <>
const std::vector<Field<User>>& fieldsOf<User>() {
    static const std::vector<Field<User>> f = {
        str("id", &User::ID), str("nick", &User::Nick), str("host", &User::Host),
        flag("online", &User::Online)};
    return f;
}

template <>
const std::vector<Field<Room>>& fieldsOf<Room>() {
    static const std::vector<Field<Room>> f = {
        str("id", &Room::ID), str("name", &Room::Name), str("kind", &Room::Kind),
        str("owner", &Room::Owner),
        {"members",
         [](const json& v, Room& r) {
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
        num("seq", &Chat::Seq),       num("time", &Chat::Time),     str("kind", &Chat::Kind),
        str("from_id", &Chat::FromID), str("from", &Chat::From),     str("text", &Chat::Text),
        str("img", &Chat::Img),       num("img_w", &Chat::ImgW),    num("img_h", &Chat::ImgH),
        str("room", &Chat::Room),     str("state", &Chat::State),   str("helper", &Chat::Helper)};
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
        {"ids", [](const json& v, Msg& m) { return readStrings(v, m.IDs); }},
        records("chats", &Msg::Chats),
        {"chat",
         [](const json& v, Msg& m) {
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
        str("c", &Msg::Combo)};
    return f;
}

template <class R>
Error readRecord(const json& v, R& r, const std::vector<Field<R>>& fields) {
    if (!v.is_object()) return Error(ErrKind::invalid, "JSON invalide : objet attendu");
    // Keys are taken in the object's order; each finds its field by exact
    // name first, then ignoring case.
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        const Field<R>* match = nullptr;
        for (const auto& f : fields)
            if (key == f.key) {
                match = &f;
                break;
            }
        if (!match)
            for (const auto& f : fields)
                if (equalFoldAscii(key, f.key)) {
                    match = &f;
                    break;
                }
        if (!match || it.value().is_null()) continue;
        if (!match->set(it.value(), r)) return typeError(key);
    }
    return {};
}

}  // namespace

const json* findKey(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    if (it != obj.end()) return &*it;
    for (auto i = obj.begin(); i != obj.end(); ++i)
        if (equalFoldAscii(i.key(), key)) return &i.value();
    return nullptr;
}

Error fromJson(std::string_view text, Msg& out) {
    json v = json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return Error(ErrKind::invalid, "JSON invalide");
    Msg m;
    if (Error e = readRecord(v, m, fieldsOf<Msg>())) return e;
    out = std::move(m);
    return {};
}

}  // namespace vorlek
