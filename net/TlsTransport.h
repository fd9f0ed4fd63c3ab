#pragma once

#include "net/SocketTransport.h"
#include "net/TlsSessionCache.h"

#include <memory>
#include <string>

struct ssl_st;

// Adds the certificates of a PEM file to those that every later handshake of the process
// trusts; false when the file cannot be read. The program never calls it: it trusts the
// system's certificate store alone, and there is no way to loosen the checks from the window.
bool AddTrustedCertificateFile(const std::string& Path);

// TLS over the connected socket. Start shakes hands, sending the host name for a name and none
// for an IPv4 address, and accepts the server only when its certificate chain leads to a trusted
// authority and the certificate is issued for Host (its DNS names, or its IP addresses for an
// address). Failures of the layer itself fail with EPROTO and a reason in SocketErrorText; a
// handshake that takes longer than HandshakeTimeOut milliseconds (negative: no limit) fails
// with ETIMEDOUT, one that Close interrupts with ECANCELED; failures of the connection keep
// their errno as on a plain socket.
//
// Receives, peeks and sends behave as the kernel's do on the plain socket: a peek or receive
// gives at most what one record still holds, 0 once the server has closed (with or without
// telling the TLS layer first), and fails with EAGAIN when the socket's receive time-out passes;
// MSG_PEEK and MSG_DONTWAIT are honoured, other flags are not. A send gives all its bytes or
// fails; a send of nothing is handed to the kernel as it is.
//
// Given a session cache, the handshake offers the session stored under SessionKey, and every
// session the server grants on the connection is stored under it.
class TTlsTransport final : public TSocketTransport {
public:
    TTlsTransport(std::string Host, int HandshakeTimeOut,
                  std::shared_ptr<TTlsSessionCache> Sessions = nullptr,
                  std::string SessionKey = {});
    ~TTlsTransport() override;
    TTlsTransport(const TTlsTransport&) = delete;
    TTlsTransport& operator=(const TTlsTransport&) = delete;

    int Start(int Fd, int WakeFd) override;
    ssize_t Send(int Fd, const void* Buf, size_t Size, int Flags) override;
    ssize_t Receive(int Fd, void* Buf, size_t Size, int Flags) override;
    bool Buffered() const override;
    TSettled Settle(int Fd) override;
    bool Resumed() const override;

    // Takes a session the server granted into the cache, with the reference the TLS layer hands
    // over; false (the reference stays the layer's) without a cache.
    bool KeepSession(ssl_session_st* Session);

    // What the encrypted bytes travel over: the socket, and how the last kernel call went.
    struct TWire {
        int Fd{-1};
        bool DontWait{false};
        int LastErrno{0};
    };

private:
    enum class TBlocking { bkWait, bkDontWait };

    int Handshake(int WakeFd);
    // Runs one read, peek or write of the TLS layer over the wire in the given mode; the
    // layer's result, and its error code in Error.
    template <typename TCall> int Call(TBlocking Blocking, int& Error, TCall&& Operation);
    // Turns a failed read, peek or write into the socket's result: 0 for the server's close,
    // otherwise -1 with errno (and the reason) set.
    ssize_t Failed(int Error, ssize_t ClosedResult);
    void Release();

    std::string FHost;
    int FHandshakeTimeOut;
    std::shared_ptr<TTlsSessionCache> FSessions;
    std::string FSessionKey;
    ssl_st* FSsl{nullptr};
    TWire FWire;
    // A failure that a wait came upon first; the next receive reports it.
    int FDeferredErrno{0};
    std::string FDeferredText;
};
