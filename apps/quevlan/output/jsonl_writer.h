#pragma once
// One JSON object per line for every data block and every kernel report,
// keys in a fixed order (docs/jsonl.md, schema 1). Lines are written whole
// and never interleave, whichever thread writes them.

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

class NotifyData;
struct Report;

namespace output {

class OutputFile;

class JsonlWriter {
public:
    static constexpr int kSchema = 1;

    explicit JsonlWriter(std::ostream& out, bool flush_each_line = true);
    // Into a file, each line a record: on a full disk the file ends after
    // its last whole line.
    explicit JsonlWriter(OutputFile& file, bool flush_each_line = true);

    // False, writing nothing, for a block of no kind the schema knows, or
    // when the output fails (failed(); every later write fails too).
    bool Write(const NotifyData& block);
    bool Write(const Report& report);

    // The line of a block (without its newline); nothing for an unknown kind.
    static std::optional<std::string> Line(const NotifyData& block);
    static std::string Line(const Report& report);

    long lines() const;
    // Writes what is queued; false when that fails.
    bool Flush();
    // Flushes and, for a file, syncs and closes it; false when that fails.
    // Later writes fail.
    bool Finish();
    bool failed() const;
    // Why the output failed ("cannot write PATH: ..."; for a stream the
    // system's reason only).
    std::string error() const;

private:
    // The line of a block as the first bytes of `buffer` (which may hold
    // more): their number, 0 for an unknown kind.
    static std::size_t LineInto(const NotifyData& block, std::string& buffer);
    // One line with its newline.
    bool PutRecord(std::string_view record);
    bool Failed(const std::string& why);

    std::ostream* out_ = nullptr;
    OutputFile* file_ = nullptr;
    bool flush_;
    bool failed_ = false;
    std::string error_;
    mutable std::mutex mutex_;
    long lines_ = 0;
};

}  // namespace output
