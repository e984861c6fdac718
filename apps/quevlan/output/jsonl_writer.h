#pragma once
// One JSON object per line for every data block and every kernel report,
// keys in a fixed order (docs/jsonl.md, schema 1). Lines are written whole
// and never interleave, whichever thread writes them.

#include <mutex>
#include <optional>
#include <ostream>
#include <string>

class NotifyData;
struct Report;

namespace output {

class JsonlWriter {
public:
    static constexpr int kSchema = 1;

    explicit JsonlWriter(std::ostream& out, bool flush_each_line = true);

    // False, writing nothing, for a block of no kind the schema knows, or
    // when the stream fails.
    bool Write(const NotifyData& block);
    bool Write(const Report& report);

    // The line of a block (without its newline); nothing for an unknown kind.
    static std::optional<std::string> Line(const NotifyData& block);
    static std::string Line(const Report& report);

    long lines() const;

private:
    bool Put(const std::string& line);

    std::ostream& out_;
    bool flush_;
    mutable std::mutex mutex_;
    long lines_ = 0;
};

}  // namespace output
