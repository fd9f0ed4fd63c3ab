#include "net/USockets.h"

#include "net/TlsTransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <utility>

// One open descriptor with the wake-up descriptor that Close signals. Close detaches the record
// from the socket at once but leaves the closing of both descriptors to the last call still
// inside them, so their numbers cannot be handed out again while a call might use them.
struct TBaseSocket::THandleRecord {
    THandleRecord(int AFd, int AWakeFd) : Fd(AFd), WakeFd(AWakeFd) {}

    const int Fd;
    const int WakeFd;
    // The rest is guarded by the socket's FLock.
    int Users{0};
    bool Retired{false};
    std::thread::id Closer;
};

namespace {

// Repeats a call that a signal interrupted. This is the one place that does so; close() is
// never repeated, because Linux has released the descriptor even when close reports EINTR.
template <typename TCall> auto Retry(TCall Call) {
    for (;;) {
        const auto result = Call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

int Fail(int Error) {
    errno = Error;
    return -1;
}

// Waits for Events on Fd, or for Close to signal WakeFd. Returns poll's count, 0 after TimeOut
// milliseconds (negative: no limit), or -1 with ECANCELED when Close cut the wait short.
int PollHandle(int Fd, int WakeFd, short Events, int TimeOut, short& REvents) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(TimeOut, 0));
    // A descriptor asked for nothing would still wake the wait with POLLHUP; leave it out.
    pollfd fds[2] = {{Events != 0 ? Fd : -1, Events, 0}, {WakeFd, POLLIN, 0}};
    const int result = Retry([&] {
        int left = -1;
        if (TimeOut >= 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            left = static_cast<int>(std::max<int64_t>(rest.count(), 0));
        }
        return ::poll(fds, 2, left);
    });
    if (result == -1) {
        return -1;
    }
    if (fds[1].revents != 0) {
        return Fail(ECANCELED);
    }
    REvents = fds[0].revents;
    return result;
}

// A blocking connect that Close can interrupt: the connect runs non-blocking while the thread
// waits on the socket and the wake-up descriptor together.
int ConnectAndWait(int Fd, int WakeFd, const sockaddr_in& Address) {
    const int flags = Retry([&] { return ::fcntl(Fd, F_GETFL); });
    if (flags == -1 || Retry([&] { return ::fcntl(Fd, F_SETFL, flags | O_NONBLOCK); }) == -1) {
        return -1;
    }
    int result = ::connect(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
    if (result == -1 && errno == EINPROGRESS) {
        short revents = 0;
        result = PollHandle(Fd, WakeFd, POLLOUT, -1, revents);
        if (result != -1) {
            int error = 0;
            socklen_t length = sizeof error;
            result = ::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (result == 0 && error != 0) {
                // A failed non-blocking connect leaves the socket half-way, and the next connect
                // on it would be refused; dissolving the association puts it back where a
                // failed blocking connect leaves it, so a later Open can connect again.
                sockaddr unspecified{};
                unspecified.sa_family = AF_UNSPEC;
                [[maybe_unused]] const int dissolved =
                    ::connect(Fd, &unspecified, sizeof unspecified);
                result = Fail(error);
            }
        }
    }
    const int error = errno;
    if (Retry([&] { return ::fcntl(Fd, F_SETFL, flags); }) == -1) {
        // A socket left non-blocking would turn every later blocking receive into a failure.
        return -1;
    }
    errno = error;
    return result;
}

} // namespace

// Pins the current handle for the length of one platform call.
class TBaseSocket::TLease {
public:
    explicit TLease(TBaseSocket& Socket) : FSocket(Socket) {
        const std::lock_guard lock(Socket.FLock);
        FRecord = Socket.FHandle;
        if (FRecord) {
            ++FRecord->Users;
        }
    }

    ~TLease() {
        if (!FRecord) {
            return;
        }
        bool last = false;
        {
            const std::lock_guard lock(FSocket.FLock);
            last = --FRecord->Users == 0 && FRecord->Retired;
        }
        if (last) {
            const int error = errno;
            ::close(FRecord->WakeFd);
            ::close(FRecord->Fd);
            errno = error;
        }
    }

    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;

    // -1 when the socket had no handle: calls then fail as on an invalid descriptor.
    int Fd() const { return FRecord ? FRecord->Fd : -1; }
    int WakeFd() const { return FRecord ? FRecord->WakeFd : -1; }

    // Runs Commit under the lock if this handle is still the socket's own and nobody is
    // closing it; false otherwise.
    template <typename TCommit> bool CommitIfOpen(TCommit Commit) {
        const std::lock_guard lock(FSocket.FLock);
        if (!FRecord || FSocket.FHandle != FRecord || FRecord->Closer != std::thread::id()) {
            return false;
        }
        Commit();
        return true;
    }

private:
    TBaseSocket& FSocket;
    std::shared_ptr<THandleRecord> FRecord;
};

TBaseSocket::TCloseScope::TCloseScope(TBaseSocket& Socket) : FSocket(Socket) {
    const std::lock_guard lock(Socket.FLock);
    FRecord = Socket.FHandle;
    if (!FRecord) {
        return;
    }
    const auto self = std::this_thread::get_id();
    if (FRecord->Closer == std::thread::id()) {
        FRecord->Closer = self;
        FOutermost = true;
    }
    FGranted = FRecord->Closer == self;
}

TBaseSocket::TCloseScope::~TCloseScope() {
    if (FOutermost) {
        // Normally the record is detached by now; after an event handler's exception it is
        // still open, and another thread must be able to close it.
        const std::lock_guard lock(FSocket.FLock);
        FRecord->Closer = std::thread::id();
    }
}

template <typename TCall> int TBaseSocket::Perform(TCall&& Call) {
    int result = 0;
    int error = 0;
    SetSocketErrorText({});
    {
        TLease lease(*this);
        result = Call(lease);
        error = errno;
    }
    errno = error;
    return CheckResult(result);
}

// ---- TBaseSocket: handle, properties, error path ----

TBaseSocket::TBaseSocket(TComponent* AOwner) : TComponent(AOwner) {}

TBaseSocket::~TBaseSocket() {
    TBaseSocket::Close();
}

void TBaseSocket::Loaded() {
    TComponent::Loaded();
    if (Active() && (ComponentState() & csDesigning) == 0) {
        FActive.store(false, std::memory_order_release);
        Open();
    }
}

void TBaseSocket::Open() {
    if (Active()) {
        return;
    }
    int fd = Retry([&] {
        return ::socket(SocketFamilies[FAddressFamily], SocketTypes[FSocketType] | SOCK_CLOEXEC,
                        FProtocolNumber);
    });
    int wakeFd = -1;
    if (fd != -1) {
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd == -1) {
            // Without its wake-up descriptor the socket could not be closed safely from another
            // thread, so it counts as a socket that could not be made.
            const int error = errno;
            ::close(fd);
            fd = Fail(error);
        }
    }
    if (CheckResult(fd) == -1) {
        return;
    }
    {
        const std::lock_guard lock(FLock);
        FHandle = std::make_shared<THandleRecord>(fd, wakeFd);
        FSocketHandle.store(fd, std::memory_order_release);
        FActive.store(true, std::memory_order_release);
    }
    if (FBlockMode == bmNonBlocking) {
        Perform([](TLease& lease) {
            int on = 1;
            return Retry([&] { return ::ioctl(lease.Fd(), FIONBIO, &on); });
        });
    }
    NotifyCreateHandle();
}

void TBaseSocket::Close() {
    const TCloseScope scope(*this);
    if (!scope.Granted()) {
        return;
    }
    std::shared_ptr<THandleRecord> record;
    bool closeNow = false;
    {
        const std::lock_guard lock(FLock);
        record = std::move(FHandle);
        FHandle.reset();
        FSocketHandle.store(-1, std::memory_order_release);
        FActive.store(false, std::memory_order_release);
        closeNow = record->Users == 0;
        if (!closeNow) {
            // Wake every call inside the descriptors while they are certainly still open: the
            // last of those calls closes them.
            record->Retired = true;
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(record->WakeFd, &one, sizeof one);
            ::shutdown(record->Fd, SHUT_RDWR);
        }
    }
    int result = 0;
    if (closeNow) {
        ::close(record->WakeFd);
        result = ::close(record->Fd);
    }
    CheckResult(result);
    NotifyDestroyHandle();
}

int TBaseSocket::CheckResult(int ResultCode) {
    if (ResultCode == -1) {
        NotifyError();
    }
    return ResultCode;
}

void TBaseSocket::SetActive(bool Value) {
    if (Value == Active()) {
        return;
    }
    if (IsLoadingOrDesigning()) {
        FActive.store(Value, std::memory_order_release);
    } else if (Value) {
        Open();
    } else {
        Close();
    }
}

void TBaseSocket::SetBlockMode(TSocketBlockMode Value) {
    if (Value == FBlockMode || Value > bmNonBlocking) {
        return;
    }
    if (!IsLoadingOrDesigning()) {
        Close();
    }
    FBlockMode = Value;
}

void TBaseSocket::SetTransport(std::unique_ptr<TSocketTransport> Transport) {
    if (Transport) {
        FTransport = std::move(Transport);
    }
}

void TBaseSocket::SetAddressFamily(uint8_t Selector) {
    if (Selector < std::size(SocketFamilies)) {
        FAddressFamily = Selector;
    }
}

void TBaseSocket::SetSocketType(uint8_t Selector) {
    if (Selector < std::size(SocketTypes)) {
        FSocketType = Selector;
    }
}

void TBaseSocket::NotifyReceive(const char* Buf, int& DataLen) {
    if (FOnReceive) {
        FOnReceive(this, Buf, DataLen);
    }
}

void TBaseSocket::NotifySend(const char* Buf, int& DataLen) {
    if (FOnSend) {
        FOnSend(this, Buf, DataLen);
    }
}

void TBaseSocket::NotifyCreateHandle() {
    if (Active() && FOnCreateHandle) {
        FOnCreateHandle(this);
    }
}

void TBaseSocket::NotifyDestroyHandle() {
    if (FOnDestroyHandle) {
        FOnDestroyHandle(this);
    }
}

void TBaseSocket::NotifyError() {
    int error = errno;
    // The reason belongs to this report alone, also when the handler throws.
    struct TForget {
        ~TForget() { SetSocketErrorText({}); }
    } forget;
    if (FOnError) {
        FOnError(this, error);
    }
}

int TBaseSocket::ConnectHandle(const sockaddr_in& Address, std::atomic<bool>& Connected) {
    return Perform([&](TLease& lease) {
        if (lease.Fd() == -1) {
            return Fail(EBADF);
        }
        // Linux takes a connect to 0.0.0.0 as one to this machine, so an address without a
        // host would let a page reach the user's own services. No packet leaves for it.
        if (Address.sin_addr.s_addr == htonl(INADDR_ANY)) {
            return Fail(EADDRNOTAVAIL);
        }
        int result =
            FBlockMode == bmNonBlocking
                ? ::connect(lease.Fd(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address)
                : ConnectAndWait(lease.Fd(), lease.WakeFd(), Address);
        if (result == 0) {
            result = FTransport->Start(lease.Fd(), lease.WakeFd());
            if (result == -1) {
                // The TCP connection stands but is of no use; dissolving it lets a later Open
                // connect this handle again, as after a refused connect.
                const int error = errno;
                sockaddr unspecified{};
                unspecified.sa_family = AF_UNSPEC;
                [[maybe_unused]] const int dissolved =
                    ::connect(lease.Fd(), &unspecified, sizeof unspecified);
                errno = error;
            }
        }
        if (result == 0 &&
            !lease.CommitIfOpen([&] { Connected.store(true, std::memory_order_release); })) {
            result = Fail(ECANCELED);
        }
        return result;
    });
}

std::unique_ptr<TSocketConnection> TBaseSocket::TakeConnection(std::atomic<bool>& Connected) {
    std::shared_ptr<THandleRecord> record;
    {
        const std::lock_guard lock(FLock);
        if (!FHandle || FHandle->Users != 0 || FHandle->Closer != std::thread::id() ||
            !Connected.load(std::memory_order_acquire)) {
            return nullptr;
        }
        record = std::move(FHandle);
        FHandle.reset();
        FSocketHandle.store(-1, std::memory_order_release);
        FActive.store(false, std::memory_order_release);
        Connected.store(false, std::memory_order_release);
    }
    // The layer is used only by the thread that performs the operations, which is this one.
    auto transport = std::exchange(FTransport, std::make_unique<TPlainTransport>());
    return std::unique_ptr<TSocketConnection>(
        new TSocketConnection(std::move(record), std::move(transport)));
}

bool TBaseSocket::PutConnection(std::unique_ptr<TSocketConnection>& Connection,
                                std::atomic<bool>& Connected) {
    if (!Connection) {
        return false;
    }
    {
        const std::lock_guard lock(FLock);
        if (FHandle) {
            return false;
        }
        // The layer goes in before the handle is published, so that no call meets the handle
        // with the layer of another connection.
        FTransport = std::move(Connection->FTransport);
        FHandle = std::move(Connection->FRecord);
        FSocketHandle.store(FHandle->Fd, std::memory_order_release);
        FActive.store(true, std::memory_order_release);
        Connected.store(true, std::memory_order_release);
    }
    Connection.reset();
    return true;
}

int TBaseSocket::SetReceiveTimeout(int Ms) {
    return Perform([&](TLease& lease) {
        if (lease.Fd() == -1) {
            return Fail(EBADF);
        }
        if (Ms < 0) {
            return Fail(EINVAL);
        }
        const timeval timeOut{Ms / 1000, static_cast<suseconds_t>(Ms % 1000) * 1000};
        return ::setsockopt(lease.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeOut, sizeof timeOut);
    });
}

int TBaseSocket::ShutdownHandle() {
    return Perform([](TLease& lease) { return ::shutdown(lease.Fd(), SHUT_RDWR); });
}

// ---- TBaseSocket: data transfer and waits ----

int TBaseSocket::PeekData(void* Buf, int Size) {
    return Perform([&](TLease& lease) -> int {
        if (lease.Fd() == -1) {
            return Fail(EBADF);
        }
        if (Size < 0) {
            return Fail(EINVAL);
        }
        return static_cast<int>(Retry([&] {
            return FTransport->Receive(lease.Fd(), Buf, static_cast<size_t>(Size), MSG_PEEK);
        }));
    });
}

int TBaseSocket::ReceiveData(void* Buf, int Size, int Flags) {
    const int received = Perform([&](TLease& lease) -> int {
        if (lease.Fd() == -1) {
            return Fail(EBADF);
        }
        if (Size < 0) {
            return Fail(EINVAL);
        }
        return static_cast<int>(Retry([&] {
            return FTransport->Receive(lease.Fd(), Buf, static_cast<size_t>(Size), Flags);
        }));
    });
    if (received == -1) {
        return -1;
    }
    int dataLen = received;
    NotifyReceive(static_cast<const char*>(Buf), dataLen);
    // A handler may shorten the count but never claim bytes that are not in the buffer.
    return std::clamp(dataLen, 0, received);
}

std::string TBaseSocket::ReceiveUntil(const std::string& Delimiter) {
    std::string text;
    ScanUntil(Delimiter, false, std::string::npos, text);
    return text;
}

TUntilEnd TBaseSocket::ReceiveUntil(const std::string& Delimiter, size_t Limit, std::string& Text) {
    return ScanUntil(Delimiter, true, Limit, Text);
}

TUntilEnd TBaseSocket::ScanUntil(const std::string& Delimiter, bool Exact, size_t Limit,
                                 std::string& Text) {
    Text.clear();
    char piece[512];
    char sink[512];
    for (;;) {
        const int peeked = PeekData(piece, sizeof piece - 1);
        if (peeked <= 0) {
            return ueUnended;
        }
        piece[peeked] = '\0';
        const std::string_view view(piece,
                                    Exact ? static_cast<size_t>(peeked) : std::strlen(piece));
        // The bytes are taken off the socket only up to what the peek showed, so nothing past
        // the delimiter is ever consumed. A piece that could not be taken ends the text here, or
        // the next peek would see it again and append it twice.
        if (Exact) {
            // The text may end with the first bytes of the delimiter and this piece begin with
            // the rest.
            for (size_t part = Delimiter.empty() ? 0 : std::min(Delimiter.size() - 1, Text.size());
                 part > 0; --part) {
                const std::string_view rest = std::string_view(Delimiter).substr(part);
                if (Text.ends_with(std::string_view(Delimiter).substr(0, part)) &&
                    view.starts_with(rest)) {
                    if (ReceiveData(sink, static_cast<int>(rest.size()), 0) == -1) {
                        return ueUnended;
                    }
                    Text.resize(Text.size() - part);
                    return ueFound;
                }
            }
        }
        const size_t at = view.find(Delimiter);
        if (at != std::string_view::npos) {
            if (ReceiveData(sink, static_cast<int>(at + Delimiter.size()), 0) == -1) {
                return ueUnended;
            }
            Text.append(view.substr(0, at));
            return ueFound;
        }
        if (ReceiveData(sink, peeked, 0) == -1) {
            return ueUnended;
        }
        Text.append(view);
        if (Text.size() > Limit) {
            return ueOverLimit;
        }
    }
}

bool TBaseSocket::WaitReady(bool* Readable, bool* Writable, bool* Exceptional, int TimeOut) {
    if (!Active()) {
        return false;
    }
    const short events = static_cast<short>((Readable != nullptr ? POLLIN : 0) |
                                            (Writable != nullptr ? POLLOUT : 0) |
                                            (Exceptional != nullptr ? POLLPRI : 0));
    short revents = 0;
    bool buffered = false;
    int result = -1;
    try {
        result = Perform([&](TLease& lease) {
            if (lease.Fd() == -1) {
                return Fail(EBADF);
            }
            using Clock = std::chrono::steady_clock;
            const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(TimeOut, 0));
            for (;;) {
                // Bytes the transport already holds satisfy a wait for input at once.
                buffered = Readable != nullptr && FTransport->Buffered();
                int left = TimeOut;
                if (TimeOut > 0) {
                    const auto rest =
                        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                    left = static_cast<int>(std::max<int64_t>(rest.count(), 0));
                }
                const int ready =
                    PollHandle(lease.Fd(), lease.WakeFd(), events, buffered ? 0 : left, revents);
                if (ready <= 0 || buffered || Readable == nullptr || (revents & POLLIN) == 0 ||
                    FTransport->Settle(lease.Fd()) == TSocketTransport::stInput) {
                    return ready;
                }
                // The kernel's bytes were the transport's own: they are no input for the caller,
                // and unless something else was asked for and came, the wait goes on.
                revents = static_cast<short>(revents & ~POLLIN);
                if ((revents & events) != 0) {
                    return ready;
                }
                if (left == 0) {
                    return 0;
                }
            }
        });
    } catch (...) {
        result = -1;
    }
    if (result == -1) {
        revents = 0;
        buffered = false;
    }
    // The same readiness a one-handle select reports: a hang-up or an error counts as readable,
    // an error as writable, urgent data as exceptional.
    const bool readable = buffered || (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    const bool writable = (revents & (POLLOUT | POLLERR)) != 0;
    const bool exceptional = (revents & POLLPRI) != 0;
    if (Readable != nullptr) {
        *Readable = readable;
    }
    if (Writable != nullptr) {
        *Writable = writable;
    }
    if (Exceptional != nullptr) {
        *Exceptional = exceptional;
    }
    return (Readable != nullptr && readable) || (Writable != nullptr && writable) ||
           (Exceptional != nullptr && exceptional);
}

bool TBaseSocket::WaitForInput(int TimeOut) {
    bool readable = false;
    bool exceptional = false;
    if (!WaitReady(&readable, nullptr, &exceptional, TimeOut) || !readable || exceptional) {
        return false;
    }
    char byte = 0;
    return PeekData(&byte, 1) == 1;
}

int TBaseSocket::SendData(const void* Buf, int Size, int Flags) {
    int dataLen = Size;
    NotifySend(static_cast<const char*>(Buf), dataLen);
    return Perform([&](TLease& lease) -> int {
        if (lease.Fd() == -1) {
            return Fail(EBADF);
        }
        if (Size < 0) {
            return Fail(EINVAL);
        }
        // A handler may shorten the send but never reach past the caller's bytes.
        const auto count = static_cast<size_t>(std::clamp(dataLen, 0, Size));
        return static_cast<int>(
            Retry([&] { return FTransport->Send(lease.Fd(), Buf, count, Flags); }));
    });
}

int TBaseSocket::SendText(const std::string& Text) {
    const auto size = static_cast<int>(std::min<size_t>(Text.size(), INT_MAX));
    return SendData(Text.data(), size, 0);
}

void TBaseSocket::SendFromStream(TStream* Stream) {
    if (Stream == nullptr) {
        return;
    }
    char piece[512];
    for (;;) {
        const auto got = Stream->Read(piece, sizeof piece);
        if (got <= 0 || SendData(piece, static_cast<int>(got), 0) == -1) {
            return;
        }
    }
}

// ---- TSocketConnection ----

TSocketConnection::TSocketConnection(std::shared_ptr<TBaseSocket::THandleRecord> Record,
                                     std::unique_ptr<TSocketTransport> Transport)
    : FRecord(std::move(Record)), FTransport(std::move(Transport)) {}

TSocketConnection::~TSocketConnection() {
    if (!FRecord) {
        return;
    }
    FTransport.reset();
    const int error = errno;
    ::close(FRecord->WakeFd);
    ::close(FRecord->Fd);
    errno = error;
}

bool TSocketConnection::Usable() {
    if (!FRecord || FTransport->Buffered()) {
        return false;
    }
    pollfd fd{FRecord->Fd, POLLIN, 0};
    const int ready = Retry([&] { return ::poll(&fd, 1, 0); });
    if (ready == 0) {
        return true;
    }
    if (ready == -1 || (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return false;
    }
    return FTransport->Settle(FRecord->Fd) == TSocketTransport::stNothing &&
           !FTransport->Buffered();
}

// ---- TCustomSocket ----

TCustomSocket::TCustomSocket(TComponent* AOwner) : TBaseSocket(AOwner) {
    SetAddressFamily(2);
    SetProtocolNumber(0);
}

void TCustomSocket::SetRemoteHost(const TSocketHost& Value) {
    if (Value == FRemoteHost) {
        return;
    }
    if (!IsLoadingOrDesigning()) {
        Close();
    }
    FRemoteHost = Value;
}

void TCustomSocket::SetRemotePort(const TSocketPort& Value) {
    if (Value == FRemotePort) {
        return;
    }
    if (!IsLoadingOrDesigning()) {
        Close();
    }
    FRemotePort = Value;
}

sockaddr_in TCustomSocket::MakeAddress(const TSocketHost& Host, const TSocketPort& Port) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ResolvePort(Port));
    // An unresolved host gives the empty text, which inet_addr turns into no usable address;
    // the connect then fails and is reported.
    address.sin_addr.s_addr = ::inet_addr(ResolveHost(Host).c_str());
    return address;
}

TSocketHost TCustomSocket::ResolveHost(const TSocketHost& Host) const {
    if (Host.empty()) {
        return "0.0.0.0";
    }
    if (::inet_addr(Host.c_str()) != INADDR_NONE) {
        return Host;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(Host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return {};
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    ::freeaddrinfo(found);
    return text;
}

uint16_t TCustomSocket::ResolvePort(const TSocketPort& Port) const {
    if (Port.empty()) {
        return 0;
    }
    servent entry{};
    servent* service = nullptr;
    char buffer[1024];
    if (::getservbyname_r(Port.c_str(), nullptr, &entry, buffer, sizeof buffer, &service) == 0 &&
        service != nullptr) {
        return ntohs(static_cast<uint16_t>(service->s_port));
    }
    int32_t number = 0;
    const char* end = Port.data() + Port.size();
    const auto [stop, error] = std::from_chars(Port.data(), end, number);
    if (error != std::errc() || stop != end) {
        throw std::invalid_argument("port \"" + Port +
                                    "\" is neither a known service nor a decimal number");
    }
    return static_cast<uint16_t>(static_cast<uint32_t>(number) & 0xFFFFu);
}

// ---- TCustomWinSocket ----

TCustomWinSocket::TCustomWinSocket(TComponent* AOwner) : TCustomSocket(AOwner) {}

TCustomWinSocket::~TCustomWinSocket() {
    TCustomWinSocket::Close();
}

void TCustomWinSocket::Open() {
    TCustomSocket::Open();
    if (!Active() || Connected()) {
        return;
    }
    const sockaddr_in address = MakeAddress(RemoteHost(), RemotePort());
    if (FSecurity == ssTls) {
        // Each connection shakes hands afresh, and checks the certificate against the host the
        // caller named, not against the address it resolved to.
        SetTransport(std::make_unique<TTlsTransport>(
            RemoteHost(), FHandshakeTimeOut, FTlsSessions,
            FTlsSessions ? TTlsSessionCache::KeyOf(RemoteHost(), RemotePort()) : std::string()));
    }
    if (ConnectHandle(address, FConnected) == 0) {
        NotifyConnect();
    }
}

void TCustomWinSocket::SetSecurity(TSocketSecurity Value) {
    if (Value == FSecurity || Value > ssTls) {
        return;
    }
    if (!IsLoadingOrDesigning()) {
        Close();
    }
    FSecurity = Value;
    if (Value == ssPlain) {
        SetTransport(std::make_unique<TPlainTransport>());
    }
}

void TCustomWinSocket::Close() {
    const TCloseScope scope(*this);
    if (!scope.Granted()) {
        return;
    }
    // Connected is cleared before the shutdown, so an error handler that closes again does not
    // repeat the shutdown without end.
    if (FConnected.exchange(false, std::memory_order_acq_rel)) {
        ShutdownHandle();
        NotifyDisconnect();
    }
    TCustomSocket::Close();
}

std::unique_ptr<TSocketConnection> TCustomWinSocket::Detach() {
    return TakeConnection(FConnected);
}

bool TCustomWinSocket::Attach(std::unique_ptr<TSocketConnection>& Connection) {
    return PutConnection(Connection, FConnected);
}

void TCustomWinSocket::NotifyConnect() {
    if (FOnConnect) {
        FOnConnect(this);
    }
}

void TCustomWinSocket::NotifyDisconnect() {
    if (FOnDisconnect) {
        FOnDisconnect(this);
    }
}
