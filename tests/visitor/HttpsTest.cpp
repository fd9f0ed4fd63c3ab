// The visitor over HTTPS: a real nginx that serves the same files on a plain and a TLS port,
// servers whose certificates must be refused, and servers that do not speak TLS at all.

#include "VisitorTestSupport.h"
#include "net/TlsTransport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustedCertificates.h"
#include "visitor/UVisitor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using TServer = TLoopbackServer;
using namespace std::chrono_literals;

namespace {

// Drives TVisitor over TLS against local servers and checks the status, body, cookies and log
// lines that each Get leaves behind. The HttpsVisitor tests use one nginx with a valid
// certificate, and the fixture builds their URLs for its plain and TLS ports. The HttpsRefusal
// tests start their own servers, since they need bad certificates or peers that never finish a
// handshake. Both groups call TrustedCertificates before their first request. A visitor keeps its
// cookies from one Get to the next, so the order of requests in the cookie test matters.
std::string BodyOf(const TVisitor& V) {
    return std::string(V.Body()->View());
}

class HttpsVisitor : public ::testing::Test {
protected:
    // nginx compresses text/html by default, so page.html arrives gzipped and in chunks while
    // pic.jpg keeps its Content-Length. The /echo location returns the Cookie header as the server
    // received it, which lets a test see what was really sent.
    void SetUp() override {
        const auto& certificates = TrustedCertificates();
        FRoot.Write("pic.jpg", Picture);
        FRoot.Write("page.html", Page);
        FServer = std::make_unique<TNginxFixture>(
            FRoot.Path().string(),
            "gzip on; gzip_min_length 1;\n"
            "    location = /host { return 200 \"[$http_host]\"; }\n"
            "    location = /echo { return 200 \"[$http_cookie]\"; }\n"
            "    location = /login { add_header Set-Cookie \"sid=abc; Path=/; Secure; HttpOnly\";\n"
            "                        add_header Set-Cookie \"lang=zh\"; return 200 \"in\"; }\n"
            "    location = /toss { add_header Set-Cookie \"sid=evil\";\n"
            "                       add_header Set-Cookie \"lang=en\";\n"
            "                       add_header Set-Cookie \"new=1; secure\"; return 200 \"t\"; }\n"
            "    location = /open { add_header Set-Cookie \"sid=open\"; return 200 \"o\"; }",
            TlsOf(certificates.Valid()));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use FServer
        // without checking it.
        ASSERT_TRUE(FServer->Running()) << FServer->Error();
    }

    // Uses the same host as the default of Secure: cookies belong to a host, not to a port, so
    // both URLs draw on the same cookies.
    std::string Plain(const std::string& Target) const {
        return "http://localhost:" + FServer->PortText() + Target;
    }
    std::string Secure(const std::string& Target, const std::string& Host = "localhost") const {
        return "https://" + Host + ":" + FServer->TlsPortText() + Target;
    }

    // A TLS record carries at most 16384 bytes of plaintext, so this body spans at least 19
    // records and must be put together from many reads.
    const std::string Picture = RandomBytes(300000, 1);
    const std::string Page = SamplePage(200000);
    std::unique_ptr<TNginxFixture> FServer;

private:
    TTempDir FRoot;
};

} // namespace

TEST_F(HttpsVisitor, FetchesPagesAndPicturesOverTlsByNameAndByAddress) {
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        TVisitor v;
        TLineLog log(v);
        v.Get(Secure("/pic.jpg", host));
        EXPECT_EQ(v.StatusCode(), "200");
        EXPECT_EQ(v.ContentLength(), static_cast<int64_t>(Picture.size()));
        // Comparing inside EXPECT_TRUE keeps 300000 raw bytes out of a failure message; the size
        // is printed instead.
        EXPECT_TRUE(BodyOf(v) == Picture) << v.Body()->Size() << " body bytes";
        EXPECT_FALSE(v.Error());
        EXPECT_THAT(log.Lines(),
                    Contains("[Info] 正在连接到服务器： " + host + ":" + FServer->TlsPortText()));
        EXPECT_THAT(log.Lines(), Contains("[Info] 连接成功."));
        EXPECT_THAT(log.Lines(), Contains("\r\n[Info] OK. Error=False\r\n"));

        // gzip content in chunks, decoded as over a plain connection.
        v.Get(Secure("/page.html", host));
        EXPECT_EQ(v.StatusCode(), "200");
        // Values returns the text after the colon with its leading space.
        EXPECT_EQ(v.Headers()->Values("Transfer-Encoding"), " chunked");
        EXPECT_EQ(v.Headers()->Values("Content-Encoding"), " gzip");
        EXPECT_TRUE(BodyOf(v) == Page) << v.Body()->Size() << " body bytes";
        EXPECT_FALSE(v.Error());

        // The Host line names the host and, as the test server's port is not 443, the port,
        // as on a plain connection.
        v.Get(Secure("/host", host));
        EXPECT_EQ(BodyOf(v), "[" + host + ":" + FServer->TlsPortText() + "]");
    }
}

TEST_F(HttpsVisitor, SecureCookiesTravelOnlyOverTls) {
    TVisitor v;
    v.Get(Secure("/login"));
    v.Get(Secure("/echo"));
    EXPECT_EQ(BodyOf(v), "[sid=abc;lang=zh]");
    v.Get(Plain("/echo"));
    EXPECT_EQ(BodyOf(v), "[lang=zh]");
    // Checks the visitor's own copy of the request as well as the server's echo.
    EXPECT_EQ(v.GetRequestText().find("sid="), std::string::npos);

    // A plain response can neither replace a secure cookie nor set a secure one; it still sets
    // its ordinary cookies.
    v.Get(Plain("/toss"));
    v.Get(Plain("/echo"));
    EXPECT_EQ(BodyOf(v), "[lang=en]");
    // A secure cookie would not show in the plain echo even if /toss had managed to store it. This
    // second look over TLS proves that new=1 was dropped and that sid still holds abc.
    v.Get(Secure("/echo"));
    EXPECT_EQ(BodyOf(v), "[sid=abc;lang=en]");

    // Over TLS the server may set the cookie again without the flag; from then on it is plain.
    v.Get(Secure("/open"));
    v.Get(Plain("/echo"));
    // The replaced sid keeps its place ahead of lang.
    EXPECT_EQ(BodyOf(v), "[sid=open;lang=en]");
}

TEST(HttpsRefusal, ServersThatCannotBeTrustedOrDoNotSpeakTlsFailAsAConnect) {
    const auto& certificates = TrustedCertificates();
    TTempDir root;
    std::ofstream(root.File("a.jpg")) << "picture";
    TServer plain;
    // The script has no step that reads a request head, because a TLS client would never send one
    // in clear text.
    plain.SetDefaultScript({TServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi")});
    TServer silent;
    silent.SetDefaultScript({TServer::Hold()});

    const struct {
        const char* Name;
        // A row with a pair gets its own nginx; a row without one must name a Server, which the
        // loop then dereferences.
        std::optional<TTestCertificates::TPair> Pair;
        const TServer* Server;
        const char* Host;
        std::string ErrorLine;
    } cases[] = {
        {"expired", certificates.Expired(), nullptr, "localhost",
         "[ERROR] CODE:71 TLS: certificate verify failed: certificate has expired"},
        {"other host", certificates.OtherHost(), nullptr, "localhost",
         "[ERROR] CODE:71 TLS: certificate verify failed: hostname mismatch"},
        {"untrusted", certificates.SelfSigned(), nullptr, "127.0.0.1",
         "[ERROR] CODE:71 TLS: certificate verify failed: self-signed certificate"},
        {"plain server", std::nullopt, &plain, "127.0.0.1",
         "[ERROR] CODE:71 TLS: handshake failed"},
        {"silent server", std::nullopt, &silent, "127.0.0.1",
         "[ERROR] CODE:" + std::to_string(ETIMEDOUT) +
             " TLS: the server did not complete the handshake within 300 ms"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        // Declared outside the branch so that the server outlives the Get below.
        std::unique_ptr<TNginxFixture> nginx;
        std::string port;
        if (test.Pair) {
            nginx = std::make_unique<TNginxFixture>(root.Path().string(), "", TlsOf(*test.Pair));
            ASSERT_TRUE(nginx->Running()) << nginx->Error();
            port = nginx->TlsPortText();
        } else {
            port = test.Server->PortText();
        }
        TVisitor v;
        TVisitorLimits limits;
        // Sets the handshake bound too: the silent server's row expects this same 300 in its
        // message.
        limits.WaitTimeout = 300;
        v.SetLimits(limits);
        TLineLog log(v);
        v.Get("https://" + std::string(test.Host) + ":" + port + "/a.jpg");
        EXPECT_EQ(v.StatusCode(), "");
        EXPECT_TRUE(v.Error());
        // Aborted stays false because nobody called Reset; a refusal is an ordinary error.
        EXPECT_FALSE(v.Aborted());
        EXPECT_EQ(v.Body()->Size(), 0);
        const auto lines = log.Lines();
        const auto errors = std::count_if(lines.begin(), lines.end(), [](const std::string& Line) {
            return Line.rfind("[ERROR] CODE:", 0) == 0;
        });
        EXPECT_EQ(errors, 1) << ::testing::PrintToString(lines);
        EXPECT_THAT(lines, Contains(HasSubstr(test.ErrorLine)));
        // A finished TCP connect is not enough for the success line, which must wait for the
        // handshake.
        EXPECT_THAT(lines, Not(Contains("[Info] 连接成功.")));
        EXPECT_THAT(lines, Not(Contains("[Info] 发送请求...")));
    }
    // The request must not leak in clear text to a peer that failed the handshake.
    for (const TServer* server : {&plain, &silent}) {
        for (int i = 0; i < server->ConnectionCount(); ++i) {
            EXPECT_EQ(server->Received(i).find("GET"), std::string::npos);
        }
    }
}

TEST(HttpsRefusal, ResetFromAnotherThreadEndsAStalledHandshake) {
    TrustedCertificates();
    TServer silent;
    silent.SetDefaultScript({TServer::Hold()});
    TVisitor v;
    TLineLog log(v);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        v.Get("https://127.0.0.1:" + silent.PortText() + "/a.jpg");
        done = true;
    });
    ASSERT_TRUE(silent.WaitForConnections(1, 5000));
    // Gives the worker time to get from the TCP connect into the handshake, so that Reset meets a
    // blocked one.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done) << "the handshake did not wait for the silent server";
    const auto start = std::chrono::steady_clock::now();
    v.Reset();
    // With default limits the handshake would last 30 seconds, so an end within 5 can only come
    // from Reset.
    while (!done && std::chrono::steady_clock::now() - start < 5s) {
        std::this_thread::sleep_for(1ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("[ the Get ended %lld us after Reset ]\n", static_cast<long long>(took.count()));
    if (!done) {
        // The blocked thread cannot be joined; the test must still end.
        std::fprintf(stderr, "the Get did not end after Reset\n");
        std::abort();
    }
    // Joining first makes the worker's writes to the visitor and the log visible here.
    worker.join();
    EXPECT_TRUE(v.Aborted());
    EXPECT_EQ(v.StatusCode(), "");
    // The code is ECANCELED, which tells a Reset apart from the ETIMEDOUT of an expired bound.
    EXPECT_THAT(log.Lines(), Contains("[ERROR] CODE:" + std::to_string(ECANCELED)));
    EXPECT_THAT(log.Lines(), Not(Contains("[Info] 连接成功.")));
}
