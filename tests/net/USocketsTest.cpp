/*
 * Pins down how TSocketClient behaves, from opening and closing through address resolution and
 * failures to receiving, sending and the transport beneath. Most tests attach a TSocketLog before
 * Open and compare the recorded events exactly, so both the order of events and the state visible
 * in them are part of the contract. The peer is usually a loopback server that follows a script;
 * sockets that refuse connects, descriptor limits and a substitute transport bring about the rarer
 * cases. A failed operation reports through OnError and returns -1 or an empty text, while port
 * text that is no number throws.
 */
#include "net/USockets.h"

#include "platform/MemoryStream.h"
#include "tests/net/SocketLog.h"
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using TServer = TLoopbackServer;

namespace {

// A DNS label may have 63 characters, so 64 is one too many, and .invalid is reserved never to
// exist. The lookup therefore fails on any network.
const std::string UnresolvableHost = std::string(64, 'a') + ".invalid";

// A listening-capable socket on 127.0.0.1 (or on Address) that refuses connects until Listen
// is called.
class TRefusingPort {
public:
    // Port 0 in the zeroed address lets the system choose a free port, and getsockname reads the
    // choice back. A port that is bound but not listening refuses connects, and being bound it
    // stays reserved until Listen.
    explicit TRefusingPort(in_addr_t Address = INADDR_LOOPBACK) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(Address);
        socklen_t length = sizeof address;
        ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
    }
    ~TRefusingPort() { ::close(FFd); }
    // A copy would close the same descriptor a second time.
    TRefusingPort(const TRefusingPort&) = delete;
    TRefusingPort& operator=(const TRefusingPort&) = delete;

    std::string PortText() const { return std::to_string(FPort); }
    // Goes on with the same socket and port, so a client that was refused can try again unchanged.
    void Listen() { ::listen(FFd, 4); }
    // Whether a connection waits to be accepted within TimeOut milliseconds.
    bool ConnectionWaits(int TimeOut) const {
        // A listening socket becomes readable when a connection is ready to be accepted. A
        // time-out gives 0 and a failure -1, and both count as no connection.
        pollfd entry{FFd, POLLIN, 0};
        return ::poll(&entry, 1, TimeOut) > 0;
    }

private:
    // The initializer runs before the constructor's body, which binds this descriptor.
    int FFd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    uint16_t FPort{0};
};

// A client connected to Server, with its events recorded from the start.
struct TConnectedClient {
    // The log is attached before Open, otherwise the create and connect events would be missed.
    // Open reports failure by event only, so a test has to check Connected itself.
    explicit TConnectedClient(const TServer& Server) {
        Log.Attach(Client);
        PointAt(Client, Server);
        Client.Open();
    }
    // The log outlives the client, whose destruction still raises events.
    TSocketLog Log;
    TSocketClient Client;
};

} // namespace

// ---- Opening, closing and their events ----

TEST(SocketClient, NewClientIsClosedAndItsCloseRaisesNothing) {
    // The log stands before the client in these tests so that it is destroyed after it and can
    // take the events of the client's destruction.
    TSocketLog log;
    TSocketClient client;
    log.Attach(client);
    // There is no handle to give up, so neither a disconnect nor a destroy event may come, nor an
    // error.
    client.Close();
    EXPECT_FALSE(client.Active());
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.SocketHandle(), -1);
    EXPECT_EQ(client.BlockMode(), bmBlocking);
    EXPECT_EQ(client.RemoteHost(), "");
    EXPECT_EQ(client.RemotePort(), "");
    EXPECT_TRUE(log.Events().empty());
}

TEST(SocketClient, OpenAndCloseRaiseTheirEventsInOrderWithTheStateAlreadyChanged) {
    TServer server;
    // The server keeps the connection open, so the disconnect seen below can only come from the
    // client.
    server.SetDefaultScript({TServer::Hold()});
    TConnectedClient c(server);
    ASSERT_TRUE(c.Client.Connected());
    const int handle = c.Client.SocketHandle();
    EXPECT_GE(handle, 0);

    c.Client.Open(); // already connected: nothing happens
    EXPECT_EQ(c.Client.SocketHandle(), handle);

    c.Client.Close();
    // A handler sees the new state: Connected is already false in the disconnect event, and the
    // handle is already -1 in the destroy event.
    EXPECT_THAT(c.Log.Events(),
                ElementsAre("create active=1", "connect connected=1", "disconnect connected=0",
                            "destroy active=0 handle=-1"));
    EXPECT_FALSE(c.Client.Active());
    EXPECT_FALSE(c.Client.Connected());
}

TEST(SocketClient, FailedConnectKeepsTheHandleAndTheNextOpenOnlyConnects) {
    TRefusingPort port;
    TSocketLog log;
    TSocketClient client;
    log.Attach(client);
    client.SetRemoteHost("127.0.0.1");
    client.SetRemotePort(port.PortText());

    client.Open();
    // Making the handle and connecting are separate steps. The first succeeded, so the client
    // stays active although it is not connected.
    EXPECT_THAT(log.Events(),
                ElementsAre("create active=1", "error " + std::to_string(ECONNREFUSED)));
    EXPECT_TRUE(client.Active());
    EXPECT_FALSE(client.Connected());
    const int handle = client.SocketHandle();
    EXPECT_GE(handle, 0);

    port.Listen();
    // Cleared so that the second Open is judged alone: it must raise a connect event and no
    // further create event.
    log.Clear();
    client.Open();
    EXPECT_THAT(log.Events(), ElementsAre("connect connected=1"));
    EXPECT_EQ(client.SocketHandle(), handle);
}

TEST(SocketClient, AnAddressWithoutAHostNeverReachesThisMachine) {
    // Linux would take a connect to 0.0.0.0 to the local machine, where this listener on every
    // address would accept it.
    TRefusingPort port(INADDR_ANY);
    // The listener must be ready before the clients try; otherwise a refused connect could hide
    // that they had reached this machine.
    port.Listen();
    for (const TSocketSecurity security : {ssPlain, ssTls}) {
        for (const char* host : {"", "0.0.0.0", "0"}) {
            SCOPED_TRACE(std::string("host \"") + host + "\"" +
                         (security == ssTls ? " over TLS" : ""));
            TSocketLog log;
            TSocketClient client;
            log.Attach(client);
            client.SetSecurity(security);
            client.SetRemoteHost(host);
            client.SetRemotePort(port.PortText());
            client.Open();
            EXPECT_THAT(log.Events(),
                        ElementsAre("create active=1", "error " + std::to_string(EADDRNOTAVAIL)));
            EXPECT_TRUE(client.Active());
            EXPECT_FALSE(client.Connected());
        }
    }
    // The wait comes after the six attempts, two securities times three hosts, so a single
    // connection that got through would show here.
    EXPECT_FALSE(port.ConnectionWaits(200));
}

TEST(SocketClient, UnresolvableHostIsReportedByTheConnectOnly) {
    TSocketLog log;
    TSocketClient client;
    log.Attach(client);
    client.SetRemoteHost(UnresolvableHost);
    client.SetRemotePort("80");
    client.Open();
    const auto events = log.Events();
    // This has to be an ASSERT, since the lines below index both events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "create active=1");
    // The error number is left open, because a failed lookup does not give one fixed number
    // everywhere.
    EXPECT_THAT(events[1], HasSubstr("error "));
    EXPECT_TRUE(client.Active());
    EXPECT_FALSE(client.Connected());
}

TEST(SocketClient, PortTextThatIsNoNumberThrowsOutOfOpenWithoutAnErrorEvent) {
    TSocketLog log;
    TSocketClient client;
    log.Attach(client);
    client.SetRemoteHost("127.0.0.1");
    client.SetRemotePort("8o");
    // Caught by hand rather than with EXPECT_THROW because the message must also quote the bad
    // text.
    try {
        client.Open();
        FAIL() << "Open accepted the port text 8o";
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), HasSubstr("\"8o\""));
    }
    // The handle is made before the port text is read, so the exception leaves the client active
    // with its handle.
    EXPECT_THAT(log.Events(), ElementsAre("create active=1"));
    EXPECT_TRUE(client.Active());
    EXPECT_FALSE(client.Connected());
}

TEST(SocketClient, NonBlockingConnectReportsThatItCouldNotFinishAtOnce) {
    TServer server;
    TSocketLog log;
    TSocketClient client;
    log.Attach(client);
    client.SetBlockMode(bmNonBlocking);
    PointAt(client, server);
    client.Open();
    // EINPROGRESS means that the connect is under way. It is still reported as an error and
    // Connected stays false, even if the connection completes a moment later.
    EXPECT_THAT(log.Events(),
                ElementsAre("create active=1", "error " + std::to_string(EINPROGRESS)));
    EXPECT_TRUE(client.Active());
    EXPECT_FALSE(client.Connected());
}

TEST(SocketClient, HandleThatCannotBeMadeLeavesTheClientClosed) {
    // Limit descriptor numbers to those in use (no socket), then to one more (the socket, but
    // not the wake-up descriptor that goes with it).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor number, which is the next one a new socket would get.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    for (const int spare : {0, 1}) {
        SCOPED_TRACE(spare);
        TSocketLog log;
        TSocketClient client;
        log.Attach(client);
        client.SetRemoteHost("127.0.0.1");
        client.SetRemotePort("9");
        rlimit tight = saved;
        // The limit is one more than the highest number allowed. If 5 is the lowest free number, a
        // limit of 5 leaves none for the socket, and 6 allows the socket as 5 but nothing after
        // it.
        tight.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        client.Open();
        // Put back before the expectations, so that nothing else in the process runs short of
        // descriptors.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        // Both rounds must look alike: one error and no create event, even when the socket itself
        // could be made and had to be given up again.
        EXPECT_THAT(log.Events(), ElementsAre("error " + std::to_string(EMFILE)));
        EXPECT_FALSE(client.Active());
        EXPECT_EQ(client.SocketHandle(), -1);
    }
}

TEST(SocketClient, PropertySettersCloseOnlyOnAChangeAndNeverReopen) {
    TServer server;
    server.SetDefaultScript({TServer::Hold()});
    TSocketLog log;
    TSocketClient client;
    log.Attach(client);
    client.SetRemoteHost("localhost");
    client.SetRemotePort(server.PortText());
    client.SetActive(true);
    ASSERT_TRUE(client.Connected());

    // Setting the value a property already has must not disturb the connection, so these four
    // calls raise no events.
    client.SetActive(true);
    client.SetRemoteHost("localhost");
    client.SetRemotePort(server.PortText());
    client.SetBlockMode(bmBlocking);
    EXPECT_TRUE(client.Connected()) << "an unchanged value closed the connection";

    client.SetRemoteHost("LOCALHOST"); // differs in case only
    EXPECT_FALSE(client.Active());
    EXPECT_EQ(client.RemoteHost(), "LOCALHOST");

    client.SetActive(true);
    EXPECT_TRUE(client.Connected());
    // The number is the same port, but the text differs. Texts are compared as they stand, so the
    // connection closes.
    client.SetRemotePort("0" + server.PortText());
    EXPECT_FALSE(client.Active());

    client.SetActive(true);
    client.SetBlockMode(bmNonBlocking);
    EXPECT_FALSE(client.Active());
    EXPECT_EQ(client.BlockMode(), bmNonBlocking);

    // The client is closed already, so this adds no events. The three cycles expected below come
    // from the three calls of SetActive(true) that found it closed, each followed by a changed
    // property.
    client.SetActive(false);
    const std::vector<std::string> cycle = {"create active=1", "connect connected=1",
                                            "disconnect connected=0", "destroy active=0 handle=-1"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        expected.insert(expected.end(), cycle.begin(), cycle.end());
    }
    EXPECT_EQ(log.Events(), expected);
}

class TLoadingClient : public TSocketClient {
public:
    using TSocketClient::TSocketClient;
    // Opens SetComponentState to the test, which uses it to put the client in the loading or
    // designing state.
    void SetState(unsigned State) { SetComponentState(State); }
};

TEST(SocketClient, WhileLoadingSettersOnlyStoreAndLoadedOpensUnlessDesigning) {
    TServer server;
    server.SetDefaultScript({TServer::Hold()});
    // The second state adds csDesigning to csLoading; it alone decides whether Loaded opens the
    // connection.
    for (const unsigned state : {unsigned{csLoading}, unsigned{csLoading | csDesigning}}) {
        SCOPED_TRACE(state);
        TSocketLog log;
        TLoadingClient client;
        log.Attach(client);
        client.SetState(state);
        // Active is set before host and port on purpose: while loading the order of the setters
        // must not matter, as nothing is opened until the values are complete.
        client.SetActive(true);
        PointAt(client, server);
        // Active gives back the stored wish here, not the state of a socket; the handle is still
        // -1.
        EXPECT_TRUE(client.Active());
        EXPECT_EQ(client.SocketHandle(), -1);
        client.Loaded();
        if ((state & csDesigning) != 0) {
            EXPECT_TRUE(log.Events().empty());
            EXPECT_EQ(client.SocketHandle(), -1);
        } else {
            EXPECT_THAT(log.Events(), ElementsAre("create active=1", "connect connected=1"));
        }
    }
}

// ---- Address resolution ----

TEST(SocketClient, ResolvesPortsThroughTheServiceDatabaseOrAsLow16BitsOfANumber) {
    const TSocketClient client;
    const struct {
        std::string Text;
        uint16_t Port;
    } cases[] = {{"", 0},        {"ftp", 21},     {"http", 80},
                 {"8080", 8080}, {"70000", 4464}, {"-1", 65535}};
    // Numbers keep their low 16 bits: 70000 - 65536 is 4464, and -1 becomes 65535. The names need
    // their entries in the system's service database.
    for (const auto& c : cases) {
        EXPECT_EQ(client.ResolvePort(c.Text), c.Port) << c.Text;
    }
    // A number must fill the whole text, so a leading blank or a trailing letter is refused.
    // 99999999999 is refused too, not cut to 16 bits as 70000 is.
    for (const std::string bad : {"nope", "80x", " 80", "99999999999"}) {
        EXPECT_THROW(client.ResolvePort(bad), std::invalid_argument) << bad;
    }
}

TEST(SocketClient, ResolvesHostsToDottedIPv4Text) {
    const TSocketClient client;
    const struct {
        std::string Host;
        std::string Address;
    } cases[] = {{"", "0.0.0.0"},
                 {"127.0.0.1", "127.0.0.1"},
                 {"127.000.000.001", "127.000.000.001"},
                 {"localhost", "127.0.0.1"},
                 {UnresolvableHost, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(client.ResolveHost(c.Host), c.Address) << c.Host;
    }
}

TEST(SocketClient, MakeAddressFillsAnIPv4AddressInNetworkOrder) {
    const TSocketClient client;
    const sockaddr_in address = client.MakeAddress("localhost", "ftp");
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(address.sin_port, htons(21));
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // Checks that the padding of the structure is cleared as well, not left with stray bytes.
    const char zero[8] = {};
    EXPECT_EQ(std::memcmp(address.sin_zero, zero, sizeof zero), 0);
}

// ---- Failures of the data operations ----

TEST(SocketClient, DataOperationsOnAClosedClientFailAndReportEachFailureOnce) {
    TSocketLog log;
    TSocketClient client;
    log.Attach(client);
    char buffer[8] = {};
    EXPECT_EQ(client.PeekData(buffer, sizeof buffer), -1);
    EXPECT_EQ(client.ReceiveData(buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(client.SendData(buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(client.SendText("x"), -1);
    EXPECT_EQ(client.ReceiveUntil("\r\n"), "");
    TMemoryStream stream;
    const std::string body(1300, 'b');
    stream.Write(body.data(), static_cast<int64_t>(body.size()));
    // Writing left the position at the end; from there the send would find nothing to read.
    stream.SetPosition(0);
    client.SendFromStream(&stream);
    // The body would need three pieces. Only the first 512 bytes were read, so the send stopped at
    // the first failure.
    EXPECT_EQ(stream.Position(), 512) << "the stream send goes on after a failed piece";
    // Six operations failed: peek, receive, the two sends, ReceiveUntil and the stream send. A
    // larger count would mean that one of them reported twice.
    EXPECT_EQ(log.Errors(), std::vector<int>(6, EBADF));

    log.Clear();
    // The flags start as true so that clearing them would be noticed.
    bool readable = true;
    bool writable = true;
    bool exceptional = true;
    // -1 waits without limit, so on a closed client the call has to return at once or the test
    // would hang.
    EXPECT_FALSE(client.WaitReady(&readable, &writable, &exceptional, -1));
    EXPECT_TRUE(readable && writable && exceptional) << "the flags of a closed client were written";
    EXPECT_FALSE(client.WaitForInput(-1));
    EXPECT_TRUE(log.Events().empty());
}

TEST(SocketClient, ErrorHandlerCannotTurnAFailureIntoSuccess) {
    TSocketClient client;
    int reported = 0;
    client.SetOnError([&](TObject*, int& SocketError) {
        reported = SocketError;
        // The handler receives the number by reference and clears it, yet the caller must still
        // get -1.
        SocketError = 0;
    });
    char byte = 0;
    EXPECT_EQ(client.ReceiveData(&byte, 1, 0), -1);
    EXPECT_EQ(client.CheckResult(-1), -1);
    EXPECT_EQ(client.CheckResult(0), 0);
    EXPECT_EQ(reported, EBADF);
}

TEST(SocketClient, ReceiveTimeOutOnTheHandleFailsAReceiveWithEagain) {
    TServer server;
    server.SetDefaultScript({TServer::Hold()});
    TConnectedClient c(server);
    ASSERT_TRUE(c.Client.Connected());
    ASSERT_EQ(c.Client.SetReceiveTimeout(25), 0);
    // Drops the create and connect events, so that what follows counts only the time-outs.
    c.Log.Clear();
    char buffer[16];
    EXPECT_EQ(c.Client.ReceiveData(buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(c.Client.PeekData(buffer, sizeof buffer), -1);
    EXPECT_EQ(c.Client.ReceiveUntil("\r\n"), "");
    // One EAGAIN each for the receive, the peek and ReceiveUntil, which gives up at its first
    // failure instead of trying again.
    EXPECT_EQ(c.Log.Errors(), std::vector<int>(3, EAGAIN));
    EXPECT_TRUE(c.Client.Connected());

    // Without a handle, or with a negative time, the option is refused through OnError.
    c.Log.Clear();
    // The handle is still open here, so the refusal is for the negative time (EINVAL). After Close
    // the missing handle is the reason (EBADF).
    EXPECT_EQ(c.Client.SetReceiveTimeout(-1), -1);
    c.Client.Close();
    EXPECT_EQ(c.Client.SetReceiveTimeout(25), -1);
    EXPECT_EQ(c.Log.Errors(), (std::vector<int>{EINVAL, EBADF}));
}

TEST(SocketClient, ResetByThePeerIsReportedWithoutSigpipeAndCloseStillCompletes) {
    TServer server;
    // Reading the head first makes sure that the request has arrived before the connection is
    // reset.
    server.Enqueue({TServer::ReadHead(), TServer::Reset()});
    TConnectedClient c(server);
    ASSERT_TRUE(c.Client.Connected());
    ASSERT_EQ(c.Client.SendText("GET / HTTP/1.1\r\n\r\n"), 18);
    char buffer[16];
    // This receive blocks until the reset arrives, so the send after it is sure to meet a dead
    // connection.
    EXPECT_EQ(c.Client.ReceiveData(buffer, sizeof buffer, 0), -1);
    // The send meets a connection the peer has torn down; without MSG_NOSIGNAL the process ends.
    EXPECT_EQ(c.Client.SendText("GET / HTTP/1.1\r\n\r\n"), -1);
    // A failed transfer does not close the client; that is left to the caller.
    EXPECT_TRUE(c.Client.Connected());
    c.Log.Clear();
    c.Client.Close();
    // Close reports that the connection is already gone, and still raises both closing events and
    // releases the handle.
    EXPECT_THAT(c.Log.Events(),
                ElementsAre("error " + std::to_string(ENOTCONN), "disconnect connected=0",
                            "destroy active=0 handle=-1"));
    EXPECT_FALSE(c.Client.Active());
}

// ---- Receiving ----

TEST(SocketClient, ReceiveUntilReturnsTextBeforeTheDelimiterAndConsumesNothingBeyondIt) {
    const struct {
        const char* Name;
        std::string Wire;
        std::vector<std::string> Lines;
        // The received sizes show how the text was taken in. The long line has 1202 bytes with its
        // delimiter, read as 511, 511 and 180. In the split case 510 letters and the CR fill the
        // first piece, so this form misses the delimiter at the seam and goes on to the next one.
        std::vector<std::string> Receives; // checked when given
    } cases[] = {
        {"status and header",
         "HTTP/1.1 200 OK\r\nServer: t\r\n",
         {"HTTP/1.1 200 OK", "Server: t"},
         {}},
        {"empty line", "\r\n", {""}, {"receive 2"}},
        {"long line",
         std::string(1200, 'x') + "\r\n",
         {std::string(1200, 'x')},
         {"receive 511", "receive 511", "receive 180"}},
        {"closed before any delimiter", "partial", {"partial"}, {}},
        {"delimiter split over two peeks",
         std::string(510, 'a') + "\r\nb\r\n",
         {std::string(510, 'a') + "\r\nb"},
         {}},
        {"zero byte hides the rest of its piece", std::string("ab\0cd\r\nef\r\n", 11), {"ab"}, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        TServer server;
        server.Enqueue({TServer::Send(test.Wire), TServer::Close()});
        TConnectedClient c(server);
        // The piece sizes hold only if the whole text is waiting before the first peek.
        ASSERT_TRUE(WaitForBytes(c.Client, static_cast<int>(test.Wire.size())));
        c.Log.Clear();
        for (const auto& line : test.Lines) {
            EXPECT_EQ(c.Client.ReceiveUntil("\r\n"), line);
        }
        if (!test.Receives.empty()) {
            EXPECT_EQ(c.Log.Events(), test.Receives);
        }
        // The server has closed and the text is used up, so a further read gives an empty text.
        EXPECT_EQ(c.Client.ReceiveUntil("\r\n"), "");
        char rest = 0;
        EXPECT_EQ(c.Client.PeekData(&rest, 1), 0) << "bytes were left on the socket";
    }
}

// The bounded form reads what the plain form cannot: zero bytes and a delimiter at the seam of
// two peeks; its bound is looked at after each piece that held no delimiter.
TEST(SocketClient, BoundedReceiveUntilTakesEveryByteAndStopsPastItsBound) {
    struct TRead {
        std::string Text;
        TUntilEnd End;
    };
    const struct {
        const char* Name;
        std::string Wire;
        std::string Delimiter;
        // npos sets no bound. With 600 the first piece of 511 is within it, and the second brings
        // the text to 1022 and stops the read. The 180 bytes left are 178 letters and the
        // delimiter, which the next read finds.
        size_t Limit;
        std::vector<TRead> Reads;
    } cases[] = {
        {"CR LF split over two peeks",
         std::string(510, 'a') + "\r\nb\r\n",
         "\r\n",
         std::string::npos,
         {{std::string(510, 'a'), ueFound}, {"b", ueFound}}},
        {"a longer delimiter split over two peeks",
         std::string(509, 'a') + "ENDb",
         "END",
         std::string::npos,
         {{std::string(509, 'a'), ueFound}, {"b", ueUnended}}},
        {"zero bytes are text",
         std::string("ab\0cd\r\n\0\r\n", 10),
         "\r\n",
         std::string::npos,
         {{std::string("ab\0cd", 5), ueFound}, {std::string(1, '\0'), ueFound}}},
        {"past the bound after a piece",
         std::string(1200, 'x') + "\r\n",
         "\r\n",
         600,
         {{std::string(1022, 'x'), ueOverLimit}, {std::string(178, 'x'), ueFound}}},
        {"a piece that holds the delimiter ends the text whatever its length",
         "abcdefgh\r\n",
         "\r\n",
         5,
         {{"abcdefgh", ueFound}}},
        {"closed before any delimiter",
         "partial",
         "\r\n",
         std::string::npos,
         {{"partial", ueUnended}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        TServer server;
        server.Enqueue({TServer::Send(test.Wire), TServer::Close()});
        TConnectedClient c(server);
        ASSERT_TRUE(WaitForBytes(c.Client, static_cast<int>(test.Wire.size())));
        // The old content shows whether a read replaces the text or adds to it.
        std::string text = "stale";
        for (const TRead& read : test.Reads) {
            EXPECT_EQ(c.Client.ReceiveUntil(test.Delimiter, test.Limit, text), read.End);
            EXPECT_EQ(text, read.Text);
        }
        // At the end of the stream the result is ueUnended, and the text is emptied rather than
        // left from the read before.
        EXPECT_EQ(c.Client.ReceiveUntil(test.Delimiter, std::string::npos, text), ueUnended);
        EXPECT_EQ(text, "");
        char rest = 0;
        EXPECT_EQ(c.Client.PeekData(&rest, 1), 0) << "bytes were left on the socket";
    }
}

TEST(SocketClient, ReceiveDataPassesItsCountThroughOnReceive) {
    TServer server;
    server.Enqueue({TServer::Send("0123456789abcdef"), TServer::Close()});
    TConnectedClient c(server);
    ASSERT_TRUE(WaitForBytes(c.Client, 16));
    int change = -4;
    // The handler gets the count by reference. 8 - 4 gives 4, while 8 + 100 is cut back to the 8
    // bytes really received.
    c.Client.SetOnReceive([&](TObject*, const char*, int& DataLen) { DataLen += change; });
    char buffer[8];
    EXPECT_EQ(c.Client.ReceiveData(buffer, sizeof buffer, 0), 4) << "a lowered count is returned";
    change = 100;
    EXPECT_EQ(c.Client.ReceiveData(buffer, sizeof buffer, 0), 8) << "no count beyond the bytes";

    // Attach puts the log's own receive handler in place of the one that changes the count. The 16
    // bytes are used up by now, although the first call told of only 4.
    c.Log.Attach(c.Client);
    c.Log.Clear();
    EXPECT_EQ(c.Client.ReceiveData(buffer, sizeof buffer, 0), 0) << "the peer has closed";
    EXPECT_THAT(c.Log.Events(), ElementsAre("receive 0"));
}

TEST(SocketClient, WaitForInputTellsWaitingBytesFromAClosedPeerAndATimeOut) {
    TServer server;
    // Scripts are handed out in the order of accepting, so the four blocks below must connect in
    // this same order.
    server.Enqueue({TServer::Send("Z"), TServer::Hold()});
    server.Enqueue({TServer::Close()});
    server.Enqueue({TServer::Hold()});
    server.Enqueue({TServer::Pause(100), TServer::Send("late"), TServer::Hold()});
    {
        SCOPED_TRACE("one byte waiting");
        TConnectedClient c(server);
        EXPECT_TRUE(c.Client.WaitForInput(5000));
        char byte = 0;
        EXPECT_EQ(c.Client.ReceiveData(&byte, 1, 0), 1);
        EXPECT_EQ(byte, 'Z') << "the wait consumed the byte";
    }
    {
        SCOPED_TRACE("peer closed");
        TConnectedClient c(server);
        c.Log.Clear();
        // A closed peer makes the socket readable too, but with no byte to read, so the wait must
        // answer false and raise no error.
        EXPECT_FALSE(c.Client.WaitForInput(5000));
        EXPECT_TRUE(c.Log.Errors().empty());
    }
    {
        SCOPED_TRACE("nothing comes");
        TConnectedClient c(server);
        c.Log.Clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.Client.WaitForInput(100));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
        // Both flags start with the wrong answer, so the call has to write each of them. It
        // returns true because the socket can be written to, and it accepts a null pointer for the
        // third.
        bool readable = true;
        bool writable = false;
        EXPECT_TRUE(c.Client.WaitReady(&readable, &writable, nullptr, 0));
        EXPECT_FALSE(readable);
        EXPECT_TRUE(writable);
        EXPECT_TRUE(c.Log.Errors().empty());
    }
    {
        SCOPED_TRACE("no limit");
        TConnectedClient c(server);
        // The bytes come only after the pause of 100 ms, so a wait that took -1 for "do not wait"
        // would fail here.
        EXPECT_TRUE(c.Client.WaitForInput(-1));
        EXPECT_EQ(c.Client.ReceiveUntil("e"), "lat");
    }
}

// ---- Sending ----

TEST(SocketClient, SendsGoOutInOnePlatformSendEachWithOnSendDeciding) {
    TServer server;
    server.SetDefaultScript({TServer::Hold()});
    TConnectedClient c(server);
    ASSERT_TRUE(c.Client.Connected());
    c.Log.Clear();

    std::string body(1300, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    TMemoryStream stream;
    stream.Write(body.data(), static_cast<int64_t>(body.size()));
    stream.SetPosition(0);
    c.Client.SendFromStream(&stream);
    TMemoryStream empty;
    c.Client.SendFromStream(&empty);
    c.Client.SendFromStream(nullptr);
    EXPECT_EQ(c.Client.SendText(""), 0);
    // 1300 bytes go out as 512, 512 and 276. The empty stream and the null pointer cause no send
    // at all, while the empty text still makes one of length 0.
    EXPECT_THAT(c.Log.Events(), ElementsAre("send 512", "send 512", "send 276", "send 0"));

    int limit = 10;
    // Replaces the log's send handler. The length it sets can shorten a send, as 14 bytes become
    // 10, but 1000 is cut back to the 5 bytes given.
    c.Client.SetOnSend([&](TObject*, const char*, int& DataLen) { DataLen = limit; });
    EXPECT_EQ(c.Client.SendText("0123456789-cut"), 10);
    limit = 1000;
    EXPECT_EQ(c.Client.SendText("|tail"), 5) << "a send reached past the caller's bytes";

    // The server holds the connection until the client goes, so it becomes idle only after this
    // Close.
    c.Client.Close();
    ASSERT_TRUE(server.WaitIdle(1, 5000));
    EXPECT_EQ(server.Received(0), body + "0123456789|tail");
}

// ---- The byte layer under the data operations ----

namespace {

// Stands for a layer that has already decoded bytes the kernel no longer holds.
class THoldingTransport : public TSocketTransport {
public:
    // The counters are references because the client takes ownership of the transport, and the
    // test still has to read them afterwards. They must outlive the client.
    explicit THoldingTransport(std::string Held, int& Starts, int& Sends)
        : FHeld(std::move(Held)), FStarts(Starts), FSends(Sends) {}

    int Start(int, int) override {
        ++FStarts;
        return 0;
    }
    ssize_t Send(int Fd, const void* Buf, size_t Size, int Flags) override {
        ++FSends;
        return ::send(Fd, Buf, Size, Flags | MSG_NOSIGNAL);
    }
    ssize_t Receive(int Fd, void* Buf, size_t Size, int Flags) override {
        if (FHeld.empty()) {
            return ::recv(Fd, Buf, Size, Flags);
        }
        const size_t count = std::min(Size, FHeld.size());
        std::memcpy(Buf, FHeld.data(), count);
        // A peek leaves the held bytes in place, just as recv does with this flag. ReceiveUntil
        // relies on it, since it looks for the delimiter before it takes the text.
        if ((Flags & MSG_PEEK) == 0) {
            FHeld.erase(0, count);
        }
        return static_cast<ssize_t>(count);
    }
    // Tells the client that bytes are ready although the kernel's socket may look empty.
    bool Buffered() const override { return !FHeld.empty(); }

private:
    std::string FHeld;
    int& FStarts;
    int& FSends;
};

} // namespace

TEST(SocketClient, EveryTransferAndWaitGoesThroughTheTransport) {
    TServer server;
    server.SetDefaultScript({TServer::Hold()});
    int starts = 0;
    int sends = 0;
    TSocketClient client;
    // Set before Open, so that Start runs as part of connecting.
    client.SetTransport(std::make_unique<THoldingTransport>("HELLO\r\n", starts, sends));
    PointAt(client, server);
    client.Open();
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(starts, 1);
    // The server sends nothing, so with a time of 0 only the held bytes can make this true.
    EXPECT_TRUE(client.WaitForInput(0)) << "held bytes did not satisfy the wait";
    EXPECT_EQ(client.ReceiveUntil("\r\n"), "HELLO");
    // The line before took all the held bytes, so the wait now depends on the silent socket and
    // runs out.
    EXPECT_FALSE(client.WaitForInput(20));
    EXPECT_EQ(client.SendText("hi"), 2);
    EXPECT_EQ(sends, 1);
}
