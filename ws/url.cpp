#include <uriparser/Uri.h>

#include <cctype>

#include "ws/ws.h"

namespace vorlek::ws {
namespace {

std::string text(const UriTextRangeA& r) {
    if (!r.first || !r.afterLast) return {};
    return std::string(r.first, r.afterLast);
}

}  // namespace

std::pair<wsURL, Error> parseURL(std::string_view url) {
    std::string s(url);
    UriUriA uri;
    const char* errPos = nullptr;
    if (uriParseSingleUriExA(&uri, s.data(), s.data() + s.size(), &errPos) != URI_SUCCESS)
        return {{}, Error(ErrKind::invalid, "adresse invalide : " + s)};
    // Frees the parsed URI's members on every return once parsing has succeeded.
    struct Free {
        UriUriA* u;
        ~Free() { uriFreeUriMembersA(u); }
    } freeLater{&uri};

    wsURL u;
    std::string scheme = text(uri.scheme);
    // Any other scheme, in any letter case, gives a plain connection.
    u.tls = equalFoldAscii(scheme, "wss") || equalFoldAscii(scheme, "https");
    u.host = text(uri.hostText);
    if (u.host.empty() || !uri.hostText.first) return {{}, Error(ErrKind::invalid, "adresse invalide : " + s)};
    bool bracketed = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;

    const char* hostStart = uri.hostText.first - (bracketed ? 1 : 0);
    const char* authEnd = uri.hostText.afterLast + (bracketed ? 1 : 0);
    std::string port;
    if (uri.portText.first) {
        port = text(uri.portText);
        authEnd = uri.portText.afterLast;
    }
    u.hostHeader.assign(hostStart, authEnd);
    if (port.empty()) port = u.tls ? "443" : "80";
    u.addr = (bracketed ? "[" + u.host + "]" : u.host) + ":" + port;

    // Everything between the authority and the fragment: path and query as
    // written, so that the relay sees exactly the address it was given.
    const char* end = s.data() + s.size();
    // The fragment is never sent; end stops at the '#'.
    if (uri.fragment.first) end = uri.fragment.first - 1;
    u.requestURI.assign(authEnd, end);
    if (u.requestURI.empty() || u.requestURI[0] != '/') u.requestURI = "/" + u.requestURI;
    return {u, {}};
}

}  // namespace vorlek::ws
