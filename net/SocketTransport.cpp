#include "net/SocketTransport.h"

#include <sys/socket.h>
#include <utility>

namespace {

thread_local std::string ErrorText;
thread_local TSocketFailure ErrorKind = TSocketFailure::sfPassing;

} // namespace

const std::string& SocketErrorText() {
    return ErrorText;
}

void SetSocketErrorText(std::string Text, TSocketFailure Kind) {
    ErrorText = std::move(Text);
    ErrorKind = Kind;
}

bool SocketErrorIsFinal() {
    return ErrorKind == TSocketFailure::sfFinal && !ErrorText.empty();
}

ssize_t TPlainTransport::Send(int Fd, const void* Buf, size_t Size, int Flags) {
    // A peer that has gone away must show as EPIPE, not as a signal that ends the program.
    return ::send(Fd, Buf, Size, Flags | MSG_NOSIGNAL);
}

ssize_t TPlainTransport::Receive(int Fd, void* Buf, size_t Size, int Flags) {
    return ::recv(Fd, Buf, Size, Flags);
}
