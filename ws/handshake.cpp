/*
 * Performs the client side of the WebSocket opening handshake. handshake writes an upgrade request
 * with a random key, then feeds the answer to http_parser through the BufReader that later becomes
 * the Conn's reader. The parser pauses right after the head, so any frame bytes the server sent
 * behind it stay buffered. A status other than 101 becomes an httpStatus error holding up to 300
 * trimmed body bytes. A 101 is accepted only when Sec-WebSocket-Accept matches accept(key).
 */
#include <http_parser.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstring>

#include "ws/ws.h"

namespace vorlek::ws {
namespace {

constexpr size_t maxBody = 300;

std::string base64(const uint8_t* p, size_t n) {
    // Each started group of three input bytes gives four output characters: 16 bytes give 24
    // characters, a 20-byte digest 28.
    std::string out(4 * ((n + 2) / 3), '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
    out.resize(static_cast<size_t>(len));
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim(std::string s) {
    size_t a = 0, b = s.size();
    while (a < b && isSpace(s[a])) a++;
    while (b > a && isSpace(s[b - 1])) b--;
    return s.substr(a, b - a);
}

// What the response parser collects. The parser pauses after the head so
// that the bytes behind it stay in the reader, and again after the message.
struct Answer {
    std::vector<std::pair<std::string, std::string>> headers;
    bool inValue = false;
    bool headDone = false;
    bool done = false;
    std::string body;
};

http_parser_settings parserSettings() {
    http_parser_settings s;
    std::memset(&s, 0, sizeof s);
    s.on_header_field = [](http_parser* p, const char* at, size_t n) {
        auto* a = static_cast<Answer*>(p->data);
        // A field piece opens a new pair only after a value was seen, so a name split across two
        // callbacks is appended to the same pair.
        if (a->headers.empty() || a->inValue) a->headers.emplace_back();
        a->inValue = false;
        a->headers.back().first.append(at, n);
        return 0;
    };
    s.on_header_value = [](http_parser* p, const char* at, size_t n) {
        auto* a = static_cast<Answer*>(p->data);
        a->inValue = true;
        a->headers.back().second.append(at, n);
        return 0;
    };
    s.on_headers_complete = [](http_parser* p) {
        static_cast<Answer*>(p->data)->headDone = true;
        // Pausing makes http_parser_execute return at this point and leave the remaining bytes
        // unconsumed.
        http_parser_pause(p, 1);
        return 0;
    };
    s.on_body = [](http_parser* p, const char* at, size_t n) {
        auto* a = static_cast<Answer*>(p->data);
        // room is what remains of maxBody; once 300 bytes are held, later pieces are dropped while
        // parsing goes on.
        size_t room = maxBody - std::min(maxBody, a->body.size());
        a->body.append(at, std::min(room, n));
        return 0;
    };
    s.on_message_complete = [](http_parser* p) {
        static_cast<Answer*>(p->data)->done = true;
        http_parser_pause(p, 1);
        return 0;
    };
    return s;
}

Error badHead(http_parser& p) {
    return Error(ErrKind::invalid,
                 std::string("réponse HTTP invalide : ") + http_errno_description(HTTP_PARSER_ERRNO(&p)));
}

// Reads the response head through br, consuming exactly its bytes.
Error readHead(BufReader& br, http_parser& p, const http_parser_settings& s, Answer& a) {
    while (!a.headDone) {
        const uint8_t* buf;
        size_t n;
        if (Error e = br.peek(buf, n)) {
            // End of stream before the head is complete gets its own error kind, distinct from a
            // clean eof.
            if (e.kind == ErrKind::eof) return Error(ErrKind::unexpectedEof, "fin de flux inattendue");
            return e;
        }
        const char* c = reinterpret_cast<const char*>(buf);
        size_t k = http_parser_execute(&p, &s, c, n);
        if (a.headDone) {
            // Paused on the head's last line feed, which is not counted yet.
            if (k < n && c[k] == '\n') k++;
            br.consume(k);
            http_parser_pause(&p, 0);
            return {};
        }
        // With the head still incomplete, any parser error ends the read; otherwise the bytes
        // taken are consumed and the next peek refills.
        if (HTTP_PARSER_ERRNO(&p) != HPE_OK) return badHead(p);
        br.consume(k);
    }
    return {};
}

// Reads at most maxBody bytes of the body (chunked, sized or up to the end of
// the stream); errors only end the reading.
void readBody(BufReader& br, http_parser& p, const http_parser_settings& s, Answer& a) {
    // The head's final line feed was consumed by us, not by the parser:
    // hand it over before the body.
    http_parser_execute(&p, &s, "\n", 1);
    while (!a.done && a.body.size() < maxBody && HTTP_PARSER_ERRNO(&p) == HPE_OK) {
        const uint8_t* buf;
        size_t n;
        if (Error e = br.peek(buf, n)) {
            // An empty execute tells the parser that the stream ended, which completes a body
            // delimited by the end of the connection.
            if (e.kind == ErrKind::eof) http_parser_execute(&p, &s, nullptr, 0);
            return;
        }
        size_t k = http_parser_execute(&p, &s, reinterpret_cast<const char*>(buf), n);
        // Consuming all n when the parser took none keeps the loop from peeking the same bytes
        // again.
        br.consume(k == 0 ? n : k);
    }
}

}  // namespace

std::string accept(std::string_view key) {
    std::string in(key);
    in += keyGUID;
    uint8_t d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
    return base64(d, sizeof d);
}

Error makeStatusError(int code, std::string body) {
    Error e(ErrKind::httpStatus, "HTTP " + std::to_string(code) + " " + body);
    e.status = code;
    return e;
}

std::optional<StatusError> statusError(const Error& e) {
    // The first httpStatus error along the cause chain gives the result.
    for (const Error* c = &e; c; c = c->cause.get()) {
        if (c->kind != ErrKind::httpStatus) continue;
        std::string prefix = "HTTP " + std::to_string(c->status) + " ";
        // Body is whatever follows "HTTP <code> ": for code 403 and text "HTTP 403 Forbidden",
        // Body is "Forbidden"; text not in that form gives an empty Body.
        std::string body = c->text.rfind(prefix, 0) == 0 ? c->text.substr(prefix.size()) : "";
        return StatusError{c->status, body};
    }
    return std::nullopt;
}

std::pair<std::unique_ptr<Conn>, Error> handshake(std::unique_ptr<Stream> transport, const wsURL& u,
                                                  const Headers* extra, Clock::duration timeout) {
    // Each failure path closes the transport before dropping it.
    auto fail = [&](Error e) -> std::pair<std::unique_ptr<Conn>, Error> {
        transport->close();
        return {nullptr, std::move(e)};
    };
    uint8_t raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) return fail(Error(ErrKind::io, "aléa indisponible"));
    // 16 random bytes encode to a 24-character key.
    std::string key = base64(raw, sizeof raw);

    std::string req = "GET " + u.requestURI + " HTTP/1.1\r\nHost: " + u.hostHeader +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                      "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Vorlek\r\n";
    // Each value of a header name goes on its own line, and the map yields names in sorted order.
    if (extra)
        for (const auto& [name, values] : *extra)
            for (const auto& v : values) req += name + ": " + v + "\r\n";
    req += "\r\n";

    // One deadline covers writing the request and reading the answer; it is cleared below once the
    // Conn takes over.
    transport->setDeadline(Clock::now() + timeout + scaled(std::chrono::seconds(5)));
    if (Error e = transport->write(reinterpret_cast<const uint8_t*>(req.data()), req.size())) return fail(e);

    // The reader holds a reference to the Stream object, not to the pointer, so moving transport
    // into the Conn leaves it valid; any bytes it buffers past the head are the first frame bytes.
    auto br = std::make_unique<BufReader>(*transport);
    http_parser p;
    http_parser_init(&p, HTTP_RESPONSE);
    Answer a;
    p.data = &a;
    http_parser_settings s = parserSettings();
    if (Error e = readHead(*br, p, s, a)) return fail(e);

    if (p.status_code != 101) {
        readBody(*br, p, s, a);
        // The body is cut to maxBody again and trimmed before it goes into the status error.
        return fail(makeStatusError(p.status_code, trim(a.body.substr(0, maxBody))));
    }
    const std::string* got = nullptr;
    // Only the first header named Sec-WebSocket-Accept, in any letter case, is checked.
    for (const auto& [name, value] : a.headers)
        if (equalFoldAscii(name, "Sec-WebSocket-Accept")) {
            got = &value;
            break;
        }
    // Surrounding white space is not part of a header's value.
    if (!got || trim(*got) != accept(key)) return fail(Error(ErrKind::invalid, "réponse WebSocket invalide"));
    transport->setDeadline(Deadline{});
    return {std::make_unique<Conn>(std::move(transport), std::move(br), true), Error{}};
}

}  // namespace vorlek::ws
