#pragma once

#include "net/SocketTransport.h"
#include "net/TlsSessionCache.h"
#include "platform/Component.h"
#include "platform/Stream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>

// A small blocking TCP/IPv4 client over the POSIX socket interface. Failed socket calls are
// reported through OnError with the call's errno and the operation returns its failure value;
// nothing here throws except a port text that is neither a service nor a number
// (std::invalid_argument out of Open) and an event handler's own exception. A failure that the
// error number alone does not explain (a TLS handshake) also leaves its reason in
// SocketErrorText() while OnError runs.
//
// Threads: Open, the data operations and the waits belong to one thread. Close may come from any
// other thread at any moment and ends a call blocked on this socket at once: a connect fails with
// ECANCELED, a wait fails with ECANCELED or sees the connection shut down, a receive ends as
// after a shutdown. The descriptor is released only once no call is inside it, so no thread ever
// uses a descriptor number that was released and handed out again. While one thread closes, a
// Close on another returns at once and leaves the handle to it, so each event fires once and in
// order; the events of a Close fire on the thread that calls it. A TLS handshake in Open ends
// like a blocked connect. SocketHandle() is a plain number: a thread that uses it directly must
// not race with a Close (SetReceiveTimeout is the guarded way to set the one option the
// program needs). The component must outlive every call on it.

// Raised only when the process-wide socket layer cannot be started or cleaned up.
class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The process-wide start-up and clean-up of the socket layer: the program makes one before its
// first socket and destroys it after its last. The POSIX socket layer needs neither step, so on
// this platform both are empty and cannot fail.
class TSocketLayer {
public:
    TSocketLayer() = default;
    ~TSocketLayer() = default;
    TSocketLayer(const TSocketLayer&) = delete;
    TSocketLayer& operator=(const TSocketLayer&) = delete;
};

enum TServerSocketBlockMode : uint8_t { bmBlocking = 0, bmNonBlocking = 1, bmThreadBlocking = 2 };
// A client socket takes only bmBlocking and bmNonBlocking.
using TSocketBlockMode = TServerSocketBlockMode;

// How the bounded form of ReceiveUntil ended: at the delimiter; without one (the peer closed,
// a receive failed or timed out); or with the text past its bound.
enum TUntilEnd : uint8_t { ueFound = 0, ueUnended = 1, ueOverLimit = 2 };

class TSocketConnection;

using TSocketHost = std::string;
using TSocketPort = std::string;

using TSocketNotifyEvent = std::function<void(TObject* Sender)>;
using TSocketDataEvent = std::function<void(TObject* Sender, const char* Buf, int& DataLen)>;
using TSocketErrorEvent = std::function<void(TObject* Sender, int& SocketError)>;

// Platform numbers that the family and type selectors index.
inline constexpr int SocketFamilies[24] = {0,  1,  2,  3,  4,  5,  6,  6,  7,  7,  8,  9,
                                           10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22};
inline constexpr int SocketTypes[5] = {1, 2, 3, 4, 5};

class TBaseSocket : public TComponent {
public:
    explicit TBaseSocket(TComponent* AOwner = nullptr);
    ~TBaseSocket() override;

    void Loaded() override;

    virtual void Open();
    virtual void Close();
    // Reports a result of -1 through OnError; returns the result unchanged.
    virtual int CheckResult(int ResultCode);

    bool Active() const { return FActive.load(std::memory_order_acquire); }
    void SetActive(bool Value);
    TSocketBlockMode BlockMode() const { return FBlockMode; }
    void SetBlockMode(TSocketBlockMode Value);
    // The open descriptor, -1 when none.
    int SocketHandle() const { return FSocketHandle.load(std::memory_order_acquire); }
    // Replaces the byte layer under the data operations. Set it while the socket is closed: the
    // layer's state belongs to one connection.
    void SetTransport(std::unique_ptr<TSocketTransport> Transport);
    // Sets the receive time-out of the open handle in milliseconds (0: none); 0 on success, -1
    // after OnError. Unlike a setsockopt on SocketHandle(), it cannot meet a handle that a Close
    // from another thread has released.
    int SetReceiveTimeout(int Ms);
    // Whether the connection took up the TLS session of an earlier one.
    bool SessionResumed() const { return FTransport->Resumed(); }

    // Data transfer and waits. Buffer sizes are signed as the callers pass them; a negative size
    // fails with EINVAL.
    int PeekData(void* Buf, int Size);
    int ReceiveData(void* Buf, int Size, int Flags);
    std::string ReceiveUntil(const std::string& Delimiter);
    // ReceiveUntil without its two blind spots and with a bound: a zero byte is a byte like any
    // other, a delimiter split between two peeks still ends the text, and once the text has
    // grown past Limit bytes without a delimiter the scan stops with what it took. Text holds
    // the received text before the delimiter.
    TUntilEnd ReceiveUntil(const std::string& Delimiter, size_t Limit, std::string& Text);
    // TimeOut in milliseconds; negative waits without limit, 0 looks once.
    bool WaitReady(bool* Readable, bool* Writable, bool* Exceptional, int TimeOut);
    bool WaitForInput(int TimeOut);
    int SendData(const void* Buf, int Size, int Flags);
    int SendText(const std::string& Text);
    void SendFromStream(TStream* Stream);

    const TSocketNotifyEvent& OnCreateHandle() const { return FOnCreateHandle; }
    void SetOnCreateHandle(TSocketNotifyEvent Handler) { FOnCreateHandle = std::move(Handler); }
    const TSocketNotifyEvent& OnDestroyHandle() const { return FOnDestroyHandle; }
    void SetOnDestroyHandle(TSocketNotifyEvent Handler) { FOnDestroyHandle = std::move(Handler); }
    const TSocketErrorEvent& OnError() const { return FOnError; }
    void SetOnError(TSocketErrorEvent Handler) { FOnError = std::move(Handler); }
    const TSocketDataEvent& OnReceive() const { return FOnReceive; }
    void SetOnReceive(TSocketDataEvent Handler) { FOnReceive = std::move(Handler); }
    const TSocketDataEvent& OnSend() const { return FOnSend; }
    void SetOnSend(TSocketDataEvent Handler) { FOnSend = std::move(Handler); }

protected:
    friend class TSocketConnection;
    struct THandleRecord;

    virtual void NotifyReceive(const char* Buf, int& DataLen);
    virtual void NotifySend(const char* Buf, int& DataLen);
    virtual void NotifyCreateHandle();
    virtual void NotifyDestroyHandle();
    virtual void NotifyError();

    void SetAddressFamily(uint8_t Selector);
    void SetSocketType(uint8_t Selector);
    void SetProtocolNumber(uint16_t Protocol) { FProtocolNumber = Protocol; }

    // Grants the close of the current handle to one thread at a time. A second thread's Close
    // finds it not granted and leaves the handle to the first, so each event fires once and in
    // order; a nested Close on the granted thread (from an event handler) is granted again. While
    // the grant stands no connect can mark the handle connected. It ends with the outermost scope.
    class TCloseScope {
    public:
        explicit TCloseScope(TBaseSocket& Socket);
        ~TCloseScope();
        TCloseScope(const TCloseScope&) = delete;
        TCloseScope& operator=(const TCloseScope&) = delete;

        bool Granted() const { return FGranted; }

    private:
        TBaseSocket& FSocket;
        std::shared_ptr<THandleRecord> FRecord;
        bool FGranted{false};
        bool FOutermost{false};
    };

    // Connects the open handle; in blocking mode the wait for the connection can be cut short by
    // Close. On success Connected is set while no Close can intervene. Returns the result after
    // CheckResult.
    int ConnectHandle(const sockaddr_in& Address, std::atomic<bool>& Connected);
    // Shuts the current handle down in both directions; the result after CheckResult.
    int ShutdownHandle();
    // Takes the open handle and its byte layer out, with Connected cleared, and leaves the socket
    // closed without closing either. Null when no handle is open, a call is inside it or another
    // thread is closing it: that Close then ends the connection as usual.
    std::unique_ptr<TSocketConnection> TakeConnection(std::atomic<bool>& Connected);
    // Makes Connection the socket's open handle, with Connected set; false, with Connection left
    // to the caller, when a handle is open already.
    bool PutConnection(std::unique_ptr<TSocketConnection>& Connection,
                       std::atomic<bool>& Connected);

private:
    class TLease;

    template <typename TCall> int Perform(TCall&& Call);
    // The one delimiter scan of both forms of ReceiveUntil; Exact selects the bounded form.
    TUntilEnd ScanUntil(const std::string& Delimiter, bool Exact, size_t Limit, std::string& Text);

    std::atomic<bool> FActive{false};
    TSocketBlockMode FBlockMode{bmBlocking};
    uint8_t FAddressFamily{0};
    uint16_t FProtocolNumber{0};
    std::atomic<int> FSocketHandle{-1};
    uint8_t FSocketType{0};
    TSocketNotifyEvent FOnCreateHandle;
    TSocketNotifyEvent FOnDestroyHandle;
    TSocketErrorEvent FOnError;
    TSocketDataEvent FOnReceive;
    TSocketDataEvent FOnSend;

    std::unique_ptr<TSocketTransport> FTransport{std::make_unique<TPlainTransport>()};
    // Guards FHandle and the bookkeeping inside it; FActive and FSocketHandle change under it.
    mutable std::mutex FLock;
    std::shared_ptr<THandleRecord> FHandle;
};

// A connection taken out of its socket after one exchange, so that a socket for the same host,
// port and security can carry the next one over it. It owns the descriptors and the byte layer
// above them (a TLS session goes with it); destroying it closes them without a word to the peer.
// One thread at a time uses it.
class TSocketConnection {
public:
    ~TSocketConnection();
    TSocketConnection(const TSocketConnection&) = delete;
    TSocketConnection& operator=(const TSocketConnection&) = delete;

    // Whether a new request may go out over it: the peer has sent nothing since, neither bytes
    // nor its close. Looks without waiting; the layer's own traffic (a session ticket) is no
    // input.
    bool Usable();

private:
    friend class TBaseSocket;
    TSocketConnection(std::shared_ptr<TBaseSocket::THandleRecord> Record,
                      std::unique_ptr<TSocketTransport> Transport);

    std::shared_ptr<TBaseSocket::THandleRecord> FRecord;
    std::unique_ptr<TSocketTransport> FTransport;
};

class TCustomSocket : public TBaseSocket {
public:
    explicit TCustomSocket(TComponent* AOwner = nullptr);

    const TSocketHost& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const TSocketHost& Value);
    const TSocketPort& RemotePort() const { return FRemotePort; }
    void SetRemotePort(const TSocketPort& Value);

    sockaddr_in MakeAddress(const TSocketHost& Host, const TSocketPort& Port) const;
    // The dotted IPv4 address of Host: "0.0.0.0" for the empty text, an address text unchanged,
    // a name's first IPv4 address, or the empty text when the name cannot be resolved.
    TSocketHost ResolveHost(const TSocketHost& Host) const;
    // The low 16 bits of a service's port or of a decimal number; 0 for the empty text. Throws
    // std::invalid_argument for a text that is neither.
    uint16_t ResolvePort(const TSocketPort& Port) const;

private:
    TSocketHost FRemoteHost;
    TSocketPort FRemotePort;
};

// What runs over the TCP connection.
enum TSocketSecurity : uint8_t {
    ssPlain = 0,
    // TLS with the server's certificate checked against RemoteHost (see TTlsTransport).
    ssTls = 1,
};

class TCustomWinSocket : public TCustomSocket {
public:
    explicit TCustomWinSocket(TComponent* AOwner = nullptr);
    ~TCustomWinSocket() override;

    void Open() override;
    void Close() override;

    bool Connected() const { return FConnected.load(std::memory_order_acquire); }
    // A changed security closes the socket, as a changed host does; it applies from the next
    // Open, whose connect then includes the handshake.
    TSocketSecurity Security() const { return FSecurity; }
    void SetSecurity(TSocketSecurity Value);
    // The longest a TLS handshake may take, in milliseconds; negative: no limit.
    int HandshakeTimeOut() const { return FHandshakeTimeOut; }
    void SetHandshakeTimeOut(int Value) { FHandshakeTimeOut = Value; }
    // Where TLS connections from the next Open on offer and keep their sessions; null (the
    // default): every handshake is a full one.
    void SetTlsSessions(std::shared_ptr<TTlsSessionCache> Sessions) {
        FTlsSessions = std::move(Sessions);
    }

    // Takes the standing connection out for a later exchange, leaving the socket closed without
    // events and without a word to the peer; null when none stands or a Close from another
    // thread is under way. Only on the thread that performs the socket's operations.
    std::unique_ptr<TSocketConnection> Detach();
    // Takes a detached connection up as if Open had just connected it, without OnConnect; false,
    // with Connection left to the caller, when the socket is open. Set the host, port and
    // security first: changing them afterwards closes the connection.
    bool Attach(std::unique_ptr<TSocketConnection>& Connection);

    const TSocketNotifyEvent& OnConnect() const { return FOnConnect; }
    void SetOnConnect(TSocketNotifyEvent Handler) { FOnConnect = std::move(Handler); }
    const TSocketNotifyEvent& OnDisconnect() const { return FOnDisconnect; }
    void SetOnDisconnect(TSocketNotifyEvent Handler) { FOnDisconnect = std::move(Handler); }

protected:
    virtual void NotifyConnect();
    virtual void NotifyDisconnect();

private:
    std::atomic<bool> FConnected{false};
    TSocketSecurity FSecurity{ssPlain};
    int FHandshakeTimeOut{30000};
    std::shared_ptr<TTlsSessionCache> FTlsSessions;
    TSocketNotifyEvent FOnConnect;
    TSocketNotifyEvent FOnDisconnect;
};

// The socket client the program uses; every property and event above is public already.
class TSocketClient : public TCustomWinSocket {
public:
    using TCustomWinSocket::TCustomWinSocket;
};
