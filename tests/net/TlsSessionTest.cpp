#include "net/TlsSessionCache.h"
#include "net/USockets.h"
#include "tests/support/LoopbackAddress.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustedCertificates.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A TLS server of the test's own that tells, for each connection, whether the client offered a
// session to resume (a pre-shared key, or a session ticket it holds) and whether one was resumed.
// It greets every client with "hello" and closes.
class TSessionServer {
public:
    struct THello {
        bool Offered{false};
        bool Resumed{false};
    };

    explicit TSessionServer(const TTestCertificates::TPair& Pair) {
        FContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(FContext, Pair.Certificate.c_str());
        SSL_CTX_use_PrivateKey_file(FContext, Pair.Key.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_set_client_hello_cb(FContext, &TSessionServer::OnHello, this);
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = LoopbackAddress(0);
        socklen_t length = sizeof address;
        ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(FListener, 8);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TSessionServer() {
        ::shutdown(FListener, SHUT_RDWR);
        FThread.join();
        ::close(FListener);
        SSL_CTX_free(FContext);
    }
    TSessionServer(const TSessionServer&) = delete;
    TSessionServer& operator=(const TSessionServer&) = delete;

    std::string PortText() const { return std::to_string(FPort); }
    std::vector<THello> Hellos() const {
        const std::lock_guard guard(FLock);
        return FHellos;
    }

private:
    static int OnHello(SSL* Ssl, int*, void* Self) {
        const unsigned char* data = nullptr;
        size_t size = 0;
        const bool psk = SSL_client_hello_get0_ext(Ssl, TLSEXT_TYPE_psk, &data, &size) == 1;
        const bool ticket =
            SSL_client_hello_get0_ext(Ssl, TLSEXT_TYPE_session_ticket, &data, &size) == 1 &&
            size > 0;
        static_cast<TSessionServer*>(Self)->FOffered = psk || ticket;
        return SSL_CLIENT_HELLO_SUCCESS;
    }

    void Serve() {
        for (;;) {
            const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd == -1) {
                return;
            }
            SSL* ssl = SSL_new(FContext);
            SSL_set_fd(ssl, fd);
            FOffered = false;
            if (SSL_accept(ssl) == 1) {
                const std::lock_guard guard(FLock);
                FHellos.push_back({FOffered, SSL_session_reused(ssl) == 1});
            }
            SSL_write(ssl, "hello", 5);
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
        }
    }

    SSL_CTX* FContext{nullptr};
    int FListener{-1};
    uint16_t FPort{0};
    // Only the serving thread touches it.
    bool FOffered{false};
    mutable std::mutex FLock;
    std::vector<THello> FHellos;
    std::thread FThread;
};

// Connects to Host, reads the greeting (with the session tickets that come before it) and tells
// whether the client resumed a session.
bool Greeted(const std::string& Host, const TSessionServer& Server,
             const std::shared_ptr<TTlsSessionCache>& Sessions) {
    TSocketClient client;
    client.SetSecurity(ssTls);
    client.SetRemoteHost(Host);
    client.SetRemotePort(Server.PortText());
    client.SetTlsSessions(Sessions);
    client.Open();
    EXPECT_TRUE(client.Connected()) << Host;
    char greeting[8] = {};
    EXPECT_TRUE(client.WaitForInput(5000));
    EXPECT_EQ(client.ReceiveData(greeting, sizeof greeting, 0), 5);
    EXPECT_EQ(std::string(greeting), "hello");
    return client.SessionResumed();
}

} // namespace

// The second connection to a host resumes the session of the first; a session is offered only
// to the host name (or address) it was made with, and without a cache none is.
TEST(TlsSessions, ResumeOnlyForTheHostTheSessionWasMadeWith) {
    const auto& certificates = TrustedCertificates();
    TSessionServer server(certificates.Valid());
    auto sessions = std::make_shared<TTlsSessionCache>();
    const struct {
        const char* Host;
        bool Cached;
        bool Resumed;
    } steps[] = {
        {"127.0.0.1", true, false}, {"127.0.0.1", true, true},   {"localhost", true, false},
        {"localhost", true, true},  {"localhost", false, false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(Greeted(step.Host, server, step.Cached ? sessions : nullptr), step.Resumed)
            << step.Host;
    }
    const std::vector<TSessionServer::THello> hellos = server.Hellos();
    ASSERT_EQ(hellos.size(), std::size(steps));
    for (size_t i = 0; i < hellos.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hellos[i].Offered, steps[i].Resumed);
        EXPECT_EQ(hellos[i].Resumed, steps[i].Resumed);
    }
}
