/*
 * Runs scripted TCP conversations on the loopback interface, with one thread accepting and one
 * more for each accepted connection. A connection's thread copies its responder, router or script
 * under FMutex, then talks to the peer without the lock and records what it reads in FReceived.
 * Blocking waits in these threads also poll FStopFd, which is how the destructor gets them to end.
 * FMutex guards the records, the settings and the counters, and FChanged is notified when a
 * connection starts or finishes.
 */
#include "tests/support/LoopbackServer.h"

#include "tests/support/LoopbackAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long an orderly close waits for the peer to close its side before giving up.
constexpr int LingerMs = 2000;

} // namespace

// Piece size 0 tells RunScript to send all the bytes as one piece.
TLoopbackServer::TStep TLoopbackServer::Send(std::string Bytes) {
    return {TStep::skSend, std::move(Bytes), 0, 0};
}

// Ten bytes with PieceSize 4 leave as 4, 4 and 2 bytes, with two pauses.
TLoopbackServer::TStep TLoopbackServer::SendPieces(std::string Bytes, size_t PieceSize,
                                                   int PauseMs) {
    return {TStep::skSend, std::move(Bytes), PieceSize, PauseMs};
}

TLoopbackServer::TStep TLoopbackServer::Pause(int Ms) {
    return {TStep::skPause, {}, 0, Ms};
}
TLoopbackServer::TStep TLoopbackServer::ReadHead() {
    return {TStep::skReadHead, {}, 0, 0};
}
TLoopbackServer::TStep TLoopbackServer::NextHead() {
    return {TStep::skNextHead, {}, 0, 0};
}
TLoopbackServer::TStep TLoopbackServer::Hold() {
    return {TStep::skHold, {}, 0, 0};
}
TLoopbackServer::TStep TLoopbackServer::Close() {
    return {TStep::skClose, {}, 0, 0};
}
TLoopbackServer::TStep TLoopbackServer::Reset() {
    return {TStep::skReset, {}, 0, 0};
}

// Binding to port 0 makes the system pick a port, which getsockname then writes back into address.
// The accept thread starts last, once both descriptors and FPort are ready for it.
TLoopbackServer::TLoopbackServer(TAcceptMode Mode) {
    FStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (FStopFd == -1 || FListenFd == -1 ||
        ::bind(FListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(FListenFd, Mode == TAcceptMode::amAccept ? 64 : 0) != 0) {
        // Saved first, because the close calls below may change errno. They are needed since a
        // constructor that throws gets no destructor call.
        const int error = errno;
        if (FListenFd != -1) {
            ::close(FListenFd);
        }
        if (FStopFd != -1) {
            ::close(FStopFd);
        }
        throw std::runtime_error("loopback server cannot listen: errno " + std::to_string(error));
    }
    FPort = ntohs(address.sin_port);
    if (Mode == TAcceptMode::amAccept) {
        FAcceptThread = std::thread([this] { AcceptLoop(); });
    }
}

// The stop event is written once and never read, so it stays readable and wakes every thread that
// polls it, now or later.
TLoopbackServer::~TLoopbackServer() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(FStopFd, &one, sizeof one);
    if (FAcceptThread.joinable()) {
        FAcceptThread.join();
    }
    // The accept thread has ended, so the list no longer grows.
    for (auto& connection : FConnections) {
        // Joined without holding FMutex, which a connection thread still needs to record its end.
        connection.Thread.join();
    }
    for (const int fd : FFillers) {
        ::close(fd);
    }
    ::close(FListenFd);
    ::close(FStopFd);
}

void TLoopbackServer::Enqueue(TScript Script) {
    const std::lock_guard lock(FMutex);
    FQueue.push_back(std::move(Script));
}

// Serve copies the responder when a connection starts, so a change reaches later connections only.
// The same holds for the router and the default script.
void TLoopbackServer::SetResponder(TResponder Responder) {
    const std::lock_guard lock(FMutex);
    FResponder = std::move(Responder);
}

void TLoopbackServer::SetRouter(TRouter Router) {
    const std::lock_guard lock(FMutex);
    FRouter = std::move(Router);
}

void TLoopbackServer::SetDefaultScript(TScript Script) {
    const std::lock_guard lock(FMutex);
    FDefaultScript = std::move(Script);
}

// FReceived never shrinks, so this counts finished connections too, even those already erased from
// FConnections.
int TLoopbackServer::ConnectionCount() const {
    const std::lock_guard lock(FMutex);
    return static_cast<int>(FReceived.size());
}

// Returns a copy, since the connection's thread may append to the record as soon as the lock is
// released. An index out of range gives an empty string.
std::string TLoopbackServer::Received(int Index) const {
    const std::lock_guard lock(FMutex);
    if (Index < 0 || Index >= static_cast<int>(FReceived.size())) {
        return {};
    }
    return FReceived[static_cast<size_t>(Index)];
}

bool TLoopbackServer::WaitForConnections(int Count, int TimeOutMs) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(TimeOutMs),
                             [&] { return static_cast<int>(FReceived.size()) >= Count; });
}

// AcceptLoop adds the record and raises FRunning under one lock, so a connection can't be counted
// here before it also counts as running.
bool TLoopbackServer::WaitIdle(int Count, int TimeOutMs) const {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(TimeOutMs), [&] {
        return static_cast<int>(FReceived.size()) >= Count && FRunning == 0;
    });
}

bool TLoopbackServer::FillBacklog() {
    const sockaddr_in address = LoopbackAddress(FPort);
    // Connect until one connect stays pending: the queue is full from then on.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd == -1) {
            return false;
        }
        // A connection that completed is kept open until the destructor, so that it goes on
        // occupying its place in the queue.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            FFillers.push_back(fd);
            continue;
        }
        pollfd entry{fd, POLLOUT, 0};
        // errno is tested before poll can change it. A poll result of 0 means the connect was
        // still undecided after 200 ms.
        if (errno == EINPROGRESS && ::poll(&entry, 1, 200) == 0) {
            ::close(fd);
            return true;
        }
        FFillers.push_back(fd);
    }
    return false;
}

void TLoopbackServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FStopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) == -1) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before accepting, so a stop wins over a connection that is waiting.
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd == -1) {
            continue;
        }
        // Each piece of a script leaves when the script says: without this, a small piece
        // waits for the peer's delayed acknowledgement of the one before and may arrive late
        // or merged with the next one.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // Threads that are done are moved out under the lock but joined after it is released.
        // Setting Done is the last thing they do, so these joins are short.
        std::vector<std::thread> finished;
        {
            const std::lock_guard lock(FMutex);
            for (auto it = FConnections.begin(); it != FConnections.end();) {
                if (it->Done) {
                    finished.push_back(std::move(it->Thread));
                    it = FConnections.erase(it);
                } else {
                    ++it;
                }
            }
            // The size before the new record is added is the new index: the third connection gets
            // 2.
            const int index = static_cast<int>(FReceived.size());
            FReceived.emplace_back();
            ++FRunning;
            // The entry exists before its thread starts, so the thread always finds it.
            TConnection& connection = FConnections.emplace_back();
            // The thread keeps a reference to its list entry, which std::list leaves in place when
            // others are added or erased. It can't set Done before this lock is released, so
            // Thread is assigned before the entry can be collected.
            connection.Thread = std::thread([this, fd, index, &connection] {
                Serve(fd, index);
                const std::lock_guard done(FMutex);
                connection.Done = true;
            });
            FChanged.notify_all();
        }
        for (auto& thread : finished) {
            thread.join();
        }
    }
}

// Owns Fd through Respond or RunScript, which close it on each of their ways out. FRunning drops
// only afterwards, so WaitIdle sees complete records.
void TLoopbackServer::Serve(int Fd, int Index) {
    TScript script;
    TRouter router;
    TResponder responder;
    {
        // Copies are taken so that the callbacks run without FMutex; a router or responder may
        // then call methods such as Received without a deadlock.
        const std::lock_guard lock(FMutex);
        responder = FResponder;
        router = FRouter;
        // With a router set, the queue is left untouched.
        if (!router && !FQueue.empty()) {
            script = std::move(FQueue.front());
            FQueue.pop_front();
        } else if (!router) {
            script = FDefaultScript;
        }
    }
    if (responder) {
        Respond(Fd, Index, responder);
    } else {
        if (router) {
            // Stops early when the peer closes or the server stops, so the router may get a
            // partial or empty head.
            while (!HeadComplete(Index) && ReadSome(Fd, Index, -1) > 0) {
            }
            script = router(Received(Index));
        }
        RunScript(Fd, Index, script);
    }
    const std::lock_guard lock(FMutex);
    --FRunning;
    FChanged.notify_all();
}

void TLoopbackServer::RunScript(int Fd, int Index, const TScript& Script) {
    // A router has read the first head already.
    size_t heads = HeadCount(Index);
    for (const TStep& step : Script) {
        switch (step.Kind) {
        case TStep::skSend: {
            // Empty Bytes give a piece size of 0 too, but then the loop below doesn't run at all.
            const size_t piece = step.PieceSize == 0 ? step.Bytes.size() : step.PieceSize;
            bool sent = true;
            for (size_t at = 0; sent && at < step.Bytes.size(); at += piece) {
                // The pause comes before each piece but the first, so none follows the last one.
                if (at > 0 && !Sleep(step.PauseMs)) {
                    sent = false;
                    break;
                }
                sent = SendAll(Fd, step.Bytes.substr(at, piece));
            }
            if (!sent) {
                ::close(Fd);
                return;
            }
            break;
        }
        case TStep::skPause:
            if (!Sleep(step.PauseMs)) {
                ::close(Fd);
                return;
            }
            break;
        case TStep::skReadHead:
            while (!HeadComplete(Index) && ReadSome(Fd, Index, -1) > 0) {
            }
            // After a router has read one head, ReadHead returns at once and heads stays 1; a
            // following NextHead then waits for the second.
            heads = std::max<size_t>(heads, 1);
            break;
        case TStep::skNextHead:
            // The target rises even if that head has already arrived with an earlier read, in
            // which case no reading is needed. When the peer closes instead, the script just goes
            // on to its next step.
            ReadHeads(Fd, Index, ++heads);
            break;
        case TStep::skHold:
            while (ReadSome(Fd, Index, -1) > 0) {
            }
            break;
        case TStep::skClose:
            Linger(Fd, Index);
            return;
        case TStep::skReset: {
            // Record what has arrived, without waiting, before the connection is torn down.
            while (ReadSome(Fd, Index, 0) > 0) {
            }
            // Lingering switched on with zero seconds makes close drop unsent data and send a
            // reset instead of a FIN.
            const linger abort{1, 0};
            ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(Fd);
            return;
        }
        }
    }
    Linger(Fd, Index);
}

// The time limit applies to each read, so it restarts whenever bytes arrive. It ends the wait for
// a peer that is silent but never closes.
void TLoopbackServer::Linger(int Fd, int Index) {
    ::shutdown(Fd, SHUT_WR);
    while (ReadSome(Fd, Index, LingerMs) > 0) {
    }
    ::close(Fd);
}

int TLoopbackServer::ReadSome(int Fd, int Index, int TimeOutMs) {
    pollfd fds[2] = {{Fd, POLLIN, 0}, {FStopFd, POLLIN, 0}};
    int ready = 0;
    do {
        ready = ::poll(fds, 2, TimeOutMs);
    } while (ready == -1 && errno == EINTR);
    // A stop takes precedence over bytes that are ready, so a busy peer can't hold up the
    // destructor.
    if (ready == -1 || fds[1].revents != 0) {
        return -1;
    }
    if (ready == 0) {
        return 0;
    }
    char buffer[16384];
    ssize_t got = 0;
    do {
        got = ::recv(Fd, buffer, sizeof buffer, 0);
    } while (got == -1 && errno == EINTR);
    // recv returns 0 when the peer has closed its side; callers get the same -1 as for an error.
    if (got <= 0) {
        return -1;
    }
    const std::lock_guard lock(FMutex);
    // Looked up by index under the lock each time, because a new connection may make the vector
    // move its strings.
    FReceived[static_cast<size_t>(Index)].append(buffer, static_cast<size_t>(got));
    return 1;
}

bool TLoopbackServer::SendAll(int Fd, const std::string& Bytes) {
    size_t at = 0;
    while (at < Bytes.size()) {
        // Waiting here rather than in send lets the stop event interrupt a transfer to a peer that
        // doesn't read.
        pollfd fds[2] = {{Fd, POLLOUT, 0}, {FStopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) == -1) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[1].revents != 0) {
            return false;
        }
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that would end
        // the test program. MSG_DONTWAIT sends only what fits, and the loop continues from there.
        const ssize_t sent =
            ::send(Fd, Bytes.data() + at, Bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == -1) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return false;
        }
        at += static_cast<size_t>(sent);
    }
    return true;
}

bool TLoopbackServer::Sleep(int Ms) const {
    pollfd stop{FStopFd, POLLIN, 0};
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(Ms);
    for (;;) {
        // Rounded up so that the sleep never ends early: 0.4 ms left becomes 1, not 0. A negative
        // value would make poll wait forever, hence the max below.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = ::poll(&stop, 1, static_cast<int>(std::max<int64_t>(left, 0)));
        if (ready == 0) {
            return true;
        }
        if (ready > 0 || errno != EINTR) {
            return false;
        }
    }
}

// Each search resumes after the four bytes just found, so blank lines are counted without overlap.
size_t TLoopbackServer::HeadCount(int Index) const {
    const std::lock_guard lock(FMutex);
    const std::string& received = FReceived[static_cast<size_t>(Index)];
    size_t count = 0;
    for (size_t at = received.find("\r\n\r\n"); at != std::string::npos;
         at = received.find("\r\n\r\n", at + 4)) {
        ++count;
    }
    return count;
}

bool TLoopbackServer::ReadHeads(int Fd, int Index, size_t Count) {
    while (HeadCount(Index) < Count) {
        if (ReadSome(Fd, Index, -1) <= 0) {
            return false;
        }
    }
    return true;
}

void TLoopbackServer::Respond(int Fd, int Index, const TResponder& Responder) {
    for (size_t heads = 1; ReadHeads(Fd, Index, heads); ++heads) {
        // The head just completed: the text after the one before it.
        const std::string received = Received(Index);
        size_t start = 0;
        // Skips the heads already answered. With "A\r\n\r\nB\r\n\r\n" and heads 2, start becomes 5
        // and end 10, so the responder gets "B\r\n\r\n".
        for (size_t i = 1; i < heads; ++i) {
            start = received.find("\r\n\r\n", start) + 4;
        }
        const size_t end = received.find("\r\n\r\n", start) + 4;
        const std::string answer = Responder(received.substr(start, end - start));
        if (answer.empty() || !SendAll(Fd, answer)) {
            break;
        }
    }
    Linger(Fd, Index);
}

bool TLoopbackServer::HeadComplete(int Index) const {
    const std::lock_guard lock(FMutex);
    return FReceived[static_cast<size_t>(Index)].find("\r\n\r\n") != std::string::npos;
}
