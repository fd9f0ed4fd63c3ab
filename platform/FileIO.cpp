#include "platform/FileIO.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string FileErrorText(std::string_view What, const std::string& FileName, int Errno) {
    std::string text(What);
    text += " \"";
    text += FileName;
    text += "\". ";
    text += std::strerror(Errno);
    return text;
}

namespace {

bool Fail(std::string* Error, std::string_view What, const std::string& FileName, int Errno) {
    if (Error != nullptr) {
        *Error = FileErrorText(What, FileName, Errno);
    }
    return false;
}

} // namespace

bool WriteWholeFile(const std::string& FileName, std::string_view Data, std::string* Error) {
    // A file this call makes and cannot fill is removed again, so that a full disk leaves no
    // cut-off file behind that looks like a written one.
    bool created = true;
    int fd = -1;
    do {
        fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        do {
            fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        return Fail(Error, "Cannot create file", FileName, errno);
    }
    auto failWrite = [&](int Errno) {
        if (created) {
            ::unlink(FileName.c_str());
        }
        return Fail(Error, "Cannot write file", FileName, Errno);
    };
    const char* p = Data.data();
    size_t left = Data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            return failWrite(err);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Some file systems only report a failed write-back at close, so its result counts too.
    if (::close(fd) != 0 && errno != EINTR) {
        return failWrite(errno);
    }
    return true;
}
