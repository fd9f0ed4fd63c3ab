#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// The readable reason for the socket failure that the calling thread is reporting, when the
// error number alone does not say it (a certificate that failed its check, say); empty otherwise.
// Like errno it belongs to the thread: a layer sets it as it fails, the socket clears it before
// each call into a layer and once its error event has been raised.
const std::string& SocketErrorText();
// A failure that asking again cannot mend (a certificate that failed its check will fail it a
// second later too) is set as final; setting a text again, or clearing it, makes it passing.
enum class TSocketFailure { sfPassing, sfFinal };
void SetSocketErrorText(std::string Text, TSocketFailure Kind = TSocketFailure::sfPassing);
// Whether the failure whose text is set is final.
bool SocketErrorIsFinal();

// The byte layer under a socket's sends, receives, peeks and waits. The plain layer hands the
// bytes to the kernel as they are; an encrypting layer shakes hands in Start, keeps the bytes it
// has already decoded, answers peeks from them and reports them through Buffered so that a wait
// for input does not sleep on a kernel that has nothing more to give.
//
// A layer is used only by the thread that performs the socket's operations; a Close from another
// thread never calls into it. Every function returns -1 with errno set on failure; a layer that
// can say more than the error number tells puts its reason in SetSocketErrorText.
class TSocketTransport {
public:
    // What the bytes that made the kernel report input turned out to be.
    enum TSettled {
        // Bytes for the caller, or an end or a failure that the next receive reports.
        stInput,
        // Only the layer's own traffic: the wait for input goes on.
        stNothing,
    };

    virtual ~TSocketTransport() = default;

    // Runs once the TCP connection stands, before the socket counts as connected; 0 on success.
    // A Close from another thread signals WakeFd (readable) and shuts Fd down, which must end a
    // Start that is waiting for the peer.
    virtual int Start(int Fd, int WakeFd) {
        static_cast<void>(Fd);
        static_cast<void>(WakeFd);
        return 0;
    }
    // Sends at most Size bytes; the layer must never raise SIGPIPE.
    virtual ssize_t Send(int Fd, const void* Buf, size_t Size, int Flags) = 0;
    // Receives at most Size bytes; with MSG_PEEK in Flags the bytes stay for the next receive.
    virtual ssize_t Receive(int Fd, void* Buf, size_t Size, int Flags) = 0;
    // True while the layer holds received bytes that the kernel no longer has.
    virtual bool Buffered() const { return false; }
    // Called when the kernel reports input on Fd: takes in, without blocking, what has arrived
    // and tells whether the caller has something to read now.
    virtual TSettled Settle(int Fd) {
        static_cast<void>(Fd);
        return stInput;
    }
    // Whether the layer took up a session of an earlier connection instead of starting afresh.
    virtual bool Resumed() const { return false; }
};

// Plain TCP: the bytes go to and come from the kernel unchanged.
class TPlainTransport final : public TSocketTransport {
public:
    ssize_t Send(int Fd, const void* Buf, size_t Size, int Flags) override;
    ssize_t Receive(int Fd, void* Buf, size_t Size, int Flags) override;
};
