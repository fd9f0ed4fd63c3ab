/*
 * Gives the fuzz targets tools to carve up their input, plain text helpers to compare results
 * with, and a loopback peer that plays the server. Start runs Serve on a thread for one
 * connection, and Finish joins that thread before it returns what came in, so FReceived and
 * FServed need no lock. Socket waits go through WaitFor, which bounds them, and a peer that cannot
 * be set up aborts the process.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Generous against a loaded machine, yet short enough that a lost connection shows quickly.
constexpr int WaitMs = 5000;

// Waits for Events on Fd; false on time-out or failure.
bool WaitFor(int Fd, short Events) {
    pollfd entry{Fd, Events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, WaitMs);
    } while (ready == -1 && errno == EINTR);
    // An error or hang-up also counts as ready; the recv or send that follows then reports it.
    return ready > 0;
}

// Receives what is waiting into Into; false once the client closed, failed or went silent.
bool ReceiveSome(int Fd, std::string& Into) {
    if (!WaitFor(Fd, POLLIN)) {
        return false;
    }
    char buffer[16384];
    ssize_t got = 0;
    do {
        got = ::recv(Fd, buffer, sizeof buffer, 0);
    } while (got == -1 && errno == EINTR);
    if (got <= 0) {
        return false;
    }
    Into.append(buffer, static_cast<size_t>(got));
    return true;
}

void SendAll(int Fd, std::string_view Bytes) {
    while (!Bytes.empty() && WaitFor(Fd, POLLOUT)) {
        // MSG_NOSIGNAL turns a vanished client into an error instead of SIGPIPE, and MSG_DONTWAIT
        // keeps a long reply from blocking here, past the bound that WaitFor sets.
        const ssize_t sent = ::send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == -1) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            // The client has gone, for instance after it had the length it was promised.
            return;
        }
        Bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

[[noreturn]] void Fail(const char* What) {
    std::fprintf(stderr, "fuzz peer: %s: errno %d\n", What, errno);
    std::abort();
}

} // namespace

// Without a separator the whole input is the head and nothing remains. "a&&b" split at "&" gives
// "a", an empty piece, then "b".
std::string_view TakeUntil(std::string_view& Input, std::string_view Separator) {
    const size_t at = Input.find(Separator);
    const std::string_view head = Input.substr(0, at);
    Input = at == std::string_view::npos ? std::string_view() : Input.substr(at + Separator.size());
    return head;
}

std::string_view OracleTrim(std::string_view S) {
    while (!S.empty() && static_cast<unsigned char>(S.front()) <= 32) {
        S.remove_prefix(1);
    }
    while (!S.empty() && static_cast<unsigned char>(S.back()) <= 32) {
        S.remove_suffix(1);
    }
    return S;
}

// The lowest bit of the first byte picks the check: "1ab|text" starts with the odd 0x31, so it
// runs RoundTrip with shape "ab" and text "text". Empty input goes to Arbitrary.
void ArbitraryOrRoundTrip(const uint8_t* Data, size_t Size, void (*Arbitrary)(std::string_view),
                          void (*RoundTrip)(std::string_view Shape, std::string_view Text)) {
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    if ((TakeByte(input) & 1) == 0) {
        Arbitrary(input);
    } else {
        const std::string_view shape = TakeUntil(input, "|");
        RoundTrip(shape, input);
    }
}

uint8_t TakeByte(std::string_view& Input) {
    if (Input.empty()) {
        // Zero stands in for missing bytes, so a shape that runs out still steers its caller.
        return 0;
    }
    const auto byte = static_cast<uint8_t>(Input.front());
    Input.remove_prefix(1);
    return byte;
}

std::string OracleLower(std::string_view S) {
    std::string out(S);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Only S is folded, so Prefix must be given in lower case.
bool OracleStartsWithNoCase(std::string_view S, std::string_view Prefix) {
    if (S.size() < Prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < Prefix.size(); ++i) {
        const char c = S[i] >= 'A' && S[i] <= 'Z' ? static_cast<char>(S[i] - 'A' + 'a') : S[i];
        if (c != Prefix[i]) {
            return false;
        }
    }
    return true;
}

// The socket is bound but never listens, so connecting to its port is refused. Binding to port 0
// lets the system choose, and getsockname reads the choice.
std::string RefusingPortText() {
    static const uint16_t port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (fd == -1 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Fail("no port to refuse on");
        }
        // The socket stays open for the life of the process, keeping the port unused.
        return ntohs(address.sin_port);
    }();
    return std::to_string(port);
}

// Listening starts here, before Serve runs, so a client that connects early waits in the backlog.
TFuzzPeer::TFuzzPeer() {
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FListenFd == -1 ||
        ::bind(FListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(FListenFd, 4) != 0) {
        Fail("cannot listen on loopback");
    }
    FPort = ntohs(address.sin_port);
}

TFuzzPeer::~TFuzzPeer() {
    Finish();
    ::close(FListenFd);
}

void TFuzzPeer::Start(std::string Reply, TOpening Opening) {
    // The previous thread may still be writing FReceived, so it is joined before the fields are
    // reset.
    Finish();
    FReceived.clear();
    FServed = false;
    FThread = std::thread([this, Reply = std::move(Reply), Opening] { Serve(Reply, Opening); });
}

std::string TFuzzPeer::Finish(bool* Served) {
    if (FThread.joinable()) {
        FThread.join();
    }
    if (Served != nullptr) {
        *Served = FServed;
    }
    return FReceived;
}

void TFuzzPeer::Serve(const std::string& Reply, TOpening Opening) {
    if (!WaitFor(FListenFd, POLLIN)) {
        return;
    }
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd == -1) {
        return;
    }
    FServed = true;
    if (Opening == TOpening::opReadHead) {
        // The whole text is searched each time, since the blank line may arrive split over two
        // reads.
        while (FReceived.find("\r\n\r\n") == std::string::npos && ReceiveSome(fd, FReceived)) {
        }
    }
    SendAll(fd, Reply);
    // Closing only after the client has closed means the client never meets a reset for bytes
    // the peer left unread.
    ::shutdown(fd, SHUT_WR);
    // Also picks up a request body that follows the head, so Finish returns it too.
    while (ReceiveSome(fd, FReceived)) {
    }
    ::close(fd);
}
