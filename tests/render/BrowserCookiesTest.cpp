#include "render/UBrowserCookies.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The names of the cookies the browser sends to Address, in the order it keeps them.
std::vector<std::string> NamesSentTo(const std::vector<TBrowserCookie>& Cookies,
                                     const std::string& Address) {
    std::vector<std::string> Names;
    for (const TBrowserCookie& Cookie : CookiesOfRequest(Cookies, Address)) {
        Names.push_back(Cookie.Name);
    }
    return Names;
}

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
        EXPECT_EQ(NamesSentTo(Cookies, Case.Address), Case.Names) << Case.Address;
    }
}

TEST(CookiesOfRequest, TakesTheCookiesTheBrowserSendsWithARequest) {
    const std::vector<TBrowserCookie> Cookies = {
        {"pics.example.org", "/", "own", "1", false},
        {".example.org", "/", "domain", "2", true},
        {"example.org", "/", "parent", "3", false},
        {"other.org", "/", "other", "4", false},
        {".ample.org", "/", "suffix", "5", false},
        {"PICS.example.org", "/", "case", "6", false},
        {"pics.example.org", "/private", "private", "7", false},
        {"pics.example.org", "/dir/", "dir", "8", false},
    };
    const struct {
        std::string Address;
        std::vector<std::string> Names;
    } Cases[] = {
        {"https://pics.example.org/a.png", {"own", "domain", "case"}},
        {"https://Pics.Example.org:8443/a.png", {"own", "domain", "case"}},
        // The Secure cookie stays off plain http.
        {"http://pics.example.org/a.png", {"own", "case"}},
        {"https://example.org/a.png", {"domain", "parent"}},
        {"http://xexample.org/a.png", {}},
        {"http://127.0.0.1/a.png", {}},
        {"http://pics.example.org/private", {"own", "case", "private"}},
        {"http://pics.example.org/private/a.png?x", {"own", "case", "private"}},
        {"http://pics.example.org/privateer.png", {"own", "case"}},
        {"http://pics.example.org/a1.jpg#/private/", {"own", "case"}},
        {"http://pics.example.org/dir/a.png", {"own", "case", "dir"}},
        {"http://pics.example.org/dir", {"own", "case"}},
        {"http://pics.example.org", {"own", "case"}},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(NamesSentTo(Cookies, Case.Address), Case.Names) << Case.Address;
    }
}

} // namespace
