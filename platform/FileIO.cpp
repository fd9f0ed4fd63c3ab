#include "platform/FileIO.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRepeated(const std::string& FileName, int Flags, mode_t Mode) {
    int fd = -1;
    do {
        fd = ::open(FileName.c_str(), Flags, Mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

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

// Writes all of Data and closes Fd; the errno of the first failure, or 0.
int WriteAndClose(int Fd, std::string_view Data) {
    const char* p = Data.data();
    size_t left = Data.size();
    while (left > 0) {
        const ssize_t n = ::write(Fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(Fd);
            return error;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Some file systems only report a failed write-back at close, so its result counts too.
    if (::close(Fd) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

// A name for the temporary file beside FileName that no other writer, in this process or
// another, picks at the same moment; the open with O_EXCL passes over one that a crashed
// writer left behind.
std::string TemporaryName(const std::string& FileName) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = FileName.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // A long name leaves room for the prefix and the suffix within the file system's limit.
    std::string name = FileName.substr(0, start) + "." + FileName.substr(start, 200) + ".";
    name += std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    return name;
}

} // namespace

bool WriteWholeFile(const std::string& FileName, std::string_view Data, std::string* Error) {
    struct stat existing {};
    const bool exists = ::lstat(FileName.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        return Fail(Error, "Cannot create file", FileName, EISDIR);
    }
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        // A device or a pipe is written into; replacing it with a file would be no write at all.
        const int fd = OpenRepeated(FileName, O_WRONLY | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            return Fail(Error, "Cannot create file", FileName, errno);
        }
        const int error = WriteAndClose(fd, Data);
        return error == 0 || Fail(Error, "Cannot write file", FileName, error);
    }

    // The bytes go to a file of their own beside the target and take its name only once they
    // are all written: a failure leaves the old file as it was, never cut short, and a
    // symbolic link in the target's place is replaced rather than written through.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryName(FileName);
        fd = OpenRepeated(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return Fail(Error, "Cannot create file", FileName, errno);
    }
    if (exists && S_ISREG(existing.st_mode)) {
        // A replaced file keeps the permissions its user gave it.
        [[maybe_unused]] const int kept = ::fchmod(fd, existing.st_mode & 07777);
    }
    int error = WriteAndClose(fd, Data);
    if (error == 0 && ::rename(temporary.c_str(), FileName.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return Fail(Error, "Cannot write file", FileName, error);
    }
    return true;
}
