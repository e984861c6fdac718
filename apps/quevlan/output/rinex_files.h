#pragma once
// What the three RINEX writers share about their files: when the next
// period's file is due (the rotation), and which file a period goes into
// when files of earlier runs lie in the folder (the restart policy,
// docs/rinex-output.md).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "output/rinex_format.h"

namespace output {

// The period of the open file and when a time asks for the next one.
class FilePeriods {
public:
    // Data of an earlier period than the open file's: a new file (observation
    // and met files, whose epochs only go forward), or into the open file
    // (navigation records, which arrive late).
    enum class Late { kNewFile, kOpenFile };

    explicit FilePeriods(Split split, Late late = Late::kNewFile) : split_(split), late_(late) {}

    // The start of the period of the file that t needs, when that is not
    // the open one's.
    std::optional<double> NewFileFor(double t) const {
        const double start = PeriodStart(t, split_);
        if (!open_) return start;
        if (split_ == Split::kNone) return std::nullopt;
        if (start == start_ || (late_ == Late::kOpenFile && start < start_)) return std::nullopt;
        return start;
    }
    void Opened(double start) {
        open_ = true;
        start_ = start;
    }
    void Closed() { open_ = false; }
    bool open() const { return open_; }
    double start() const { return start_; }

private:
    Split split_;
    Late late_;
    bool open_ = false;
    double start_ = 0.0;
};

// A file of an earlier run looked at for continuing, opened at its end; it
// reads what it needs of the file.
using Continuable = std::function<bool(OutputFile& existing)>;

// Opens the file a period is written into. names: the standard names in
// order of preference (the period's name, then the name by the real start
// minute); variants(name): further existing names that stand for the same
// file (another sampling code). A name not taken is created; a taken one is
// continued when can_continue accepts it (it may cut the file back to its
// last whole record); when every name is taken by a file that cannot be
// continued, the first free name~1, name~2, ... is created, so no file is
// ever overwritten. continued tells which happened. False with error set
// when no file could be made.
bool OpenPeriodFile(const std::string& directory, const std::vector<std::string>& names,
                    const std::function<std::vector<std::string>(const std::string&)>& variants,
                    const Continuable& can_continue, OutputFile& file, bool& continued, std::string& error);

// Writes the header of a new file. A file without its whole header holds
// nothing of use: when the write fails, the file is closed and removed, its
// name added to failed_files, and error says what went wrong.
bool WriteNewHeader(OutputFile& file, const std::string& header, std::vector<std::string>& failed_files,
                    std::string& error);

// Names in directory that start with prefix and end with suffix, sorted.
std::vector<std::string> NamesLike(const std::string& directory, const std::string& prefix, const std::string& suffix);

// A RINEX header as its records: where each line starts, its content
// (columns 1-60) and label (61-80), up to END OF HEADER.
struct HeaderRecord {
    std::size_t at;
    std::string content;
    std::string label;
};
// False when text has no complete header; end is where the data start.
bool ParseHeader(const std::string& text, std::vector<HeaderRecord>& records, std::size_t& end);
// The contents of the records with one of the labels, in order, one line each.
std::string RecordsWith(const std::vector<HeaderRecord>& records, const std::vector<std::string>& labels);

}  // namespace output
