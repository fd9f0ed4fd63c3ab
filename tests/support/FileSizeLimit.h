#pragma once

#include <csignal>
#include <sys/resource.h>

// Lowers the file size limit for one scope, as any user can. Past it a write fails with
// EFBIG, as on a full disk; the limit's signal, which would end the program, is ignored
// meanwhile, since the failed write is what a test looks at.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes) {
        FSet = ::getrlimit(RLIMIT_FSIZE, &FSaved) == 0;
        if (!FSet) {
            return;
        }
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit Limit = FSaved;
        Limit.rlim_cur = Bytes;
        FSet = ::setrlimit(RLIMIT_FSIZE, &Limit) == 0;
    }
    ~TFileSizeLimit() { Lift(); }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

    // Whether the limit took hold; a test that relies on it asserts this first.
    bool Set() const { return FSet; }

    // Puts the old limit and signal handler back before the scope ends.
    void Lift() {
        if (FOldHandler != SIG_ERR) {
            ::setrlimit(RLIMIT_FSIZE, &FSaved);
            std::signal(SIGXFSZ, FOldHandler);
            FOldHandler = SIG_ERR;
        }
    }

private:
    rlimit FSaved{};
    void (*FOldHandler)(int){SIG_ERR};
    bool FSet{false};
};
