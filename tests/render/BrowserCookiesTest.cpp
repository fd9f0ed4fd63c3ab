#include "render/UBrowserCookies.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The address is read as the browser reads it before it picks the cookies: letter case, a
// user, a port, dot segments, the query and the scheme all have their say.
TEST(CookiesOfRequest, ReadTheAddressAsTheBrowserDoes) {
    const std::vector<TBrowserCookie> Cookies = {
        {.Domain = "pics.example.org", .Path = "", .Name = "nopath", .Value = "1"},
        {.Domain = "pics.example.org", .Path = "/private", .Name = "private", .Value = "2"},
        {.Domain = ".example.org", .Path = "/", .Name = "secure", .Value = "3", .Secure = true},
        {.Domain = "[::1]", .Path = "/", .Name = "v6", .Value = "4"},
    };
    const struct {
        std::string Address;
        std::vector<std::string> Names;
    } Cases[] = {
        // A cookie without a path is the host's for every path.
        {.Address = "http://pics.example.org/a.png", .Names = {"nopath"}},
        {.Address = "http://pics.example.org/a/../private/x.png", .Names = {"nopath", "private"}},
        {.Address = "http://pics.example.org/private/../x.png", .Names = {"nopath"}},
        {.Address = "http://pics.example.org/x.png?/private", .Names = {"nopath"}},
        {.Address = "HTTPS://user:pw@PICS.example.org:8443/private?x",
         .Names = {"nopath", "private", "secure"}},
        {.Address = "http://[::1]:8080/a.png", .Names = {"v6"}},
        // Only the two schemes the browser rendered with, and only whole addresses.
        {.Address = "ftp://pics.example.org/private", .Names = {}},
        {.Address = "pics.example.org/private", .Names = {}},
        {.Address = "", .Names = {}},
    };
    for (const auto& Case : Cases) {
        std::vector<std::string> Names;
        for (const TBrowserCookie& Cookie : CookiesOfRequest(Cookies, Case.Address)) {
            Names.push_back(Cookie.Name);
        }
        EXPECT_EQ(Names, Case.Names) << Case.Address;
    }
}

} // namespace
