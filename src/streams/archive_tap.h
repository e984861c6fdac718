#pragma once
// The raw archive of a live stream: every byte received, unchanged and in
// order, so that the file replays later to the same result. Written on the
// stream's delivery thread, each piece straight to the file so a crash loses
// nothing that was delivered. A file of an earlier run is appended to.

#include <cstddef>
#include <cstdint>
#include <string>

#include "streams/status.h"

namespace streams {

class ArchiveTap {
public:
    ArchiveTap() = default;
    ~ArchiveTap();
    ArchiveTap(const ArchiveTap&) = delete;
    ArchiveTap& operator=(const ArchiveTap&) = delete;

    // Creates the file or opens it at its end.
    Status Open(const std::string& path);
    // False when the write failed; the tap is closed then and Failure() says why.
    bool Write(const void* bytes, std::size_t n);
    // False when the file could not be closed whole (Failure() says why).
    bool Close();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    std::uint64_t Written() const { return written_; }
    const std::string& Failure() const { return failure_; }

private:
    int fd_ = -1;
    std::string path_;
    std::uint64_t written_ = 0;
    std::string failure_;
};

}  // namespace streams
