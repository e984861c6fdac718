/*
 * Keeps a station's unacknowledged messages in an append-only file, with a small cursor file that
 * holds the offset where they begin. Open comes first: it reads the cursor, checks the records
 * behind it and cuts a damaged end. Add then appends at size_, Next reads at read_ and Acknowledge
 * moves acked_ forward; the bytes from acked_ to size_ are still owed to the server. There is no
 * lock here, so calls on one object must not overlap.
 */
#include "bus/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace bus {

namespace {

// Record: magic "QV", kind, 0, id length (u32), payload length (u32), id,
// payload, CRC-32 of all before it. Host byte order: the file never leaves
// the machine.
constexpr std::size_t kHeader = 12;
constexpr std::size_t kTrailer = 4;
// Add refuses a longer field, so ReadRecord may take a longer one as damage.
constexpr std::uint32_t kMaxField = 64u * 1024 * 1024;
// As many digits as the largest 64-bit offset has, so the padded text has one length for every
// value.
constexpr std::size_t kCursorWidth = 20;

std::string Errno() { return std::strerror(errno); }

bool ReadAt(int fd, void* buf, std::size_t n, std::uint64_t at) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        at += static_cast<std::uint64_t>(r);
    }
    return true;
}

std::uint32_t Crc(const char* p, std::size_t n) {
    return static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

// Reads the record at `at` into e; false when there is none whole and sound.
bool ReadRecord(int fd, std::uint64_t at, std::uint64_t size, StationSpool::Entry& e) {
    if (size - at < kHeader + kTrailer) return false;
    char h[kHeader];
    if (!ReadAt(fd, h, kHeader, at) || h[0] != 'Q' || h[1] != 'V' || static_cast<unsigned char>(h[2]) >= kKindCount)
        return false;
    std::uint32_t id_len = 0, len = 0;
    std::memcpy(&id_len, h + 4, 4);
    std::memcpy(&len, h + 8, 4);
    if (id_len > kMaxField || len > kMaxField) return false;
    // An id of 5 bytes and a payload of 100 make 12 + 5 + 100 + 4 = 121. This is compared with the
    // file before the buffer is allocated, so a damaged length cannot ask for more than the file
    // holds.
    const std::uint64_t whole = kHeader + std::uint64_t{id_len} + len + kTrailer;
    if (size - at < whole) return false;
    std::vector<char> buf(static_cast<std::size_t>(whole));
    if (!ReadAt(fd, buf.data(), buf.size(), at)) return false;
    std::uint32_t crc = 0;
    std::memcpy(&crc, buf.data() + whole - kTrailer, 4);
    if (crc != Crc(buf.data(), static_cast<std::size_t>(whole - kTrailer))) return false;
    e.kind = static_cast<Kind>(h[2]);
    e.id.assign(buf.data() + kHeader, id_len);
    e.payload.assign(buf.data() + kHeader + id_len, len);
    e.end = at + whole;
    return true;
}

}  // namespace

StationSpool::~StationSpool() {
    if (fd_ >= 0) ::close(fd_);
    if (cursor_fd_ >= 0) ::close(cursor_fd_);
}

bool StationSpool::Open(const std::string& dir, const std::string& station, std::uint64_t max_pending_bytes,
                        std::string& why) {
    max_ = max_pending_bytes;
    path_ = dir + "/" + station + ".spool";
    const std::string cursor = dir + "/" + station + ".acked";
    // O_APPEND puts a write at the current end, so after a cut Add goes on from there without a
    // seek.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        why = "cannot open the spool " + path_ + ": " + Errno() + "; check that the folder exists and is writable";
        return false;
    }
    cursor_fd_ = ::open(cursor.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (cursor_fd_ < 0) {
        why = "cannot open " + cursor + ": " + Errno();
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        why = "cannot read " + path_ + ": " + Errno();
        return false;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    char text[kCursorWidth + 1] = {0};
    const ssize_t n = ::pread(cursor_fd_, text, kCursorWidth, 0);
    acked_ = n > 0 ? std::strtoull(text, nullptr, 10) : 0;
    // Past the end only when the process died between cutting the spool and
    // writing the cursor: all of it was acknowledged.
    if (acked_ > size_) acked_ = size_;
    // Whole records from the cursor on; a torn one ends the file.
    std::uint64_t at = acked_;
    Entry e;
    // A record's end is known only from its own header, so the first bad record stops the walk and
    // whatever follows it is cut as well.
    while (ReadRecord(fd_, at, size_, e)) {
        at = e.end;
        ++recovered_;
    }
    if (at < size_) {
        if (::ftruncate(fd_, static_cast<off_t>(at)) != 0) {
            why = "cannot cut the torn end of " + path_ + ": " + Errno();
            return false;
        }
        size_ = at;
    }
    read_ = acked_;
    return WriteCursor(why);
}

// The limit counts the frame too: with max_ 1000 and 900 bytes pending, a record of 121 bytes
// makes 1021 and gives kFull.
StationSpool::Added StationSpool::Add(Kind kind, std::string_view id, std::string_view payload, std::string& why) {
    const std::uint64_t whole = kHeader + id.size() + payload.size() + kTrailer;
    if (id.size() > kMaxField || payload.size() > kMaxField) {
        why = "a message of " + std::to_string(payload.size()) + " bytes is too large for the spool";
        return Added::kFailed;
    }
    if (pending_bytes() + whole > max_) return Added::kFull;
    std::string buf(static_cast<std::size_t>(whole), '\0');
    buf[0] = 'Q';
    buf[1] = 'V';
    buf[2] = static_cast<char>(kind);
    const auto id_len = static_cast<std::uint32_t>(id.size());
    const auto len = static_cast<std::uint32_t>(payload.size());
    std::memcpy(buf.data() + 4, &id_len, 4);
    std::memcpy(buf.data() + 8, &len, 4);
    std::memcpy(buf.data() + kHeader, id.data(), id.size());
    std::memcpy(buf.data() + kHeader + id.size(), payload.data(), payload.size());
    const std::uint32_t crc = Crc(buf.data(), buf.size() - kTrailer);
    std::memcpy(buf.data() + buf.size() - kTrailer, &crc, 4);
    // write may take only a part. size_ keeps the old end until the last byte is in, so it is the
    // length to cut back to on failure.
    std::size_t done = 0;
    while (done < buf.size()) {
        const ssize_t w = ::write(fd_, buf.data() + done, buf.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            why = "cannot write the spool " + path_ + ": " + Errno();
            // A part of a record would be cut at the next start anyway.
            if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) why += " (and cannot cut it back)";
            return Added::kFailed;
        }
        done += static_cast<std::size_t>(w);
    }
    size_ += whole;
    return Added::kOk;
}

// False at the end leaves why alone; false for an unreadable record sets it. read_ stays put in
// both cases.
bool StationSpool::Next(Entry& e, std::string& why) {
    if (read_ >= size_) return false;
    if (!ReadRecord(fd_, read_, size_, e)) {
        why = "the spool " + path_ + " cannot be read at offset " + std::to_string(read_);
        return false;
    }
    read_ = e.end;
    return true;
}

// end must be the Entry::end of a record, since Open and Rewind resume reading at acked_. A
// repeated or older acknowledgement changes nothing.
bool StationSpool::Acknowledge(std::uint64_t end, std::string& why) {
    if (end <= acked_) return true;
    acked_ = end;
    // The cut comes before the cursor write. Stopping between them leaves a cursor past the end,
    // which Open lowers; the other order would leave cursor 0 beside a full file, and all of it
    // would be sent again. Offsets then restart at 0, so an earlier Entry::end no longer applies.
    if (acked_ == size_ && read_ == size_) {
        // All of it is on the server: start the file again.
        if (::ftruncate(fd_, 0) != 0) {
            why = "cannot cut the spool " + path_ + ": " + Errno();
            return false;
        }
        size_ = acked_ = read_ = 0;
    }
    return WriteCursor(why);
}

bool StationSpool::WriteCursor(std::string& why) {
    // One short write at offset 0, fixed width: never half old, half new.
    char text[kCursorWidth + 2];
    std::snprintf(text, sizeof text, "%020llu\n", static_cast<unsigned long long>(acked_));
    if (::pwrite(cursor_fd_, text, kCursorWidth + 1, 0) != static_cast<ssize_t>(kCursorWidth + 1)) {
        why = "cannot write the spool cursor of " + path_ + ": " + Errno();
        return false;
    }
    return true;
}

}  // namespace bus
