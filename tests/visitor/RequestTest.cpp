// Address parsing and request composition, without a connection.

#include "VisitorTestSupport.h"
#include "visitor/UVisitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using ::testing::ElementsAre;

// Checks how the visitor splits an address into parts and turns them into a request head, all
// without opening a connection. Tables of cases drive most tests: an address goes in through
// ParseAddress or SetAddress, and the parts, the resolved port, the log lines or the composed head
// are compared with the expected text. Two forms of the same data recur: the parts as written, and
// what is finally used, with a fallback port and percent-encoding. Each case gets its own visitor,
// so no referer, cookie or address carries over.
struct TAddressCase {
    std::string Address;
    TBrowserAddress Parts;
    std::string PortText;
    std::string RequestPath;
    std::string Directory;
    // The target as the request line sends it, when it differs from RequestPath.
    std::string Sent{};
};

TEST(Address, SplitsAtQueryThenSchemeThenPathThenPort) {
    const TAddressCase cases[] = {
        {"HTTP://Host:81/A/b.htm?X=1",
         {"http", "host", "81", "/A/b.htm", "?X=1"},
         "81",
         "/A/b.htm?X=1",
         "/A"},
        {"host", {"http", "host", "80", "/", ""}, "80", "/", ""},
        {"host/x.htm", {"http", "host", "80", "/x.htm", ""}, "80", "/x.htm", ""},
        {"host/a/", {"http", "host", "80", "/a/", ""}, "80", "/a/", "/a"},
        // Without a port an https address goes to 443; a port it names, valid or not, is
        // read as for any other address, and an invalid one falls back to 443.
        {"https://host/p", {"https", "host", "443", "/p", ""}, "443", "/p", ""},
        {"HTTPS://Host", {"https", "host", "443", "/", ""}, "443", "/", ""},
        {"https://host:8443/p", {"https", "host", "8443", "/p", ""}, "8443", "/p", ""},
        {"https://host:80/p", {"https", "host", "80", "/p", ""}, "80", "/p", ""},
        {"https://host:abc/p", {"https", "host", "abc", "/p", ""}, "443", "/p", ""},
        {"https://host?q=a:1", {"https", "host", "443", "/", "?q=a:1"}, "443", "/?q=a:1", ""},
        {"host:abc/p", {"http", "host", "abc", "/p", ""}, "80", "/p", ""},
        {"host/p?u=a://b/c", {"http", "host", "80", "/p", "?u=a://b/c"}, "80", "/p?u=a://b/c", ""},
        {"host?x", {"http", "host", "80", "/", "?x"}, "80", "/?x", ""},
        {"", {"http", "", "80", "/", ""}, "80", "/", ""},
        // A user name is not recognised: it becomes the host, the rest the port text.
        {"user:pw@host/p", {"http", "user", "pw@host", "/p", ""}, "80", "/p", ""},
        // Trimming takes control characters and spaces; only A to Z are lower-cased.
        {" \tFTP :// WWW.Ex\xC3\x84mple.COM : 8080 /Dir/Page Name.htm ?Q=A B ",
         {"ftp", "www.ex\xC3\x84mple.com", "8080", "/Dir/Page Name.htm", "?Q=A B"},
         "8080",
         "/Dir/Page Name.htm?Q=A B",
         "/Dir",
         "/Dir/Page%20Name.htm?Q=A%20B"},
    };
    for (const TAddressCase& c : cases) {
        SCOPED_TRACE("address \"" + c.Address + "\"");
        // The parsed port is the raw text, so "host:abc/p" yields "abc" here, while GetPortText
        // below gives the fallback 80.
        const TBrowserAddress parts = TVisitor::ParseAddress(c.Address);
        EXPECT_EQ(parts.Protocol, c.Parts.Protocol);
        EXPECT_EQ(parts.Host, c.Parts.Host);
        EXPECT_EQ(parts.Port, c.Parts.Port);
        EXPECT_EQ(parts.Path, c.Parts.Path);
        EXPECT_EQ(parts.Query, c.Parts.Query);

        TVisitor v;
        // The log is attached before SetAddress, so it sees whatever the visitor reports from then
        // on.
        TLineLog log(v);
        v.SetAddress(c.Address);
        EXPECT_EQ(v.Address(), c.Address);
        EXPECT_EQ(v.Host(), c.Parts.Host);
        EXPECT_EQ(v.Path(), c.Parts.Path);
        // The directory is the path up to its last slash, without that slash: "/A/b.htm" gives
        // "/A", "/a/" gives "/a" and "/x.htm" gives an empty string.
        EXPECT_EQ(v.Directory(), c.Directory);
        EXPECT_EQ(v.GetPortText(), c.PortText);
        const std::string head = v.GetRequestText();
        // Everything before the first line break is the request line. An empty Sent means that
        // encoding changes nothing and the target equals RequestPath.
        EXPECT_EQ(head.substr(0, head.find("\r\n")),
                  "GET " + (c.Sent.empty() ? c.RequestPath : c.Sent) + " HTTP/1.1");
        const std::vector<std::string> lines = log.Lines();
        // Fatal on purpose of the indexing below: with fewer lines, lines[2] or back() could read
        // outside the vector.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "RemoteHost: " + c.Parts.Host);
        EXPECT_EQ(lines[1], "Port: " + c.PortText);
        // The logged path is the unencoded one: "Page Name.htm" keeps its space here although the
        // request line sends %20.
        EXPECT_EQ(lines[2], "Path: " + c.RequestPath);
        EXPECT_EQ(lines.back(), "Cookie: ");
    }
}

// The number is parsed and written out again, so "+81" becomes "81". Empty text and 99999999999,
// which is beyond the 32-bit range, fall back to the http port 80, while 2147483647, the largest
// signed value, is kept.
TEST(Address, PortTextIsReadAsA32BitNumber) {
    const std::pair<std::string, std::string> cases[] = {
        {"h:8080", "8080"},
        {"h:+81", "81"},
        {"h:", "80"},
        {"h:99999999999", "80"},
        {"h:2147483647", "2147483647"},
        {"h:0x50", "80"},
    };
    for (const auto& [address, port] : cases) {
        SCOPED_TRACE(address);
        TVisitor v;
        v.SetAddress(address);
        EXPECT_EQ(v.GetPortText(), port);
    }
}

TEST(Request, AFreshVisitorIsIdle) {
    TVisitor v;
    // Aborted is already true before any request, so by itself it does not show that a request was
    // given up.
    EXPECT_TRUE(v.Aborted());
    EXPECT_FALSE(v.Busy());
    EXPECT_FALSE(v.Error());
    EXPECT_EQ(v.StatusCode(), "");
    EXPECT_EQ(v.UserAgent(), "zandrop.visitor/1.0 (Win32; x86; )");
    // An unused visitor has length 0; a response without a stated length is a different state.
    EXPECT_EQ(v.ContentLength(), 0);
    EXPECT_EQ(v.Headers()->NameValueSeparator(), ':');
}

TEST(Request, TheHeadIsComposedLineByLine) {
    TVisitor v;
    v.SetAddress("Example.COM:8080/a/b.htm?x=1");
    v.SetUserAgent("");
    std::string head;
    // BuildRequest fills the caller's string, while GetRequestText further down returns the head;
    // both must give the same layout.
    v.BuildRequest(head);
    // With no referer set its line is left out altogether, whereas an empty user agent still sends
    // its header name. The host is lower-cased, and no Cookie line appears while there are no
    // cookies.
    EXPECT_EQ(head, "GET /a/b.htm?x=1 HTTP/1.1\r\n"
                    "Accept: */*\r\n"
                    "Accept-Language: zh-CN,en;q=0.5\r\n"
                    "Accept-Encoding: gzip\r\n"
                    "User-Agent: \r\n"
                    "Host: example.com:8080\r\n"
                    "Connection: Close\r\n"
                    "\r\n");
    // Setters take effect on the next composed head, and the Referer line takes its place between
    // Accept and Accept-Language.
    v.SetReferer("http://a/");
    v.SetUserAgent("UA");
    EXPECT_EQ(v.GetRequestText(), "GET /a/b.htm?x=1 HTTP/1.1\r\n"
                                  "Accept: */*\r\n"
                                  "Referer: http://a/\r\n"
                                  "Accept-Language: zh-CN,en;q=0.5\r\n"
                                  "Accept-Encoding: gzip\r\n"
                                  "User-Agent: UA\r\n"
                                  "Host: example.com:8080\r\n"
                                  "Connection: Close\r\n"
                                  "\r\n");
}

// A redirection can carry a bare line break into any part of the next address; the host part
// too, since a dotted address followed by white space still connects.
TEST(Request, ControlCharactersOfTheAddressNeverEndAHeadLine) {
    // The line feed stays inside the host and the carriage return inside the path, as neither is
    // at an end where trimming would take it. Port 80 is the scheme's own, so the Host line ends
    // after the encoded name.
    TVisitor v;
    v.SetAddress("http://127.0.0.1\nx-evil:80/p\ra");
    v.SetReferer("http://a/\r\nX: y");
    // Each control character becomes its percent form, so "\r\nX: y" turns into "%0D%0AX: y" and
    // stays within the Referer line. The space in it is kept.
    EXPECT_EQ(v.GetRequestText(), "GET /p%0Da HTTP/1.1\r\n"
                                  "Accept: */*\r\n"
                                  "Referer: http://a/%0D%0AX: y\r\n"
                                  "Accept-Language: zh-CN,en;q=0.5\r\n"
                                  "Accept-Encoding: gzip\r\n"
                                  "User-Agent: zandrop.visitor/1.0 (Win32; x86; )\r\n"
                                  "Host: 127.0.0.1%0Ax-evil\r\n"
                                  "Connection: Close\r\n"
                                  "\r\n");
}

// Name only labels the case in failure output; RequestLine and HostLine are whole lines without
// their line breaks.
struct TTargetCase {
    const char* Name;
    std::string Address;
    std::string RequestLine;
    std::string HostLine;
};

// The request target goes out as valid HTTP whatever the address holds, without touching what
// is valid already; the Host line names the port only when it is not the scheme's own.
TEST(Request, TheTargetIsEncodedAndTheHostNamesAPortOfItsOwn) {
    // Encoding works byte by byte: the three bytes E5 9B BE become %E5%9B%BE. A percent sign is
    // never encoded, so "%20" does not turn into "%2520", and the stray "%zz" passes as it is. The
    // port is compared with the scheme's default after the fallback: "h:abc" counts as 80 and is
    // not named, while https on 80 is.
    const TTargetCase cases[] = {
        {"a space", "h/a b.htm", "GET /a%20b.htm HTTP/1.1", "Host: h"},
        {"bytes above 127 in path and query", "h/\xE5\x9B\xBE.jpg?q=\xC3\xA9 x",
         "GET /%E5%9B%BE.jpg?q=%C3%A9%20x HTTP/1.1", "Host: h"},
        {"tab and DEL", "h/p\tq\x7F", "GET /p%09q%7F HTTP/1.1", "Host: h"},
        {"escapes, a stray % and every other printable byte stay",
         "h/a%20b%2F%zz100%?x=~!$&'()*+,;=:@[]{}|\\^`\"<>#",
         "GET /a%20b%2F%zz100%?x=~!$&'()*+,;=:@[]{}|\\^`\"<># HTTP/1.1", "Host: h"},
        {"http on 80", "h:80/", "GET / HTTP/1.1", "Host: h"},
        {"http on 8080", "h:8080/", "GET / HTTP/1.1", "Host: h:8080"},
        {"http on 443", "http://h:443/", "GET / HTTP/1.1", "Host: h:443"},
        {"a port that is no number counts as 80", "h:abc/p", "GET /p HTTP/1.1", "Host: h"},
        {"https by default", "https://h/", "GET / HTTP/1.1", "Host: h"},
        {"https on 443", "https://h:443/", "GET / HTTP/1.1", "Host: h"},
        {"https on 8443", "https://h:8443/", "GET / HTTP/1.1", "Host: h:8443"},
        {"https on 80", "https://h:80/", "GET / HTTP/1.1", "Host: h:80"},
        {"a loopback port", "http://127.0.0.1:8080/x", "GET /x HTTP/1.1", "Host: 127.0.0.1:8080"},
    };
    for (const TTargetCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVisitor v;
        v.SetAddress(c.Address);
        const std::string head = v.GetRequestText();
        EXPECT_EQ(head.substr(0, head.find("\r\n")), c.RequestLine);
        // The line breaks on both sides force a whole-line match; without the closing one, "Host:
        // h" would also be found in "Host: h:8080".
        EXPECT_NE(head.find("\r\n" + c.HostLine + "\r\n"), std::string::npos) << head;
        // Only the target is encoded: the Referer, a header value, keeps spaces and high bytes.
        v.SetReferer("http://r/a b\xC3\xA9");
        EXPECT_NE(v.GetRequestText().find("\r\nReferer: http://r/a b\xC3\xA9\r\n"),
                  std::string::npos);
    }
}

} // namespace
