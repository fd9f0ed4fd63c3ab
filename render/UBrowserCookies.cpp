// Which of the browser's cookies go with a request: by host, path and scheme.

#include "render/UBrowserCookies.h"

#include "html/UAddresses.h"
#include "platform/StringList.h"

#include <optional>

namespace {

// What a cookie is matched against.
struct TRequestScope {
    std::string Host;
    std::string Path;
    bool Secure{false};
};

// The scope of a request for Address, read off the address as ResolveAddress writes it:
// "scheme://[user@]host[:port]/path[?query]", scheme and host in lower case, without a fragment
// or a dot segment. None for an address that is no http or https one.
std::optional<TRequestScope> ScopeOf(std::string_view Address) {
    const std::string Resolved = ResolveAddress(Address, Address);
    if (Resolved.empty()) {
        return std::nullopt;
    }
    const std::string_view Text(Resolved);
    const size_t HostStart = Text.find("://") + 3;
    const size_t PathStart = Text.find('/', HostStart);
    std::string_view Host = Text.substr(HostStart, PathStart - HostStart);
    // A user's name before "@" is no part of the host.
    Host.remove_prefix(Host.rfind('@') + 1);
    // The port's colon, not one of an IPv6 literal's.
    if (const size_t Colon = Host.rfind(':');
        Colon != std::string_view::npos && Host.find(']', Colon) == std::string_view::npos) {
        Host = Host.substr(0, Colon);
    }
    const std::string_view Path = Text.substr(PathStart, Text.find('?', PathStart) - PathStart);
    return TRequestScope{std::string(Host), std::string(Path), SchemeOf(Text) == "https"};
}

// Whether a cookie of Domain goes to Host (both in lower case): its own host, or with a leading
// dot the domain and every host under it.
bool DomainMatches(std::string_view Domain, std::string_view Host) {
    if (Domain == Host) {
        return true;
    }
    if (Domain.empty() || Domain.front() != '.') {
        return false;
    }
    return Host == Domain.substr(1) || (Host.size() > Domain.size() && Host.ends_with(Domain));
}

// A path covers itself and what lies under it, never a longer name beside it.
bool PathMatches(std::string_view CookiePath, std::string_view Path) {
    const std::string_view Over = CookiePath.empty() ? std::string_view("/") : CookiePath;
    return Path.substr(0, Over.size()) == Over &&
           (Path.size() == Over.size() || Over.back() == '/' || Path[Over.size()] == '/');
}

} // namespace

std::vector<TBrowserCookie> CookiesOfRequest(const std::vector<TBrowserCookie>& Cookies,
                                             std::string_view Address) {
    const std::optional<TRequestScope> Scope = ScopeOf(Address);
    if (!Scope) {
        return {};
    }
    std::vector<TBrowserCookie> Out;
    for (const TBrowserCookie& Cookie : Cookies) {
        if (DomainMatches(LowerCase(Cookie.Domain), Scope->Host) &&
            PathMatches(Cookie.Path, Scope->Path) && (Scope->Secure || !Cookie.Secure)) {
            Out.push_back(Cookie);
        }
    }
    return Out;
}
