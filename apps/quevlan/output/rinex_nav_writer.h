#pragma once
// RINEX 3.05 mixed navigation files: GPS LNAV records from the ephemeris
// blocks, GLONASS records from the GLONASS ephemeris blocks, and the
// ionosphere, UTC and leap-second header records (docs/rinex-output.md).
//
// Records are appended in the order they arrive; nothing already written is
// written again. The header's ionosphere, UTC and leap-second lines have
// their room kept from the start: the first values a file sees fill them in
// place, later changes go into the next file's header. Work per record is
// constant and memory bounded (a few recent keys per satellite), whatever
// the input.
//
// Files are made through OutputFile (docs/rinex-output.md, "How files are
// made, written and closed"); a restarted run continues the file of the same
// period, taking over which of its reserved header lines are filled and the
// keys of its last records.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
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
    // Told each file closed whole, after its last rename (an archive takes
    // it from there).
    std::function<void(const std::string& path)> closed;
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

    // The time (GPS seconds) of the first observation epoch: without
    // splitting the file is named by it, and records that come before it
    // wait for it (a bounded number; the earliest record names the file
    // when it never comes).
    void NoteDataStart(double gps_seconds);

    // The file ends as it is; the next record starts a new one.
    void Close();
    // The start of the open file's period (GPS seconds), if one is open.
    std::optional<double> OpenPeriod() const {
        return periods_.open() ? std::optional<double>(periods_.start()) : std::nullopt;
    }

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
        // Ionosphere/UTC/leap-second values that differ from those in the
        // open file's header: they go into the next file's header.
        long header_changes = 0;
        long bytes = 0;  // written, header and records
    };
    const Counts& counts() const { return counts_; }

    // The record's lines as the file carries them.
    static std::string GpsRecord(const KeplerData& eph);
    static std::string GlonassRecord(const GlonassEph& eph);
    // GPS seconds (week * kSecondsPerWeek + seconds) a record is filed under: the
    // GPS transmission time, the GLONASS message frame time (tb - 15 min).
    static double GpsRecordTime(const KeplerData& eph);
    static double GlonassRecordTime(const GlonassEph& eph);
    // False for a GLONASS record dated while the GPS week was unknown (its
    // reference time lies in the first year of GPS time).
    static bool GlonassDated(const GlonassEph& eph);

private:
    // System, satellite, epoch and issue of a record.
    using Key = std::tuple<int, int, double, int>;
    // The keys a satellite's records had last: a receiver that alternates
    // between a few issues writes each once.
    static constexpr std::size_t kKeysPerSatellite = 8;
    static constexpr std::size_t kSatellites = 64;
    // Records held before the first epoch names the file.
    static constexpr std::size_t kMaxWaiting = 256;
    // A record of a continued file whose key cannot be read back from its
    // text (GLONASS: tb is written in UTC) is known by a hash of its text.
    struct Entry {
        Key key{};
        std::size_t text_hash = 0;
        bool by_text = false;
    };
    struct Recent {
        std::array<Entry, kKeysPerSatellite> entries{};
        std::size_t count = 0;
        std::size_t next = 0;
    };
    struct Waiting {
        double time;
        Key key;
        std::string text;
    };
    // Header lines filled in place: where each starts, and whether it holds
    // its value yet.
    struct Reserved {
        long iono_at = -1, utc_at = -1, leap_at = -1;
        bool iono = false, utc = false, leap = false;
    };

    // compose makes the record's text, only for a record not seen yet.
    bool Insert(double record_time, const Key& key, const std::function<std::string()>& compose);
    // text: the record's text, composed here when a continued file's
    // records must be compared by it.
    bool Seen(const Key& key, const std::function<std::string()>& compose, std::string& text);
    bool Matches(const Recent& r, const Key& key, const std::function<std::string()>& compose, std::string& text) const;
    static void Remember(Recent& r, const Entry& e);
    Recent& RecentOf(int system, int prn);
    std::string IonoLines() const;
    std::string UtcLine() const;
    std::string LeapLine() const;
    std::string Header();
    // last_written: whether the last waiting record (the one that made the
    // file) was written, not found in a continued file already.
    bool OpenFile(double name_time, bool* last_written);
    // Takes over a file of an earlier run: cut back to its last whole
    // record, its reserved header lines, the keys of its records.
    bool Continue(OutputFile& existing, const std::string& content, std::vector<Entry>& entries);
    bool Append(const std::string& text);
    bool FillReserved();
    void NoteHeaderValue(bool written);
    void Fail(const std::string& why);

    RinexNavOptions options_;
    std::optional<IONOT> iono_;
    std::optional<UTCT> utc_;
    std::optional<int> leap_seconds_;

    // Made when a satellite's first record comes: a station tracks a few
    // dozen of the slots, and each is 336 bytes.
    std::array<std::unique_ptr<Recent>, 2 * kSatellites> recent_{};
    FilePeriods periods_;
    std::optional<double> data_start_;
    std::vector<Waiting> waiting_;
    OutputFile file_;
    bool broken_ = false;
    Reserved reserved_;

    std::vector<std::string> files_;
    std::vector<std::string> failed_files_;
    std::vector<std::string> failures_;
    std::string error_;
    Counts counts_;
};

}  // namespace output
