#include "tests/support/Relay.h"

#include "tests/support/LoopbackAddress.h"

#include <arpa/inet.h>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// One direction of a relayed connection: what is read from From reaches To Hold later. Done,
// when given, is set once From has ended.
class TDelayLine {
public:
    TDelayLine(int From, int To, std::chrono::milliseconds Hold, std::atomic<bool>* Done)
        : FFrom(From), FTo(To), FHold(Hold), FDone(Done) {
        FReader = std::thread([this] { Read(); });
        FWriter = std::thread([this] { Write(); });
    }
    ~TDelayLine() {
        // Blocks until From has ended and the writer has finished, so destroying a line means
        // waiting for its direction to be over.
        FReader.join();
        FWriter.join();
    }
    TDelayLine(const TDelayLine&) = delete;
    TDelayLine& operator=(const TDelayLine&) = delete;

private:
    struct TChunk {
        // The moment of reading plus FHold. With a hold of 25 ms, chunks read at 100 and 110 ms
        // are due at 125 and 135, so their spacing survives.
        TClock::time_point Due;
        std::string Bytes; // empty: the end
    };

    void Read() {
        std::vector<char> Buffer(64 * 1024);
        for (;;) {
            const ssize_t N = ::recv(FFrom, Buffer.data(), Buffer.size(), 0);
            // Set before the end enters the queue, so the relay's count learns of a closed client
            // without the hold.
            if (N <= 0 && FDone != nullptr) {
                FDone->store(true);
            }
            TChunk Chunk{TClock::now() + FHold, N > 0 ? std::string(Buffer.data(), N) : ""};
            {
                const std::lock_guard Guard(FLock);
                FQueue.push_back(std::move(Chunk));
            }
            FReady.notify_one();
            if (N <= 0) {
                return;
            }
        }
    }
    void Write() {
        for (;;) {
            std::unique_lock Guard(FLock);
            FReady.wait(Guard, [this] { return !FQueue.empty(); });
            TChunk Chunk = std::move(FQueue.front());
            FQueue.pop_front();
            // The lock is dropped before the sleep; otherwise the reader could not queue chunks
            // meanwhile, and the hold would throttle the data instead of shifting it.
            Guard.unlock();
            std::this_thread::sleep_until(Chunk.Due);
            // Only the writing half is closed, so the opposite direction can still deliver its
            // data.
            if (Chunk.Bytes.empty()) {
                ::shutdown(FTo, SHUT_WR);
                return;
            }
            for (size_t Sent = 0; Sent < Chunk.Bytes.size();) {
                const ssize_t N =
                    ::send(FTo, Chunk.Bytes.data() + Sent, Chunk.Bytes.size() - Sent, MSG_NOSIGNAL);
                if (N <= 0) {
                    // The other side is gone: the reader stops too.
                    ::shutdown(FFrom, SHUT_RDWR);
                    return;
                }
                Sent += static_cast<size_t>(N);
            }
        }
    }

    int FFrom;
    int FTo;
    std::chrono::milliseconds FHold;
    std::atomic<bool>* FDone;
    std::mutex FLock;
    std::condition_variable FReady;
    std::deque<TChunk> FQueue;
    std::thread FReader;
    std::thread FWriter;
};

// Binds to port 0, so the system picks a free one, and reads the choice back through getsockname.
// Clients can connect as soon as this returns, even before the first accept.
int Listen(uint16_t& Port) {
    const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int One = 1;
    ::setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    sockaddr_in Address = LoopbackAddress(0);
    ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    ::listen(Socket, 128);
    socklen_t Size = sizeof Address;
    ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Size);
    Port = ntohs(Address.sin_port);
    return Socket;
}

// Turns off the joining of small writes, which could hold data back beyond the relay's own delay.
void NoDelay(int Socket) {
    const int One = 1;
    ::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
}

} // namespace

TRelay::TRelay(uint16_t Target, std::chrono::milliseconds Hold) : FTarget(Target), FHold(Hold) {
    FListener = Listen(FPort);
    FAcceptor = std::thread([this] { Accept(); });
}

TRelay::~TRelay() {
    // Set before the shutdown wakes accept4, so that the loop finds it and ends.
    FStopping.store(true);
    ::shutdown(FListener, SHUT_RDWR);
    FAcceptor.join();
    ::close(FListener);
    {
        // Workers close their descriptors and set them to -1 under this lock, so no closed and
        // perhaps reused number is shut down here.
        const std::lock_guard Guard(FLock);
        for (TLink& Link : FLinks) {
            if (Link.Client >= 0) {
                ::shutdown(Link.Client, SHUT_RDWR);
            }
            if (Link.Server >= 0) {
                ::shutdown(Link.Server, SHUT_RDWR);
            }
        }
    }
    // Joined without the lock, because a worker needs it to finish.
    for (TLink& Link : FLinks) {
        Link.Worker.join();
    }
}

int TRelay::Connections() const {
    const std::lock_guard Guard(FLock);
    return FConnections;
}

int TRelay::MostAtOnce() const {
    const std::lock_guard Guard(FLock);
    return FMostAtOnce;
}

void TRelay::Accept() {
    while (!FStopping.load()) {
        const int Client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Client < 0) {
            continue;
        }
        NoDelay(Client);
        const std::lock_guard Guard(FLock);
        // A client that closed one connection before it opened this one did so first: its end
        // already waits in that socket even when the relay's reader has not taken it yet.
        int Open = 1;
        for (TLink& Link : FLinks) {
            char Byte = 0;
            // Peeking leaves the byte for the reader. A result of 0 is the client's end; -1 with
            // nothing waiting leaves the link counted as open.
            if (!Link.ClientDone.load() && Link.Client >= 0 &&
                ::recv(Link.Client, &Byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                Link.ClientDone.store(true);
            }
            Open += Link.Client >= 0 && !Link.ClientDone.load() ? 1 : 0;
        }
        ++FConnections;
        FMostAtOnce = std::max(FMostAtOnce, Open);
        // A list keeps its elements in place, so the worker's reference stays valid as more links
        // are added.
        TLink& Link = FLinks.emplace_back();
        Link.Client = Client;
        Link.Worker = std::thread([this, &Link] { Relay(Link); });
    }
}

void TRelay::Relay(TLink& Link) {
    std::this_thread::sleep_for(FHold);
    const int Server = ConnectLoopback(FTarget);
    {
        const std::lock_guard Guard(FLock);
        Link.Server = Server;
    }
    if (Server >= 0) {
        NoDelay(Server);
        // Leaving this block joins both lines, so no thread still uses the descriptors when they
        // are closed below.
        TDelayLine Up(Link.Client, Server, FHold, &Link.ClientDone);
        TDelayLine Down(Server, Link.Client, FHold, nullptr);
    }
    const std::lock_guard Guard(FLock);
    Link.ClientDone.store(true);
    ::close(Link.Client);
    Link.Client = -1;
    if (Server >= 0) {
        ::close(Server);
        Link.Server = -1;
    }
}
