#pragma once

#include <string>
#include <string_view>
#include <vector>

// The cookies a rendering read from the browser, and those of them that go with a request of
// the run's own client.

struct TBrowserCookie {
    // A leading dot: the domain and every host under it; else the host alone.
    std::string Domain;
    std::string Path{"/"};
    std::string Name;
    std::string Value;
    bool Secure{false};
};

// The cookies of Cookies that the browser sends with a request for Address: their domain is the
// host's or one it belongs to, their path is the address's path or a folder above it (an empty
// one counts as "/"), and a Secure one goes over https only. The address is read as the browser
// reads it (see ResolveAddress): host in any letter case, dot segments, a user and a port; an
// address that is no http or https one gets none.
std::vector<TBrowserCookie> CookiesOfRequest(const std::vector<TBrowserCookie>& Cookies,
                                             std::string_view Address);
