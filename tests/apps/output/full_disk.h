#pragma once
// A full disk for the files this process writes: the file size limit
// (RLIMIT_FSIZE) makes a write past it stop short and the next one fail
// with EFBIG, on any file system and without privileges. SIGXFSZ is
// ignored meanwhile, so the write fails instead of ending the process.
#include <sys/resource.h>

#include <csignal>

namespace outputrig {

class FullDisk {
public:
    explicit FullDisk(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
        rlimit r = old_;
        r.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};

}  // namespace outputrig
