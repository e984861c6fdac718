/*
 * Holds one output file through two descriptors: its folder, opened first, and the file, opened
 * relative to that folder. Records collect in a buffer together with the offset where each one
 * ends; Flush passes both to WriteRecords, which uses the offsets to cut a half-written record off
 * again. The reading, cutting, syncing and closing calls flush first, so they act on a file that
 * holds what was queued. A failure recorded through Fail sticks and stops later writes until the
 * object is opened again. The folder descriptor outlives Close, which is why a file can still be
 * renamed or removed after it is closed.
 */
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <utility>

namespace output {

namespace {

// Applies only when a call creates the file, and the process's umask still takes bits away from
// it.
constexpr mode_t kFileMode = 0644;

// Retries a call that a signal interrupted.
template <typename F>
auto Retry(F f) {
    // The result type follows the wrapped call (int or ssize_t), which must report failure as a
    // negative value with errno set.
    decltype(f()) r;
    do {
        r = f();
    } while (r < 0 && errno == EINTR);
    return r;
}

// Devices, pipes and some file systems cannot sync: that is no failure.
bool SyncUnsupported(int err) { return err == EINVAL || err == EROFS || err == ENOTSUP; }

}  // namespace

std::string JoinPath(const std::string& directory, const std::string& name) {
    // An empty directory and "a.rnx" give "./a.rnx".
    return (std::filesystem::path(directory.empty() ? "." : directory) / name).string();
}

OutputFile::~OutputFile() { Reset(); }

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this == &other) return *this;
    // Closes the descriptors held so far before taking over the other's; anything still queued
    // here is dropped, not written. The move constructor also passes through here, with both
    // descriptors still at -1.
    Reset();
    // The source is left with -1 in both descriptors, so its destructor cannot close what now
    // belongs to this object.
    dir_ = std::exchange(other.dir_, -1);
    fd_ = std::exchange(other.fd_, -1);
    append_ = other.append_;
    failed_ = std::exchange(other.failed_, false);
    directory_ = std::move(other.directory_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    buffer_ = std::move(other.buffer_);
    ends_ = std::move(other.ends_);
    size_ = std::exchange(other.size_, 0);
    error_ = std::move(other.error_);
    errno_ = std::exchange(other.errno_, 0);
    return *this;
}

void OutputFile::Reset() {
    if (fd_ >= 0) ::close(fd_);
    if (dir_ >= 0) ::close(dir_);
    fd_ = dir_ = -1;
    append_ = failed_ = false;
    buffer_.clear();
    ends_.clear();
    size_ = 0;
    error_.clear();
    errno_ = 0;
}

std::string OutputFile::PathOf(const std::string& name) const { return JoinPath(directory_, name); }

bool OutputFile::Fail(const std::string& what, int err) {
    failed_ = true;
    errno_ = err;
    // The first message is kept, since a later failure is often just a consequence of it; errno_
    // does follow the latest one.
    if (error_.empty()) error_ = what + ": " + std::strerror(err);
    return false;
}

bool OutputFile::OpenDirectory(const std::string& directory, const std::string& name) {
    Reset();
    directory_ = directory.empty() ? "." : directory;
    name_ = name;
    // Set before the open, so that a failure can name the file the caller wanted and not just its
    // folder.
    path_ = PathOf(name);
    dir_ = Retry([&] { return ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (dir_ < 0) return Fail("cannot create " + path_ + " (its folder " + directory_ + ")", errno);
    return true;
}

bool OutputFile::OpenAt(const std::string& name, int flags, const std::string& shown) {
    name_ = name;
    path_ = shown.empty() ? PathOf(name) : shown;
    fd_ = Retry([&] { return ::openat(dir_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, kFileMode); });
    if (fd_ < 0) {
        const int err = errno;
        // O_NOFOLLOW refuses a link with ELOOP: say what it is.
        if (err == ELOOP) return Fail("cannot write " + path_ + ": it is a symbolic link", err);
        return Fail((flags & O_CREAT ? "cannot create " : "cannot open ") + path_, err);
    }
    return true;
}

bool OutputFile::Create(const std::string& directory, const std::string& name) {
    return OpenDirectory(directory, name) && OpenAt(name, O_WRONLY | O_CREAT | O_EXCL);
}

bool OutputFile::CreateTemporary(const std::string& directory, const std::string& name) {
    if (!OpenDirectory(directory, name + ".tmp")) return false;
    // Tries name.tmp, then name.tmp.1 up to name.tmp.99. With O_EXCL a link at the name also
    // counts as EEXIST, so it is passed over like any file; another error ends the search.
    for (int n = 0; n < 100; ++n) {
        const std::string tmp = name + ".tmp" + (n == 0 ? "" : "." + std::to_string(n));
        if (OpenAt(tmp, O_WRONLY | O_CREAT | O_EXCL)) return true;
        if (errno_ != EEXIST) return false;
        // A taken name is no failure here. Without clearing both, the next success would still
        // count as failed, and Fail would keep the old message.
        failed_ = false;
        error_.clear();
    }
    return Fail("cannot create a temporary file for " + PathOf(name), EEXIST);
}

bool OutputFile::OpenExisting(const std::string& directory, const std::string& name) {
    if (!OpenDirectory(directory, name) || !OpenAt(name, O_RDWR)) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail("cannot open " + path_, errno);
    if (!S_ISREG(st.st_mode)) return Fail("cannot continue " + path_ + ": not a regular file", EINVAL);
    size_ = static_cast<std::uint64_t>(st.st_size);
    // Opened without O_APPEND, so the position has to be moved to the end by hand or the first
    // write would overwrite the start.
    if (::lseek(fd_, 0, SEEK_END) < 0) return Fail("cannot open " + path_, errno);
    return true;
}

bool OutputFile::OpenAppend(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string directory = p.parent_path().string();
    if (!OpenDirectory(directory, p.filename().string())) {
        error_ = "cannot create " + path + error_.substr(error_.find(" ("));
        return false;
    }
    // Passes the path as the user typed it, so messages show "log.jsonl" and not "./log.jsonl".
    // Read access is needed to inspect the last line below.
    if (!OpenAt(p.filename().string(), O_RDWR | O_CREAT | O_APPEND, path)) return false;
    append_ = true;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail("cannot open " + path_, errno);
    // Devices, pipes and empty files have no last line to check; size_ stays 0 for them.
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return true;
    size_ = static_cast<std::uint64_t>(st.st_size);
    // A line cut by a run that was killed is no record: keep the lines
    // before it, so the new ones start on a line of their own.
    char c = 0;
    if (Retry([&] { return ::pread(fd_, &c, 1, st.st_size - 1); }) == 1 && c == '\n') return true;
    constexpr off_t kChunk = 4096;
    char buf[kChunk];
    // Searches backwards in windows of up to 4096 bytes for the last newline. With 10000 bytes the
    // windows start at 5904, 1808 and 0. A newline at buf[i - 1] means start + i bytes are kept,
    // newline included; if none is found, the whole file is one cut line and is emptied.
    for (off_t end = st.st_size; end > 0;) {
        const off_t start = end > kChunk ? end - kChunk : 0;
        const ssize_t n = Retry([&] { return ::pread(fd_, buf, static_cast<std::size_t>(end - start), start); });
        if (n <= 0) return Fail("cannot read " + path_, n < 0 ? errno : EIO);
        for (ssize_t i = n; i > 0; --i)
            if (buf[i - 1] == '\n') return Truncate(static_cast<std::uint64_t>(start + i));
        end = start;
    }
    return Truncate(0);
}

bool OutputFile::Add(std::string_view record) {
    if (failed_ || fd_ < 0) return false;
    buffer_.append(record.data(), record.size());
    ends_.push_back(buffer_.size());
    if (buffer_.size() >= kQueueLimit) return Flush();
    return true;
}

bool OutputFile::Write(std::string_view record) {
    // Nothing queued: the record goes out from where it is, without being
    // copied into the queue first.
    if (failed_ || fd_ < 0 || !buffer_.empty()) return Add(record) && Flush();
    const std::size_t end = record.size();
    // The whole text counts as a single record, so a write that stops partway leaves none of it in
    // the file.
    return WriteRecords(record, std::span<const std::size_t>(&end, 1));
}

bool OutputFile::Flush() {
    if (failed_) return false;
    // Closed: nothing can be queued.
    if (fd_ < 0) return buffer_.empty();
    const bool written = WriteRecords(buffer_, ends_);
    // The queue is emptied after a failure too: size_ already counts the records that got through,
    // and Size() would otherwise count them twice.
    buffer_.clear();
    ends_.clear();
    return written;
}

bool OutputFile::WriteRecords(std::string_view data, std::span<const std::size_t> ends) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = Retry([&] { return ::write(fd_, data.data() + done, data.size() - done); });
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            // Keep the records written whole, drop the piece of the next.
            std::size_t whole = 0;
            // Finds the last record end that was reached. With ends 10, 25 and 40 and 30 bytes
            // written, whole becomes 25 and the 5 bytes after it are cut off; with exactly 25
            // written there is nothing to cut.
            for (std::size_t end : ends)
                if (end <= done) whole = end;
            if (whole < done) {
                const auto keep = static_cast<off_t>(size_ + whole);
                if (::ftruncate(fd_, keep) == 0 && !append_) ::lseek(fd_, keep, SEEK_SET);
            }
            size_ += whole;
            return Fail("cannot write " + path_, err);
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += data.size();
    return true;
}

bool OutputFile::WriteAt(std::uint64_t offset, std::string_view text) {
    // Queued bytes go out first, so offset may refer to them. size_ is not changed below, so the
    // text has to lie within the bytes the file already has.
    if (!Flush()) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = Retry(
            [&] { return ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(offset + done)); });
        if (n <= 0) return Fail("cannot write " + path_, n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::ReadAll(std::string& out) {
    out.clear();
    if (fd_ < 0) return false;
    if (!Flush()) return false;
    char buf[65536];
    for (off_t at = 0;;) {
        // pread takes its own offset and leaves the write position alone, so records can be added
        // after reading.
        const ssize_t n = Retry([&] { return ::pread(fd_, buf, sizeof buf, at); });
        if (n < 0) return Fail("cannot read " + path_, errno);
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

bool OutputFile::ReadAt(std::uint64_t offset, std::size_t n, std::string& out) {
    out.clear();
    if (fd_ < 0 || !Flush()) return false;
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r =
            Retry([&] { return ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got)); });
        if (r < 0) return Fail("cannot read " + path_, errno);
        // End of the file: the resize below shortens out to the bytes really read.
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return true;
}

bool OutputFile::Truncate(std::uint64_t size) {
    if (failed_ || fd_ < 0) return false;
    if (!Flush()) return false;
    if (Retry([&] { return ::ftruncate(fd_, static_cast<off_t>(size)); }) != 0)
        return Fail("cannot cut " + path_ + " back", errno);
    // ftruncate does not move the write position. Left beyond the new end, it would make the next
    // write leave a gap of zero bytes; in append mode the system writes at the end by itself.
    if (!append_ && ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
        return Fail("cannot cut " + path_ + " back", errno);
    size_ = size;
    return true;
}

bool OutputFile::Sync() {
    if (!Flush()) return false;
    if (::fsync(fd_) != 0 && !SyncUnsupported(errno)) return Fail("cannot write " + path_, errno);
    return true;
}

bool OutputFile::Close() {
    if (fd_ < 0) return !failed_;
    const bool flushed = Flush();
    // Given up before the call, so that neither a second Close nor the destructor closes a number
    // that may by then belong to another file. For the same reason close is not retried on EINTR:
    // Linux has released the descriptor already.
    const int fd = std::exchange(fd_, -1);
    // A failed close (NFS, quota) may be the first news of a lost write.
    if (::close(fd) != 0 && errno != EINTR) return Fail("cannot close " + path_, errno);
    return flushed && !failed_;
}

bool OutputFile::Rename(const std::string& name) {
    if (dir_ < 0) return false;
    if (::renameat2(dir_, name_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        // File systems without RENAME_NOREPLACE: a hard link cannot replace either.
        if (err == EINVAL || err == ENOSYS) {
            // linkat fails with EEXIST when the new name is taken. The old name goes only once the
            // new one exists, so the file has a name throughout.
            if (::linkat(dir_, name_.c_str(), dir_, name.c_str(), 0) == 0) {
                ::unlinkat(dir_, name_.c_str(), 0);
                err = 0;
            } else {
                err = errno;
            }
        }
        if (err != 0) {
            // Sets only the number, not failed_: after EEXIST the file can still be written, or
            // renamed to something else.
            errno_ = err;
            return false;
        }
    }
    name_ = name;
    path_ = PathOf(name);
    return true;
}

bool OutputFile::Replace(const std::string& name) {
    if (dir_ < 0) return false;
    // Unlike in Rename, a failure here is recorded through Fail, so the object accepts no more
    // writes.
    if (::renameat(dir_, name_.c_str(), dir_, name.c_str()) != 0)
        return Fail("cannot rename " + path_ + " to " + PathOf(name), errno);
    name_ = name;
    path_ = PathOf(name);
    return true;
}

void OutputFile::Remove() {
    // Works on the name within the open folder, so it also serves after Close.
    if (dir_ >= 0 && !name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
}

}  // namespace output
