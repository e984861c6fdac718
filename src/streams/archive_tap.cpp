#include "streams/archive_tap.h"

#include <cerrno>
#include <cstring>

namespace streams {

ArchiveTap::~ArchiveTap() { Close(); }

Status ArchiveTap::Open(const std::string& path) {
    Close();
    path_ = path;
    written_ = 0;
    failure_.clear();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        const int err = errno;
        return Status::Fail(Error::kRecordFile, "cannot create record file " + path + ": " +
                                                    std::strerror(err) +
                                                    "; check the folder and its permissions");
    }
    return Status::Ok();
}

bool ArchiveTap::Write(const void* bytes, std::size_t n) {
    if (!file_) return false;
    if (n == 0) return true;
    if (std::fwrite(bytes, 1, n, file_) != n || std::fflush(file_) != 0) {
        const int err = errno;
        failure_ = "writing record file " + path_ + " failed: " + std::strerror(err) +
                   "; recording stopped (is the disk full?)";
        Close();
        return false;
    }
    written_ += n;
    return true;
}

void ArchiveTap::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

}  // namespace streams
