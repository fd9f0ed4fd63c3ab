#include "net/TlsTransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace {

int Fail(int Error, std::string Text = {}, TSocketFailure Kind = TSocketFailure::sfPassing) {
    if (!Text.empty()) {
        SetSocketErrorText(std::move(Text), Kind);
    }
    errno = Error;
    return -1;
}

// The newest reason in the calling thread's TLS error queue, which is then emptied so that it
// cannot be taken for the reason of a later failure.
std::string TakeTlsReason() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : "unknown failure";
}

// ---- The wire: a BIO over the socket ----

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a connection the server
// has closed; this one sends with MSG_NOSIGNAL, reads with or without waiting as the transport
// asks, and keeps the errno of the last failed kernel call.
int WireWrite(BIO* Bio, const char* Buf, int Size) {
    auto* wire = static_cast<TTlsTransport::TWire*>(BIO_get_data(Bio));
    BIO_clear_retry_flags(Bio);
    const int flags = MSG_NOSIGNAL | (wire->DontWait ? MSG_DONTWAIT : 0);
    ssize_t sent = 0;
    do {
        sent = ::send(wire->Fd, Buf, static_cast<size_t>(Size), flags);
    } while (sent == -1 && errno == EINTR);
    if (sent == -1) {
        wire->LastErrno = errno;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            BIO_set_retry_write(Bio);
        }
        return -1;
    }
    return static_cast<int>(sent);
}

int WireRead(BIO* Bio, char* Buf, int Size) {
    auto* wire = static_cast<TTlsTransport::TWire*>(BIO_get_data(Bio));
    BIO_clear_retry_flags(Bio);
    const int flags = wire->DontWait ? MSG_DONTWAIT : 0;
    ssize_t received = 0;
    do {
        received = ::recv(wire->Fd, Buf, static_cast<size_t>(Size), flags);
    } while (received == -1 && errno == EINTR);
    if (received == -1) {
        wire->LastErrno = errno;
        // The socket's receive time-out ends a blocking read with EAGAIN as well: the TLS layer
        // then reports "try again", and a later read goes on where this one stopped.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            BIO_set_retry_read(Bio);
        }
        return -1;
    }
    return static_cast<int>(received);
}

long WireControl(BIO*, int Command, long, void*) {
    return Command == BIO_CTRL_FLUSH ? 1 : 0;
}

int WireCreate(BIO* Bio) {
    BIO_set_init(Bio, 1);
    return 1;
}

BIO_METHOD* WireMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarvo wire");
        if (made != nullptr) {
            BIO_meth_set_write(made, WireWrite);
            BIO_meth_set_read(made, WireRead);
            BIO_meth_set_ctrl(made, WireControl);
            BIO_meth_set_create(made, WireCreate);
        }
        return made;
    }();
    return method;
}

// ---- The process-wide context ----

// Where a connection's TLS state points back to its transport, for the session callback.
int TransportIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A server grants sessions after the handshake (TLS 1.3 sends its tickets with the first
// records that follow), so they are taken as they come rather than asked for once it ends.
int NewSession(SSL* Ssl, SSL_SESSION* Session) {
    auto* transport = static_cast<TTlsTransport*>(SSL_get_ex_data(Ssl, TransportIndex()));
    return transport != nullptr && transport->KeepSession(Session) ? 1 : 0;
}

SSL_CTX* Context() {
    static SSL_CTX* const context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        if (made == nullptr) {
            return made;
        }
        SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
        SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_default_verify_paths(made);
        // A server that closes the connection without the TLS farewell must read as a close,
        // as it does on a plain connection: the length check of the response is what tells a
        // cut body, on either kind of connection.
        SSL_CTX_set_options(made, SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_mode(made, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // The context keeps no sessions of its own: a connection without a cache of its run
        // offers none, and the one that has a cache keeps them per host name there.
        SSL_CTX_set_session_cache_mode(made,
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(made, NewSession);
        ERR_clear_error();
        return made;
    }();
    return context;
}

} // namespace

bool AddTrustedCertificateFile(const std::string& Path) {
    SSL_CTX* context = Context();
    const bool added =
        context != nullptr && SSL_CTX_load_verify_locations(context, Path.c_str(), nullptr) == 1;
    ERR_clear_error();
    return added;
}

TTlsTransport::TTlsTransport(std::string Host, int HandshakeTimeOut,
                             std::shared_ptr<TTlsSessionCache> Sessions, std::string SessionKey)
    : FHost(std::move(Host)), FHandshakeTimeOut(HandshakeTimeOut), FSessions(std::move(Sessions)),
      FSessionKey(std::move(SessionKey)) {}

TTlsTransport::~TTlsTransport() {
    Release();
}

void TTlsTransport::Release() {
    // No farewell is sent: the request has ended by then, the server closes its side in any
    // case, and a Close from another thread must not wait for a send.
    if (FSsl != nullptr) {
        // Freed without a farewell, the layer would take the session for a broken one and
        // never let it be resumed. A failure of the TLS layer itself has spoilt it already.
        if (FSessions) {
            SSL_set_shutdown(FSsl, SSL_get_shutdown(FSsl) | SSL_SENT_SHUTDOWN);
        }
        SSL_free(FSsl);
        FSsl = nullptr;
    }
    FDeferredErrno = 0;
    FDeferredText.clear();
}

int TTlsTransport::Start(int Fd, int WakeFd) {
    Release();
    FWire.Fd = Fd;
    SSL_CTX* context = Context();
    BIO_METHOD* method = WireMethod();
    if (context == nullptr || method == nullptr) {
        return Fail(ENOMEM, "TLS: cannot set up the TLS layer: " + TakeTlsReason());
    }
    if (FHost.empty()) {
        return Fail(EPROTO, "TLS: no host name to check the certificate against");
    }
    FSsl = SSL_new(context);
    BIO* bio = FSsl != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) {
        Release();
        return Fail(ENOMEM, "TLS: cannot set up the connection: " + TakeTlsReason());
    }
    BIO_set_data(bio, &FWire);
    SSL_set_bio(FSsl, bio, bio);

    // The host takes the same forms as the connect's address: whatever inet_aton reads as an
    // IPv4 address is checked against the certificate's IP addresses and sent as no name.
    in_addr address{};
    bool named = false;
    X509_VERIFY_PARAM* check = SSL_get0_param(FSsl);
    if (::inet_aton(FHost.c_str(), &address) != 0) {
        named = X509_VERIFY_PARAM_set1_ip(check, reinterpret_cast<const unsigned char*>(&address),
                                          sizeof address) == 1;
    } else {
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // The explicit length makes a name with a zero byte inside fail instead of being cut.
        named = X509_VERIFY_PARAM_set1_host(check, FHost.data(), FHost.size()) == 1 &&
                SSL_set_tlsext_host_name(FSsl, FHost.c_str()) == 1;
    }
    if (!named) {
        Release();
        return Fail(EPROTO, "TLS: \"" + FHost + "\" cannot be checked against a certificate",
                    TSocketFailure::sfFinal);
    }
    if (FSessions) {
        SSL_set_ex_data(FSsl, TransportIndex(), this);
        if (SSL_SESSION* session = FSessions->Find(FSessionKey); session != nullptr) {
            SSL_set_session(FSsl, session);
            SSL_SESSION_free(session);
        }
    }
    const int result = Handshake(WakeFd);
    if (result == -1) {
        const int error = errno;
        Release();
        errno = error;
    }
    return result;
}

int TTlsTransport::Handshake(int WakeFd) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(FHandshakeTimeOut, 0));
    for (;;) {
        int error = SSL_ERROR_NONE;
        if (Call(TBlocking::bkDontWait, error, [&] { return SSL_connect(FSsl); }) == 1) {
            return 0;
        }
        short events = 0;
        if (error == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        }
        pollfd fds[2] = {{FWire.Fd, events, 0}, {WakeFd, POLLIN, 0}};
        if (events == 0) {
            // A Close from another thread shuts the socket down, which the handshake may see
            // first as the server's close; the wake-up tells it was a Close.
            if (::poll(&fds[1], 1, 0) == 1) {
                return Fail(ECANCELED);
            }
            const long verified = SSL_get_verify_result(FSsl);
            if (verified != X509_V_OK) {
                ERR_clear_error();
                return Fail(EPROTO,
                            std::string("TLS: certificate verify failed: ") +
                                X509_verify_cert_error_string(verified),
                            TSocketFailure::sfFinal);
            }
            if (error == SSL_ERROR_SSL) {
                return Fail(EPROTO, "TLS: handshake failed: " + TakeTlsReason());
            }
            ERR_clear_error();
            if (FWire.LastErrno != 0) {
                return Fail(FWire.LastErrno, std::string("TLS: handshake failed: ") +
                                                 std::strerror(FWire.LastErrno));
            }
            return Fail(EPROTO, "TLS: the server closed the connection during the handshake");
        }
        int left = -1;
        if (FHandshakeTimeOut >= 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            left = static_cast<int>(std::max<int64_t>(rest.count(), 0));
        }
        int ready = 0;
        do {
            ready = ::poll(fds, 2, left);
        } while (ready == -1 && errno == EINTR);
        if (ready == -1) {
            return -1;
        }
        if (fds[1].revents != 0) {
            return Fail(ECANCELED);
        }
        if (ready == 0) {
            return Fail(ETIMEDOUT, "TLS: the server did not complete the handshake within " +
                                       std::to_string(FHandshakeTimeOut) + " ms");
        }
    }
}

template <typename TCall>
int TTlsTransport::Call(TBlocking Blocking, int& Error, TCall&& Operation) {
    ERR_clear_error();
    FWire.DontWait = Blocking == TBlocking::bkDontWait;
    FWire.LastErrno = 0;
    const int result = Operation();
    FWire.DontWait = false;
    Error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(FSsl, result);
    return result;
}

ssize_t TTlsTransport::Failed(int Error, ssize_t ClosedResult) {
    switch (Error) {
    case SSL_ERROR_ZERO_RETURN:
        ERR_clear_error();
        if (ClosedResult == -1) {
            return Fail(EPIPE);
        }
        return ClosedResult;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        ERR_clear_error();
        return Fail(FWire.LastErrno != 0 ? FWire.LastErrno : EAGAIN);
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        if (FWire.LastErrno != 0) {
            return Fail(FWire.LastErrno);
        }
        if (ClosedResult == -1) {
            return Fail(EPIPE);
        }
        return ClosedResult;
    default:
        return Fail(EPROTO, "TLS: " + TakeTlsReason());
    }
}

ssize_t TTlsTransport::Send(int Fd, const void* Buf, size_t Size, int Flags) {
    if (FSsl == nullptr) {
        return Fail(ENOTCONN);
    }
    // The wire always uses the descriptor the socket holds for this very call.
    FWire.Fd = Fd;
    if (Size == 0) {
        // Nothing to encrypt; the kernel answers as it would on the plain socket.
        return ::send(Fd, Buf, 0, Flags | MSG_NOSIGNAL);
    }
    const int count = static_cast<int>(std::min<size_t>(Size, INT_MAX));
    int error = SSL_ERROR_NONE;
    const int sent = Call((Flags & MSG_DONTWAIT) != 0 ? TBlocking::bkDontWait : TBlocking::bkWait,
                          error, [&] { return SSL_write(FSsl, Buf, count); });
    if (sent > 0) {
        return sent;
    }
    // Writing to a server that has said farewell fails as writing to a closed socket does.
    return Failed(error, -1);
}

ssize_t TTlsTransport::Receive(int Fd, void* Buf, size_t Size, int Flags) {
    if (FDeferredErrno != 0) {
        const int error = std::exchange(FDeferredErrno, 0);
        return Fail(error, std::exchange(FDeferredText, {}));
    }
    if (FSsl == nullptr) {
        return Fail(ENOTCONN);
    }
    if (Size == 0) {
        return 0;
    }
    FWire.Fd = Fd;
    const int count = static_cast<int>(std::min<size_t>(Size, INT_MAX));
    int error = SSL_ERROR_NONE;
    const int received =
        Call((Flags & MSG_DONTWAIT) != 0 ? TBlocking::bkDontWait : TBlocking::bkWait, error, [&] {
            return (Flags & MSG_PEEK) != 0 ? SSL_peek(FSsl, Buf, count)
                                           : SSL_read(FSsl, Buf, count);
        });
    if (received > 0) {
        return received;
    }
    return Failed(error, 0);
}

bool TTlsTransport::Resumed() const {
    return FSsl != nullptr && SSL_session_reused(FSsl) == 1;
}

bool TTlsTransport::KeepSession(ssl_session_st* Session) {
    if (!FSessions) {
        return false;
    }
    FSessions->Store(FSessionKey, Session);
    return true;
}

bool TTlsTransport::Buffered() const {
    return FDeferredErrno != 0 || (FSsl != nullptr && SSL_pending(FSsl) > 0);
}

TSocketTransport::TSettled TTlsTransport::Settle(int Fd) {
    if (FSsl == nullptr || FDeferredErrno != 0) {
        return stInput;
    }
    FWire.Fd = Fd;
    char byte = 0;
    int error = SSL_ERROR_NONE;
    if (Call(TBlocking::bkDontWait, error, [&] { return SSL_peek(FSsl, &byte, 1); }) > 0) {
        return stInput;
    }
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Session tickets, a key update, or a record that has not fully arrived.
        ERR_clear_error();
        return stNothing;
    }
    // The server's close reads as 0 again on the next receive; a failure would not show again
    // in the same way, so it is kept for the next receive to report.
    const std::string before = SocketErrorText();
    if (Failed(error, 0) == -1) {
        FDeferredErrno = errno;
        FDeferredText = SocketErrorText();
        SetSocketErrorText(before);
    }
    return stInput;
}
