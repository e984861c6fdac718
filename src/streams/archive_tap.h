#pragma once
// The raw archive of a live stream: every byte received, unchanged and in
// order, so that the file replays later to the same result. Written on the
// stream's delivery thread, flushed after each piece so a crash loses nothing
// that was delivered.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "streams/status.h"

namespace streams {

class ArchiveTap {
public:
    ArchiveTap() = default;
    ~ArchiveTap();
    ArchiveTap(const ArchiveTap&) = delete;
    ArchiveTap& operator=(const ArchiveTap&) = delete;

    // Creates (or empties) the file.
    Status Open(const std::string& path);
    // False when the write failed; the tap is closed then and Failure() says why.
    bool Write(const void* bytes, std::size_t n);
    void Close();

    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }
    std::uint64_t Written() const { return written_; }
    const std::string& Failure() const { return failure_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::uint64_t written_ = 0;
    std::string failure_;
};

}  // namespace streams
