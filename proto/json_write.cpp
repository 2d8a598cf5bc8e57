/*
 * Produces the protocol's JSON text for Msg and the records nested in it. Each toJson opens a
 * Writer on a string, makes one call per field in wire order, and closes it with end, so the order
 * of those calls is the key order on the wire. Writer places commas through first_ and skips
 * fields marked omitEmpty whose value is empty, zero or false. It writes nested records by calling
 * their own toJson, and every string value passes through appendJsonString.
 */
#include <cstdio>

#include "proto/json.h"
#include "proto/utf8.h"

namespace vorlek {
namespace {

class Writer {
public:
    // The constructor writes the opening brace, so end must be called exactly once after the last
    // field to complete the object.
    explicit Writer(std::string& out) : out_(out) { out_ += '{'; }
    void end() { out_ += '}'; }

    void str(const char* key, const std::string& v, bool omitEmpty) {
        if (omitEmpty && v.empty()) return;
        name(key);
        appendJsonString(out_, v);
    }
    void num(const char* key, int64_t v, bool omitEmpty) {
        if (omitEmpty && v == 0) return;
        name(key);
        out_ += std::to_string(v);
    }
    void flag(const char* key, bool v, bool omitEmpty) {
        if (omitEmpty && !v) return;
        name(key);
        out_ += v ? "true" : "false";
    }
    // An empty vector is always omitted, so an empty list and a missing one read back the same.
    template <class T>
    void list(const char* key, const std::vector<T>& v) {
        if (v.empty()) return;
        name(key);
        out_ += '[';
        for (size_t i = 0; i < v.size(); i++) {
            if (i) out_ += ',';
            item(v[i]);
        }
        out_ += ']';
    }
    // Unlike list, this always writes the key: null when absent, and [] for an engaged empty
    // vector. The reader maps these back to nullopt and an empty list.
    void strListOrNull(const char* key, const std::optional<std::vector<std::string>>& v) {
        name(key);
        if (!v) {
            out_ += "null";
            return;
        }
        out_ += '[';
        for (size_t i = 0; i < v->size(); i++) {
            if (i) out_ += ',';
            appendJsonString(out_, (*v)[i]);
        }
        out_ += ']';
    }
    // An empty optional drops the key, while an engaged one is written as an object even when it
    // holds a default Chat.
    void chat(const char* key, const std::optional<Chat>& c) {
        if (!c) return;
        name(key);
        item(*c);
    }

private:
    void name(const char* key) {
        // Puts a comma before every written key but the first, however many fields were skipped
        // before it.
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        // Keys are copied without escaping, so they must be plain literals with no quote or
        // backslash.
        out_ += key;
        out_ += "\":";
    }
    void item(const std::string& s) { appendJsonString(out_, s); }
    // Nested records go through their own toJson, so a Chat in "chats" has the same text as one
    // under "chat".
    template <class R>
    void item(const R& r) {
        out_ += toJson(r);
    }

    std::string& out_;
    bool first_ = true;
};

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Other controls, and the HTML-sensitive "<", ">", "&".
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
            }
            i++;
            continue;
        }
        size_t n = validUtf8At(s, i);
        if (n == 0) {
            out += "\\ufffd";
            i++;
            continue;
        }
        // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            // The mask 0xFE in the test maps A9 onto A8, so one check covers both characters; the
            // third byte then picks the escape.
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.data() + i, n);
        }
        i += n;
    }
    out += '"';
}

std::string toJson(const User& u) {
    std::string out;
    Writer w(out);
    // id, nick and online are always written; host is written only when set.
    w.str("id", u.ID, false);
    w.str("nick", u.Nick, false);
    w.str("host", u.Host, true);
    w.flag("online", u.Online, false);
    w.end();
    return out;
}

std::string toJson(const Room& r) {
    std::string out;
    Writer w(out);
    w.str("id", r.ID, false);
    w.str("name", r.Name, true);
    w.str("kind", r.Kind, false);
    w.str("owner", r.Owner, true);
    w.strListOrNull("members", r.Members);
    w.num("created", r.Created, true);
    w.end();
    return out;
}

std::string toJson(const Chat& c) {
    std::string out;
    Writer w(out);
    // seq, time and kind are written even when zero or empty; the other fields only when set.
    w.num("seq", c.Seq, false);
    w.num("time", c.Time, false);
    w.str("kind", c.Kind, false);
    w.str("from_id", c.FromID, true);
    w.str("from", c.From, true);
    w.str("text", c.Text, true);
    w.str("img", c.Img, true);
    w.num("img_w", c.ImgW, true);
    w.num("img_h", c.ImgH, true);
    w.str("room", c.Room, true);
    w.str("state", c.State, true);
    w.str("helper", c.Helper, true);
    w.str("ckey", c.CKey, true);
    w.end();
    return out;
}

std::string toJson(const Msg& m) {
    std::string out;
    // Reserves room for the text plus the short fields; longer output simply grows the string.
    out.reserve(64 + m.Text.size());
    Writer w(out);
    // Only t is written unconditionally, so a default Msg becomes {"t":""}.
    w.str("t", m.T, false);
    w.str("token", m.Token, true);
    w.str("key", m.Key, true);
    w.str("invite", m.Invite, true);
    w.flag("admin", m.Admin, true);
    w.str("via", m.Via, true);
    w.num("proto", m.Proto, true);
    w.str("id", m.ID, true);
    w.str("nick", m.Nick, true);
    w.str("host", m.Host, true);
    w.num("ver", m.Ver, true);
    w.num("last", m.Last, true);
    w.str("text", m.Text, true);
    w.str("code", m.Code, true);
    w.str("img", m.Img, true);
    w.num("w", m.W, true);
    w.num("h", m.H, true);
    w.list("users", m.Users);
    w.str("room", m.Room, true);
    w.list("rooms", m.Rooms);
    w.list("ids", m.IDs);
    w.list("chats", m.Chats);
    w.chat("chat", m.Chat);
    w.num("unread", m.Unread, true);
    w.num("latest", m.Latest, true);
    w.str("sig", m.Sig, true);
    w.num("seq", m.Seq, true);
    w.str("sess", m.Sess, true);
    w.str("peer", m.Peer, true);
    w.str("role", m.Role, true);
    w.str("reason", m.Reason, true);
    w.num("fid", m.FrameID, true);
    w.flag("full", m.Full, true);
    w.str("kind", m.Kind, true);
    w.num("x", m.X, true);
    w.num("y", m.Y, true);
    w.num("b", m.Button, true);
    w.num("d", m.Delta, true);
    w.num("s", m.Scan, true);
    w.flag("e", m.Ext, true);
    w.flag("u", m.Up, true);
    w.str("c", m.Combo, true);
    w.str("ckey", m.CKey, true);
    w.flag("ckeys", m.CKeys, true);
    w.end();
    return out;
}

}  // namespace vorlek
