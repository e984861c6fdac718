/*
 * Appends raw bytes to one file through a bare descriptor, with no buffer of its own. A negative
 * fd_ means closed. Open first closes the file in use, and a failed Write closes it too, so later
 * writes are refused until the next Open.
 */
#include "streams/archive_tap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace streams {

ArchiveTap::~ArchiveTap() { Close(); }

Status ArchiveTap::Open(const std::string& path) {
    Close();
    path_ = path;
    written_ = 0;
    failure_.clear();
    // Appended: a restart adds to the archive of the runs before. A link at
    // the name is not followed.
    do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        // Copied at once, because building the strings below may change errno.
        const int err = errno;
        const std::string why = err == ELOOP ? "it is a symbolic link" : std::strerror(err);
        return Status::Fail(Error::kRecordFile, "cannot create record file " + path + ": " + why +
                                                    "; check the folder and its permissions");
    }
    return Status::Ok();
}

bool ArchiveTap::Write(const void* bytes, std::size_t n) {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(fd_, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so a full disk is assumed.
            const int err = w < 0 ? errno : ENOSPC;
            failure_ = "writing record file " + path_ + " failed: " + std::strerror(err) +
                       "; recording stopped (is the disk full?)";
            // If 1000 of 4096 bytes landed before the error, those 1000 still count.
            written_ += done;
            Close();
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    written_ += n;
    return true;
}

bool ArchiveTap::Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    // A close that fails may be the first news of a write that did not land.
    if ((::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) || (::close(fd) != 0 && errno != EINTR)) {
        const int err = errno;
        // When Write has failed and calls Close, its own message is the one kept.
        if (failure_.empty())
            failure_ =
                "closing record file " + path_ + " failed: " + std::strerror(err) + "; its last bytes may be missing";
        return false;
    }
    return true;
}

}  // namespace streams
