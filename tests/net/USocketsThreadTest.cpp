#include "net/TlsTransport.h"
#include "net/USockets.h"
#include "tests/net/SocketLog.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustedCertificates.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Not;
using TServer = TLoopbackServer;
using namespace std::chrono_literals;

namespace {

// A test that hangs must still end: the blocked thread cannot be joined, so the process ends.
void JoinOrAbort(std::thread& Worker, std::future<void>& Done, const char* What) {
    if (Done.wait_for(5s) != std::future_status::ready) {
        std::fprintf(stderr, "%s: the blocked call did not return after Close\n", What);
        std::abort();
    }
    Worker.join();
}

// Starts BlockedCall on a worker thread, checks that it blocks, closes Client from this thread
// and waits for the worker. EndedWell tells whether the call ended as it should.
void CloseWhileBlocked(TSocketClient& Client, const char* Name,
                       const std::function<bool(TSocketClient&)>& BlockedCall, bool& EndedWell) {
    std::atomic<bool> endedWell{false};
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
        endedWell = BlockedCall(Client);
        done.set_value();
    });
    std::this_thread::sleep_for(100ms);
    if (finished.wait_for(0s) != std::future_status::timeout) {
        worker.join();
        FAIL() << "the call did not block";
    }
    const auto start = std::chrono::steady_clock::now();
    Client.Close();
    JoinOrAbort(worker, finished, Name);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("[ %s ended %lld us after Close ]\n", Name, static_cast<long long>(took.count()));
    EndedWell = endedWell;
}

// The calls that a Close from another thread must end, each true when it ended as it should: an
// Open that is still connecting (or shaking hands, over TLS), a wait for input and a receive.
bool BlockedOpen(TSocketClient& C) {
    C.Open();
    return !C.Connected();
}
bool BlockedWait(TSocketClient& C) {
    return !C.WaitForInput(-1);
}
bool BlockedReceive(TSocketClient& C) {
    char buffer[16];
    return C.ReceiveData(buffer, sizeof buffer, 0) <= 0;
}

// Opens Client unless the blocked call is the Open itself, closes it from another thread while
// Call blocks, and checks that the call ended and the socket was let go.
void ExpectCloseEnds(TSocketClient& Client, const TSocketLog& Log, const char* Name,
                     bool (*Call)(TSocketClient&)) {
    const bool openFirst = Call != BlockedOpen;
    if (openFirst) {
        Client.Open();
        ASSERT_TRUE(Client.Connected());
    }
    bool endedWell = false;
    ASSERT_NO_FATAL_FAILURE(CloseWhileBlocked(Client, Name, Call, endedWell));
    EXPECT_TRUE(endedWell);
    EXPECT_THAT(Log.Events(), Contains("destroy active=0 handle=-1"));
    if (!openFirst) {
        EXPECT_THAT(Log.Events(), Not(Contains("connect connected=1")));
        EXPECT_THAT(Log.Errors(), ElementsAre(ECANCELED));
    }
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

} // namespace

TEST(SocketClientClose, FromAnotherThreadEndsABlockedConnectWaitOrReceive) {
    TServer holding;
    holding.SetDefaultScript({TServer::Hold()});
    TServer full(TServer::TAcceptMode::amNeverAccept);
    ASSERT_TRUE(full.FillBacklog());

    const struct {
        const char* Name;
        const TServer& Server;
        bool (*Call)(TSocketClient&);
    } cases[] = {
        {"connect", full, BlockedOpen},
        {"wait", holding, BlockedWait},
        {"receive", holding, BlockedReceive},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        TSocketLog log;
        TSocketClient client;
        log.Attach(client);
        PointAt(client, test.Server);
        ASSERT_NO_FATAL_FAILURE(ExpectCloseEnds(client, log, test.Name, test.Call));
        EXPECT_FALSE(client.Active());

        log.Clear();
        EXPECT_FALSE(client.WaitForInput(-1)) << "a wait after Close did not end at once";
        char byte = 0;
        EXPECT_EQ(client.ReceiveData(&byte, 1, 0), -1);
        EXPECT_EQ(log.Errors(), std::vector<int>{EBADF});
    }
}

// Closes at random moments of connects, waits and receives on a worker thread. Right after each
// Close the closing thread takes fresh descriptors and fills them with a marker: if the worker
// ever used a descriptor number that Close had released, it would read the marker.
TEST(SocketClientClose, StressAtRandomMomentsNeverReusesAReleasedDescriptor) {
    const int descriptorsBefore = OpenDescriptors();
    {
        const std::string marker = "STOLEN";
        TServer talking;
        talking.SetDefaultScript(
            {TServer::SendPieces("alpha\r\nbeta\r\ngamma\r\n", 4, 1), TServer::Hold()});
        TServer full(TServer::TAcceptMode::amNeverAccept);
        ASSERT_TRUE(full.FillBacklog());

        const unsigned seed = std::random_device{}();
        std::printf("[ seed %u ]\n", seed);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> delayUs(0, 3000);
        std::chrono::microseconds slowest{0};

        TSocketLog log;
        TSocketClient client;
        log.Attach(client);
        client.SetRemoteHost("127.0.0.1");
        for (int round = 0; round < 300; ++round) {
            client.SetRemotePort(round % 3 == 0 ? full.PortText() : talking.PortText());
            log.Clear();
            std::string heard;
            std::promise<void> done;
            auto finished = done.get_future();
            std::thread worker([&] {
                client.Open();
                if (client.WaitForInput(-1)) {
                    heard += client.ReceiveUntil("\r\n");
                    char buffer[64];
                    const int got = client.ReceiveData(buffer, sizeof buffer, 0);
                    if (got > 0) {
                        heard.append(buffer, static_cast<size_t>(got));
                    }
                    heard += client.ReceiveUntil("\r\n");
                }
                client.Close();
                done.set_value();
            });

            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
            const auto start = std::chrono::steady_clock::now();
            std::vector<int> decoys;
            // The worker may open only after a Close has found nothing to close: close again
            // until it has finished.
            do {
                client.Close();
                int pair[2];
                if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
                    [[maybe_unused]] const auto put =
                        ::write(pair[1], marker.data(), marker.size());
                    decoys.insert(decoys.end(), {pair[0], pair[1]});
                }
            } while (finished.wait_for(1ms) != std::future_status::ready &&
                     std::chrono::steady_clock::now() - start < 5s);
            JoinOrAbort(worker, finished, "stress round");
            slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - start));

            EXPECT_EQ(heard.find(marker), std::string::npos) << "round " << round;
            for (size_t i = 0; i < decoys.size(); i += 2) {
                char left[16];
                EXPECT_EQ(::recv(decoys[i], left, sizeof left, MSG_DONTWAIT),
                          static_cast<ssize_t>(marker.size()))
                    << "round " << round << ": someone read a decoy";
                ::close(decoys[i]);
                ::close(decoys[i + 1]);
            }
            const auto events = log.Events();
            // Each round makes one handle, which must go exactly once. A Close on the other thread
            // may overtake OnCreateHandle (which then does not fire) or OnConnect (which then
            // shows the state after it), so only the event names count.
            const auto count = [&](const std::string& Name) {
                return std::count_if(events.begin(), events.end(), [&](const std::string& Event) {
                    return Event.rfind(Name + " ", 0) == 0;
                });
            };
            EXPECT_EQ(count("destroy"), 1) << "round " << round;
            EXPECT_LE(count("create"), 1) << "round " << round;
            EXPECT_EQ(count("connect"), count("disconnect")) << "round " << round;
            EXPECT_THAT(log.Errors(), Each(Not(ENOTSOCK))) << "round " << round;
            if (HasFailure()) {
                break;
            }
        }
        std::printf("[ slowest round after the first Close: %lld us ]\n",
                    static_cast<long long>(slowest.count()));
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "descriptors were left open";
}

// ---- Over TLS ----

TEST(SocketClientClose, FromAnotherThreadEndsAHandshakeOrATlsWaitOrReceive) {
    const auto& certificates = TrustedCertificates();
    TTempDir root;
    TNginxFixture nginx(root.Path().string(), {}, TlsOf(certificates.Valid()));
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    // It completes the TCP connection and then says nothing, so the handshake waits for it.
    TServer silent;
    silent.SetDefaultScript({TServer::Hold()});

    const struct {
        const char* Name;
        std::string Port;
        bool (*Call)(TSocketClient&);
    } cases[] = {
        {"handshake", silent.PortText(), BlockedOpen},
        {"tls wait", nginx.TlsPortText(), BlockedWait},
        {"tls receive", nginx.TlsPortText(), BlockedReceive},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        TSocketLog log;
        TSocketClient client;
        log.Attach(client);
        client.SetSecurity(ssTls);
        client.SetHandshakeTimeOut(-1);
        client.SetRemoteHost("127.0.0.1");
        client.SetRemotePort(test.Port);
        ASSERT_NO_FATAL_FAILURE(ExpectCloseEnds(client, log, test.Name, test.Call));
    }
}

// Closes at random moments of TLS connects, handshakes, waits and receives on a worker thread,
// so that the thread sanitizer sees the TLS layer and a Close from another thread side by side.
TEST(SocketClientClose, StressOverTlsAtRandomMoments) {
    const auto& certificates = TrustedCertificates();
    TTempDir root;
    std::ofstream(root.File("a.txt")) << "alpha\r\nbeta\r\n";
    TNginxFixture nginx(root.Path().string(), {}, TlsOf(certificates.Valid()));
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    const int descriptorsBefore = OpenDescriptors();

    const unsigned seed = std::random_device{}();
    std::printf("[ seed %u ]\n", seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    int completed = 0;
    {
        TSocketLog log;
        TSocketClient client;
        log.Attach(client);
        client.SetSecurity(ssTls);
        client.SetRemoteHost("localhost");
        client.SetRemotePort(nginx.TlsPortText());
        for (int round = 0; round < 100; ++round) {
            log.Clear();
            std::string heard;
            std::promise<void> done;
            auto finished = done.get_future();
            std::thread worker([&] {
                client.Open();
                if (client.Connected()) {
                    client.SendText("GET /a.txt HTTP/1.1\r\nHost: localhost\r\n"
                                    "Connection: close\r\n\r\n");
                    while (client.WaitForInput(-1)) {
                        char buffer[256];
                        const int got = client.ReceiveData(buffer, sizeof buffer, 0);
                        if (got <= 0) {
                            break;
                        }
                        heard.append(buffer, static_cast<size_t>(got));
                    }
                }
                client.Close();
                done.set_value();
            });
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
            const auto start = std::chrono::steady_clock::now();
            do {
                client.Close();
            } while (finished.wait_for(1ms) != std::future_status::ready &&
                     std::chrono::steady_clock::now() - start < 5s);
            JoinOrAbort(worker, finished, "tls stress round");
            if (heard.find("alpha\r\nbeta\r\n") != std::string::npos) {
                ++completed;
            }
            const auto events = log.Events();
            EXPECT_EQ(std::count(events.begin(), events.end(), "destroy active=0 handle=-1"), 1)
                << "round " << round;
            if (HasFailure()) {
                break;
            }
        }
    }
    std::printf("[ %d of 100 rounds heard the whole response before the Close ]\n", completed);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "descriptors were left open";
}
