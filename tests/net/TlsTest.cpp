/*
 * Runs TSocketClient over TLS against nginx and against scripted servers that speak no TLS. A good
 * certificate must give a connection that behaves like a plain one in its waits, peeks, receives
 * and close. A bad certificate, a plain answer or a silent server must make Open fail with an
 * error event and a readable reason, and without a connect event. The trusted certificates are
 * fetched before the servers and clients that depend on them.
 */
#include "net/TlsTransport.h"
#include "net/USockets.h"
#include "tests/net/SocketLog.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustedCertificates.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using TServer = TLoopbackServer;
using namespace std::chrono_literals;

namespace {

// A TLS client with its events recorded, and the reason given with each error.
struct TTlsClient {
    TTlsClient(const std::string& Host, const std::string& Port) {
        Log.Attach(Client);
        // Attach has to come first: the capture takes the handler it installed, and this one
        // replaces it but still calls it, so the error lands in both Reasons and Log. The text is
        // read inside the handler because it is gone once the report is over.
        Client.SetOnError([this, logged = Client.OnError()](TObject* Sender, int& Error) {
            Reasons.push_back(SocketErrorText());
            logged(Sender, Error);
        });
        Client.SetSecurity(ssTls);
        Client.SetRemoteHost(Host);
        Client.SetRemotePort(Port);
    }
    // Members are destroyed in reverse order, so Client goes first and can still write its last
    // events to Log and Reasons.
    TSocketLog Log;
    std::vector<std::string> Reasons;
    TSocketClient Client;
};

// Reads up to the empty line and leaves the body on the connection. A wait that fails ends the
// list early, so a broken answer shows as missing headers.
std::vector<std::string> ReadHeaders(TSocketClient& Client) {
    std::vector<std::string> headers;
    for (std::string line;
         Client.WaitForInput(5000) && !(line = Client.ReceiveUntil("\r\n")).empty();) {
        headers.push_back(line);
    }
    return headers;
}

} // namespace

TEST(TlsClient, TalksToAServerWhoseCertificateFitsTheNameOrTheAddress) {
    const auto& certificates = TrustedCertificates();
    TTempDir root;
    // 1200 characters are more than ReceiveUntil takes in one piece, so the line has to be put
    // together from several.
    const std::string longLine(1200, 'x');
    std::ofstream(root.File("lines.txt"), std::ios::binary) << longLine << "\r\nshort\r\n";
    TNginxFixture nginx(root.Path().string(), "add_header X-Sni \"[$ssl_server_name]\";",
                        TlsOf(certificates.Valid()));
    ASSERT_TRUE(nginx.Running()) << nginx.Error();

    const struct {
        const char* Host;
        // The server name extension carries host names but no addresses, so nginx sees an empty
        // name when the client connects to 127.0.0.1.
        const char* SentName;
    } cases[] = {{"localhost", "X-Sni: [localhost]"}, {"127.0.0.1", "X-Sni: []"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Host);
        TTlsClient c(test.Host, nginx.TlsPortText());
        c.Client.Open();
        ASSERT_TRUE(c.Client.Connected()) << ::testing::PrintToString(c.Reasons);
        EXPECT_THAT(c.Log.Events(), ElementsAre("create active=1", "connect connected=1"));
        // Without this limit the receive below would block, since the server waits for a request.
        ASSERT_EQ(c.Client.SetReceiveTimeout(25), 0);

        // Before the request the server has sent nothing but its own handshake records: they are
        // no input, so the wait runs its time and a receive meets the receive time-out.
        EXPECT_FALSE(c.Client.WaitForInput(300));
        EXPECT_TRUE(c.Log.Errors().empty());
        char buffer[16];
        EXPECT_EQ(c.Client.ReceiveData(buffer, sizeof buffer, 0), -1);
        EXPECT_THAT(c.Log.Errors(), ElementsAre(EAGAIN));
        // The expected EAGAIN is dropped here so that the later check for an empty error list sees
        // new errors only.
        c.Log.Clear();

        const std::string request =
            "GET /lines.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(c.Client.SendText(request), static_cast<int>(request.size()));
        ASSERT_TRUE(c.Client.WaitForInput(5000));
        EXPECT_EQ(c.Client.ReceiveUntil("\r\n"), "HTTP/1.1 200 OK");
        EXPECT_THAT(ReadHeaders(c.Client), Contains(test.SentName));
        ASSERT_TRUE(c.Client.WaitForInput(5000));
        char first = 0;
        EXPECT_EQ(c.Client.PeekData(&first, 1), 1);
        // The peek may already have taken the byte out of the kernel and decrypted it, so the wait
        // must count what the TLS layer holds as well as what the socket shows.
        EXPECT_TRUE(c.Client.WaitForInput(0)) << "a peeked byte no longer counted as waiting";
        EXPECT_EQ(c.Client.ReceiveUntil("\r\n"), longLine);
        EXPECT_EQ(c.Client.ReceiveUntil("\r\n"), "short");

        // nginx closes after the response; the close reads as on a plain connection.
        EXPECT_FALSE(c.Client.WaitForInput(5000));
        EXPECT_EQ(c.Client.ReceiveData(buffer, sizeof buffer, 0), 0);
        EXPECT_THAT(c.Log.Events(), Contains("receive 0"));
        EXPECT_TRUE(c.Log.Errors().empty());
        c.Client.Close();
    }

    // Back to plain, the same client talks HTTP to the server's plain port.
    TTlsClient c("127.0.0.1", nginx.TlsPortText());
    c.Client.Open();
    ASSERT_TRUE(c.Client.Connected());
    // The change closes the open connection, as the old one cannot go on under the new setting;
    // the next Open then connects without a handshake.
    c.Client.SetSecurity(ssPlain);
    EXPECT_FALSE(c.Client.Active()) << "a changed security left the connection open";
    c.Client.SetRemotePort(nginx.PortText());
    c.Client.Open();
    ASSERT_TRUE(c.Client.Connected());
    c.Client.SendText("GET /lines.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(c.Client.WaitForInput(5000));
    EXPECT_EQ(c.Client.ReceiveUntil("\r\n"), "HTTP/1.1 200 OK");
    EXPECT_THAT(ReadHeaders(c.Client), Contains("X-Sni: []"));
}

TEST(TlsClient, RefusesAServerItCannotTrustAsAFailedConnect) {
    const auto& certificates = TrustedCertificates();
    TTempDir root;
    // Host decides what the certificate is matched against: the same OtherHost pair fails on its
    // name for localhost and on its address for 127.0.0.1. Reason is only a part of the reported
    // text.
    const struct {
        const char* Name;
        TTestCertificates::TPair Pair;
        const char* Host;
        const char* Reason;
    } cases[] = {
        {"expired", certificates.Expired(), "localhost", "certificate has expired"},
        {"other name", certificates.OtherHost(), "localhost", "hostname mismatch"},
        {"other address", certificates.OtherHost(), "127.0.0.1", "IP address mismatch"},
        {"untrusted", certificates.SelfSigned(), "localhost", "self-signed certificate"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        TNginxFixture nginx(root.Path().string(), {}, TlsOf(test.Pair));
        ASSERT_TRUE(nginx.Running()) << nginx.Error();
        TTlsClient c(test.Host, nginx.TlsPortText());
        c.Client.Open();
        EXPECT_FALSE(c.Client.Connected());
        // 71 is EPROTO on Linux. The TCP connect itself succeeded, yet no connect event may
        // appear, because the client counts as connected only after the handshake.
        EXPECT_THAT(c.Log.Events(), ElementsAre("create active=1", "error 71"));
        ASSERT_EQ(c.Reasons.size(), 1u);
        EXPECT_THAT(c.Reasons[0], HasSubstr(test.Reason));

        // The refused connection is dissolved: the next Open connects and shakes hands again.
        c.Log.Clear();
        c.Client.Open();
        EXPECT_FALSE(c.Client.Connected());
        EXPECT_EQ(c.Log.Errors(), std::vector<int>{EPROTO});
    }

    // The reason went with its report: a later plain failure on the thread has none.
    TSocketClient plain;
    // Starting from a text that is not empty proves that the handler ran and found no reason,
    // rather than that it was never called.
    std::string reason = "not reported";
    plain.SetOnError([&](TObject*, int&) { reason = SocketErrorText(); });
    char byte = 0;
    // This client was never opened, so the receive fails at once without any TLS at work.
    EXPECT_EQ(plain.ReceiveData(&byte, 1, 0), -1);
    EXPECT_EQ(reason, "");
}

TEST(TlsClient, RefusesAPlainServerAndEndsAHandshakeThatStalls) {
    TServer plain;
    plain.Enqueue(
        {TServer::Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"), TServer::Close()});
    {
        TTlsClient c("127.0.0.1", plain.PortText());
        c.Client.Open();
        EXPECT_FALSE(c.Client.Connected());
        EXPECT_THAT(c.Log.Events(), ElementsAre("create active=1", "error 71"));
        ASSERT_EQ(c.Reasons.size(), 1u);
        EXPECT_THAT(c.Reasons[0], HasSubstr("TLS"));
    }
    ASSERT_TRUE(plain.WaitIdle(1, 5000));
    const std::string heard = plain.Received(0);
    ASSERT_FALSE(heard.empty());
    // 0x16 is the record type of a TLS handshake, the first byte a TLS client sends.
    EXPECT_EQ(heard[0], '\x16') << "the client did not open with a TLS handshake";
    EXPECT_EQ(heard.find("GET"), std::string::npos);

    TServer silent;
    // The server accepts and keeps the connection open but never answers, so only the client's own
    // time limit can end the handshake.
    silent.SetDefaultScript({TServer::Hold()});
    TTlsClient c("127.0.0.1", silent.PortText());
    c.Client.SetHandshakeTimeOut(200);
    const auto start = std::chrono::steady_clock::now();
    c.Client.Open();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(c.Client.Connected());
    // A stalled handshake is told apart from a refused one by its number: ETIMEDOUT here, EPROTO
    // above.
    EXPECT_THAT(c.Log.Events(),
                ElementsAre("create active=1", "error " + std::to_string(ETIMEDOUT)));
    // The lower bound shows that the client waited its 200 ms, the upper one that it did not fall
    // back on a much longer wait.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 5s);
    ASSERT_EQ(c.Reasons.size(), 1u);
    EXPECT_THAT(c.Reasons[0], HasSubstr("did not complete the handshake"));
}
