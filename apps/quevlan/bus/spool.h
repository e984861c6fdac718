#pragma once
// The spool of one station: an append-only file of the messages handed to
// the bus, and beside it the offset up to which the server acknowledged
// them. Whatever is past that offset is published (again) after a restart.
// The file is cut to nothing whenever all of it is acknowledged.
#include <cstdint>
#include <string>
#include <string_view>

#include "bus/subjects.h"

namespace bus {

class StationSpool {
public:
    StationSpool() = default;
    ~StationSpool();
    StationSpool(const StationSpool&) = delete;
    StationSpool& operator=(const StationSpool&) = delete;

    // Opens (creates) DIR/STATION.spool and its .acked; a torn last record
    // (a process killed while writing) is cut off.
    bool Open(const std::string& dir, const std::string& station, std::uint64_t max_pending_bytes, std::string& why);

    enum class Added { kOk, kFull, kFailed };
    // kFull: the unacknowledged bytes would pass the limit; nothing written.
    Added Add(Kind kind, std::string_view id, std::string_view payload, std::string& why);

    struct Entry {
        Kind kind = Kind::kReport;
        std::string id;
        std::string payload;
        std::uint64_t end = 0;  // offset just past the record
    };
    // The record at the read position, which then moves past it; false at the end.
    bool Next(Entry& e, std::string& why);
    // Reads again from the first unacknowledged record.
    void Rewind() { read_ = acked_; }
    // Everything up to end is acknowledged.
    bool Acknowledge(std::uint64_t end, std::string& why);

    std::uint64_t pending_bytes() const { return size_ - acked_; }
    bool unread() const { return read_ < size_; }
    std::uint64_t records_recovered() const { return recovered_; }
    const std::string& path() const { return path_; }

private:
    bool WriteCursor(std::string& why);

    int fd_ = -1, cursor_fd_ = -1;
    std::string path_;
    std::uint64_t max_ = 0, size_ = 0, acked_ = 0, read_ = 0, recovered_ = 0;
};

}  // namespace bus
