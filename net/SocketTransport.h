#pragma once

#include <cstddef>
#include <sys/types.h>

// The byte layer under a socket's sends, receives, peeks and waits. The plain layer hands the
// bytes to the kernel as they are; an encrypting layer would shake hands in Start, keep the
// bytes it has already decoded, answer peeks from them and report them through Buffered so that
// a wait for input does not sleep on a kernel that has nothing more to give.
//
// A layer is used only by the thread that performs the socket's operations; a Close from another
// thread never calls into it. Every function returns -1 with errno set on failure.
class TSocketTransport {
public:
    virtual ~TSocketTransport() = default;

    // Runs once the TCP connection stands, before the socket counts as connected; 0 on success.
    virtual int Start(int Fd) {
        static_cast<void>(Fd);
        return 0;
    }
    // Sends at most Size bytes; the layer must never raise SIGPIPE.
    virtual ssize_t Send(int Fd, const void* Buf, size_t Size, int Flags) = 0;
    // Receives at most Size bytes; with MSG_PEEK in Flags the bytes stay for the next receive.
    virtual ssize_t Receive(int Fd, void* Buf, size_t Size, int Flags) = 0;
    // True while the layer holds received bytes that the kernel no longer has.
    virtual bool Buffered() const { return false; }
};

// Plain TCP: the bytes go to and come from the kernel unchanged.
class TPlainTransport final : public TSocketTransport {
public:
    ssize_t Send(int Fd, const void* Buf, size_t Size, int Flags) override;
    ssize_t Receive(int Fd, void* Buf, size_t Size, int Flags) override;
};
