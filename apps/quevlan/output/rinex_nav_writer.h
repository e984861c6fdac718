#pragma once
// RINEX 3.05 mixed navigation files: GPS LNAV records from the ephemeris
// blocks, GLONASS records from the GLONASS ephemeris blocks, and the
// ionosphere, UTC and leap-second header records (docs/rinex-output.md).
//
// Navigation data is sparse and its header records arrive at any time: the
// writer keeps the records of the current file, appends each new one, and
// writes the whole file anew (through a temporary file and a rename) when
// the header changes, so the file on disk is always complete and its header
// up to date. Records stand in the order they arrived.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/records.h"
#include "output/output_file.h"
#include "output/rinex_files.h"
#include "output/rinex_format.h"

class NotifyData;

namespace output {

struct RinexNavOptions {
    std::string directory = ".";
    // Without splitting: the file's name; empty gives the long name.
    std::string file_name;
    Split split = Split::kNone;
    StationName station;
    std::string program = "quevlan";
    std::string run_by;
    std::string date;  // empty: the UTC time the file is written
    bool gps = true;
    bool glonass = true;
};

class RinexNavWriter {
public:
    explicit RinexNavWriter(RinexNavOptions options);
    ~RinexNavWriter();
    RinexNavWriter(const RinexNavWriter&) = delete;
    RinexNavWriter& operator=(const RinexNavWriter&) = delete;

    // False for a record that is already in the file, one of a system not
    // written, one without a usable time, or when the file cannot be
    // written (last_error()).
    bool Add(const KeplerData& eph);
    bool Add(const GlonassEph& eph);
    // Ephemeris, GLONASS ephemeris, ionosphere and UTC blocks; false for
    // any other block and as the operations above.
    bool Add(const NotifyData& block);

    void NoteIono(const IONOT& iono);
    void NoteUtc(const UTCT& utc);
    void SetLeapSeconds(int leap_seconds);

    // The file ends as it is; the next record starts a new one.
    void Close();

    const std::vector<std::string>& Files() const { return files_; }
    // As RinexObsWriter's: files that failed, and why, once each.
    const std::vector<std::string>& FailedFiles() const { return failed_files_; }
    const std::vector<std::string>& Failures() const { return failures_; }
    const std::string& last_error() const { return error_; }

    struct Counts {
        long gps = 0;
        long glonass = 0;
        long duplicates = 0;
        long rejected = 0;
    };
    const Counts& counts() const { return counts_; }

    // The record's lines as the file carries them.
    static std::string GpsRecord(const KeplerData& eph);
    static std::string GlonassRecord(const GlonassEph& eph);
    // GPS seconds (week * kSecondsPerWeek + seconds) a record is filed under: the
    // GPS transmission time, the GLONASS receipt time.
    static double GpsRecordTime(const KeplerData& eph);
    static double GlonassRecordTime(const GlonassEph& eph);

private:
    // System, satellite, epoch and issue of a record.
    using Key = std::tuple<int, int, double, int>;

    bool Insert(double record_time, const Key& key, std::string text);
    std::string Header() const;
    bool Rewrite();
    bool Append(const std::string& text);
    // Takes over a file of an earlier run: its whole records and the header
    // records this run has not learned yet.
    bool Continue(OutputFile& existing, const std::string& content);
    void Fail(const std::string& why);

    RinexNavOptions options_;
    std::optional<IONOT> iono_;
    std::optional<UTCT> utc_;
    std::optional<int> leap_seconds_;

    std::set<Key> keys_;
    std::vector<std::string> records_;
    FilePeriods periods_;
    OutputFile file_;
    std::string name_;  // of the period's file once made
    bool broken_ = false;
    // Of a continued file: its header records by label, and its records.
    std::vector<std::pair<std::string, std::string>> inherited_header_;
    std::set<std::size_t> inherited_records_;  // hashes of their texts

    std::vector<std::string> files_;
    std::vector<std::string> failed_files_;
    std::vector<std::string> failures_;
    std::string error_;
    Counts counts_;
};

}  // namespace output
