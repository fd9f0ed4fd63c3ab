// The visitor against a real nginx on loopback.

#include "VisitorTestSupport.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"
#include "visitor/UVisitor.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Fetches pages over real HTTP from an nginx instance that SetUp starts anew for each test. The
// generated contents are written to a temporary directory, nginx serves them from there, and the
// tests compare what the visitor returns with the bytes still held in memory. Extra locations
// supply what files cannot: a redirect, a response that sets two cookies, and an echo of the
// Cookie header received.
class NginxVisitor : public ::testing::Test {
protected:
    void SetUp() override {
        FRoot.Write("pic.jpg", Picture);
        FRoot.Write("big.bin", Big);
        FRoot.Write("page.html", Page);
        FServer = std::make_unique<TNginxFixture>(
            FRoot.Path().string(),
            "gzip on; gzip_min_length 1;\n"
            "    location = /old { return 302 /pic.jpg; }\n"
            "    location = /login { add_header Set-Cookie \"sid=abc; Path=/; HttpOnly\";\n"
            "                        add_header Set-Cookie \"lang=zh\"; return 200 \"in\"; }\n"
            "    location = /echo { return 200 \"[$http_cookie]\"; }");
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(FServer->Running()) << FServer->Error();
    }

    std::string Url(const std::string& Host, const std::string& Target) const {
        return "http://" + Host + ":" + FServer->PortText() + Target;
    }

    std::string Header(const TVisitor& V, const std::string& Name) const {
        return V.Headers()->Values(Name);
    }

    const std::string Picture = RandomBytes(300000, 1);
    const std::string Big = RandomBytes(3 << 20, 2);
    const std::string Page = SamplePage(200000);

private:
    // Members are destroyed in reverse order, so the server object goes before the directory it
    // serves from.
    TTempDir FRoot;
    std::unique_ptr<TNginxFixture> FServer;
};

TEST_F(NginxVisitor, StaticFilesComeWithTheirLength) {
    // By default nginx compresses only text/html, so these two arrive as stored, and raw and
    // decoded bodies must both equal the file.
    const std::pair<std::string, const std::string*> files[] = {{"/pic.jpg", &Picture},
                                                                {"/big.bin", &Big}};
    for (const auto& [target, bytes] : files) {
        SCOPED_TRACE(target);
        TVisitor v;
        v.Get(Url("127.0.0.1", target));
        EXPECT_EQ(v.StatusCode(), "200");
        EXPECT_EQ(v.ContentLength(), static_cast<int64_t>(bytes->size()));
        EXPECT_TRUE(v.RawBody()->View() == *bytes) << v.RawBody()->Size() << " raw bytes";
        EXPECT_TRUE(v.Body()->View() == *bytes) << v.Body()->Size() << " body bytes";
        EXPECT_FALSE(v.Error());
        EXPECT_FALSE(v.Aborted());
    }
    TVisitor v;
    v.Get(Url("127.0.0.1", "/pic.jpg"));
    EXPECT_EQ(v.ContentType(), "image/jpeg");
}

TEST_F(NginxVisitor, AGzippedChunkedPageDecodesToTheFile) {
    TVisitor v;
    EXPECT_TRUE(v.Get(Url("127.0.0.1", "/page.html")) == Page);
    EXPECT_EQ(v.StatusCode(), "200");
    // Values returns all that follows the colon, hence the leading space here and in the next
    // check.
    EXPECT_EQ(Header(v, "Transfer-Encoding"), " chunked");
    EXPECT_EQ(Header(v, "Content-Encoding"), " gzip");
    EXPECT_EQ(v.ContentType(), "text/html");
    // A chunked response announces no length, which reads as -1, not as the 0 of an unused
    // visitor.
    EXPECT_EQ(v.ContentLength(), -1);
    EXPECT_LT(v.RawBody()->Size(), static_cast<int64_t>(Page.size()) / 2);
    EXPECT_TRUE(v.Body()->View() == Page) << v.Body()->Size() << " body bytes";
    EXPECT_FALSE(v.Error());
}

TEST_F(NginxVisitor, ARedirectIsReportedNotFollowed) {
    TVisitor v;
    v.Get(Url("127.0.0.1", "/old"));
    EXPECT_EQ(v.StatusCode(), "302");
    EXPECT_NE(Header(v, "Location").find("/pic.jpg"), std::string::npos);
    EXPECT_FALSE(v.Error());
}

TEST_F(NginxVisitor, CookiesGoBackToTheSameHostNameOnly) {
    TVisitor v;
    EXPECT_EQ(v.Get(Url("127.0.0.1", "/login")), "in");
    // Only the name=value pairs return, in the order they were set and joined by a bare semicolon;
    // Path and HttpOnly are dropped.
    EXPECT_EQ(v.Get(Url("127.0.0.1", "/echo")), "[sid=abc;lang=zh]");
    // The same server under another name is another host.
    EXPECT_EQ(v.Get(Url("localhost", "/echo")), "[]");
    // The request to the other host name must not have cost the first host its cookies.
    EXPECT_EQ(v.Get(Url("127.0.0.1", "/echo")), "[sid=abc;lang=zh]");
}

} // namespace
