/*
 * Reads text line by line from a file or standard input through zlib, and writes a file or
 * standard output, plain or gzip, through a 64 KiB buffer. On the input side Next takes lines from
 * the buffer and calls Fill only when no whole line is left. On the output side Write gathers
 * bytes, Flush passes them on, and Commit flushes, closes and renames in that order. Abandon is
 * the way out shared by Commit's failures and the destructor.
 */
#include "crx/gz_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quevlan::crx {
namespace {

constexpr std::size_t kChunk = 1 << 16;

gzFile Gz(void* p) { return static_cast<gzFile>(p); }

std::string Errno() { return std::strerror(errno); }

std::string GzError(gzFile gz) {
    int code = Z_OK;
    const char* text = gzerror(gz, &code);
    // For a failed system call the reason is taken from errno, so nothing that may change errno
    // should come between the failing call and this one.
    if (code == Z_ERRNO) return Errno();
    return text && *text ? text : "read error";
}

}  // namespace

// The size must exceed 3, so a bare ".gz" with nothing before the ending is not a gzip name.
bool IsGzipName(std::string_view path) { return path.size() > 3 && path.substr(path.size() - 3) == ".gz"; }

// ------------------------------------------------------------------ input

LineReader::~LineReader() {
    if (gz_) gzclose_r(Gz(gz_));
}

bool LineReader::Open(const std::string& path) {
    name_ = path == "-" ? "standard input" : path;
    // Standard input is duplicated because gzclose_r closes the descriptor it was given; the
    // process keeps its own.
    const int fd = path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = "cannot open " + name_ + ": " + Errno();
        return false;
    }
    gz_ = gzdopen(fd, "rb");
    // gzdopen takes the descriptor over only when it succeeds, so it is closed by hand here.
    if (!gz_) {
        ::close(fd);
        error_ = "cannot read " + name_ + ": out of memory";
        return false;
    }
    // zlib accepts a new buffer size only before the first read.
    gzbuffer(Gz(gz_), kChunk);
    return true;
}

bool LineReader::gzipped() const { return gz_ && gzdirect(Gz(gz_)) == 0; }

bool LineReader::Fill() {
    // Consumed bytes go first, so the buffer holds just the unread tail. With 100 bytes and pos_
    // at 60, 40 stay; a read of 1000 then leaves 1040 and pos_ at 0.
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    const std::size_t have = buf_.size();
    buf_.resize(have + kChunk);
    const int n = gzread(Gz(gz_), buf_.data() + have, static_cast<unsigned>(kChunk));
    if (n < 0) {
        buf_.resize(have);
        error_ = "cannot read " + name_ + ": " + GzError(Gz(gz_));
        return false;
    }
    buf_.resize(have + static_cast<std::size_t>(n));
    if (n == 0) {
        eof_ = true;
        // A gzip stream cut short reads as an end with an error set.
        int code = Z_OK;
        gzerror(Gz(gz_), &code);
        if (code != Z_OK) {
            error_ = "cannot read " + name_ + ": " + GzError(Gz(gz_));
            return false;
        }
    }
    return true;
}

bool LineReader::Next(std::string& line) {
    if (!gz_ || !error_.empty()) return false;
    // Each turn looks for a whole line, then checks the length, then the end, and reads only after
    // that. Lines still buffered are therefore handed out before the end is reported.
    for (;;) {
        const auto nl = buf_.find('\n', pos_);
        if (nl != std::string::npos) {
            line.assign(buf_, pos_, nl - pos_);
            pos_ = nl + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        // No line end in more than 1048576 unread bytes: stopping here keeps a binary file from
        // growing the buffer without bound.
        if (buf_.size() - pos_ > kMaxLine) {
            error_ = name_ + ": a line longer than " + std::to_string(kMaxLine) + " bytes: not a text file";
            return false;
        }
        if (eof_) {
            if (pos_ >= buf_.size()) return false;
            line.assign(buf_, pos_, std::string::npos);  // last line without a line end
            pos_ = buf_.size();
            unterminated_ = true;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        if (!Fill()) return false;
    }
}

// ----------------------------------------------------------------- output

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Fail(const std::string& what) {
    // The first message stays, since later failures mostly follow from it.
    if (!failed_) error_ = what;
    failed_ = true;
    return false;
}

bool OutputFile::Open(const std::string& path, bool gzip) {
    static std::atomic<unsigned> counter{0};
    path_ = path;
    if (path == "-") {
        fd_ = ::dup(STDOUT_FILENO);
        if (fd_ < 0) return Fail("cannot write to standard output: " + Errno());
    } else {
        // Beside the final name, so the rename stays in one file system.
        temp_ = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // O_EXCL refuses a name that already exists; the process id and the counter give each open
        // in this process a name of its own.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            // The file was not created by this object, so its name is dropped before Abandon could
            // remove it.
            temp_.clear();
            return Fail("cannot create " + path + ": " + Errno());
        }
    }
    if (gzip) {
        // Level 6, gzip's own default: an archive is kept for years and
        // pulled many times, so its size counts more than the time to make
        // it, which is spent off the stations' threads (docs/performance.md
        // has level 1's figures: four times as fast, 16 % larger).
        gz_ = gzdopen(fd_, "wb6");
        if (!gz_) return Fail("cannot write " + path + ": out of memory");
        fd_ = -1;  // the gzip stream owns it now
        gzbuffer(Gz(gz_), kChunk);
    }
    buf_.reserve(kChunk);
    return true;
}

bool OutputFile::Flush() {
    if (failed_) return false;
    std::size_t done = 0;
    // Both kinds of write may take only part of the buffer; done moves on by what was taken until
    // all of it is out.
    while (done < buf_.size()) {
        if (gz_) {
            const int n = gzwrite(Gz(gz_), buf_.data() + done, static_cast<unsigned>(buf_.size() - done));
            if (n <= 0) return Fail("cannot write " + path_ + ": " + GzError(Gz(gz_)));
            done += static_cast<std::size_t>(n);
        } else {
            const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                return Fail("cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " + Errno());
            done += static_cast<std::size_t>(n);
        }
    }
    buf_.clear();
    return true;
}

bool OutputFile::Write(std::string_view data) {
    if (failed_ || (fd_ < 0 && !gz_)) return Fail("cannot write " + path_ + ": not open");
    bytes_ += data.size();
    buf_.append(data);
    // Below 65536 buffered bytes nothing is written yet, so a true result does not mean the data
    // has reached the file.
    return buf_.size() < kChunk || Flush();
}

bool OutputFile::WriteLine(std::string_view line) {
    if (!Write(line)) return false;
    return Write("\n");
}

bool OutputFile::Commit() {
    if (!Flush()) {
        Abandon();
        return false;
    }
    if (gz_) {
        const int rc = gzclose_w(Gz(gz_));
        // gzclose_w frees the stream whatever it returns, so the pointer is cleared before the
        // result is looked at.
        gz_ = nullptr;
        if (rc != Z_OK) {
            Fail("cannot write " + path_ + ": " + (rc == Z_ERRNO ? Errno() : std::string("gzip error")));
            Abandon();
            return false;
        }
    } else if (fd_ >= 0) {
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            Fail("cannot write " + path_ + ": " + Errno());
            Abandon();
            return false;
        }
    }
    // temp_ is empty for standard output, which has nothing to rename. For a file this comes after
    // the close, because closing a gzip stream still writes its last data.
    if (!temp_.empty()) {
        if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
            Fail("cannot rename " + temp_ + " to " + path_ + ": " + Errno());
            Abandon();
            return false;
        }
        temp_.clear();
    }
    return true;
}

// Each handle is reset once released, so a second call does nothing, and neither does the
// destructor after a successful Commit.
void OutputFile::Abandon() {
    if (gz_) {
        gzclose_w(Gz(gz_));
        gz_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        std::remove(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace quevlan::crx
