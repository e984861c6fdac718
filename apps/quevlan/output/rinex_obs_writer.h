#pragma once
// RINEX 3.05 mixed observation files from the host's observation blocks
// (docs/rinex-output.md). Files are written from the first epoch on: the
// header holds what is known when a file opens (the position, interval and
// GLONASS slots are brought up to date in place when it closes), every
// epoch is written as one piece, and a file ends after a whole epoch.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostlib/obs_data.h"
#include "output/glonass_frequencies.h"
#include "output/obs_type_table.h"
#include "output/output_file.h"
#include "output/rinex_files.h"
#include "output/rinex_format.h"

class APositionBlock;
struct UTCT;

namespace output {

struct RinexObsOptions {
    std::string directory = ".";
    // Without splitting: the one file's name; empty gives the long name
    // with period "00U".
    std::string file_name;
    Split split = Split::kNone;
    StationName station;

    std::string marker_name = "QVLN";
    std::string marker_number;  // MARKER NUMBER, left out when empty
    std::string marker_type = "GEODETIC";
    std::string observer;
    std::string agency;
    std::string receiver_number;
    std::string receiver_type;
    std::string receiver_version;
    std::string antenna_number;
    std::string antenna_type;
    // ANTENNA: DELTA H/E/N, metres.
    std::array<double, 3> antenna_delta{0.0, 0.0, 0.0};
    // A known marker position; otherwise the first position reported.
    std::optional<std::array<double, 3>> approx_position;
    // Sampling interval, seconds; 0: measured from the epochs, INTERVAL and
    // the file name's sampling field filled in when the file is closed.
    double interval = 0.0;

    std::string program = "quevlan";
    std::string run_by;
    // PGM / RUN BY / DATE date; empty: the UTC time the file opens.
    std::string date;

    bool gps = true;
    bool glonass = true;
    // The receiver clock offset on the epoch lines.
    bool clock_offset = true;
    // The observation types of the files; empty: those of the epoch that
    // opens a file.
    std::vector<ObsType> obs_types;
    // Told each file closed whole, after its last rename (an archive takes
    // it from there).
    std::function<void(const std::string& path)> closed;
};

class RinexObsWriter {
public:
    explicit RinexObsWriter(RinexObsOptions options);
    ~RinexObsWriter();
    RinexObsWriter(const RinexObsWriter&) = delete;
    RinexObsWriter& operator=(const RinexObsWriter&) = delete;

    // Writes one epoch. False, writing nothing, for an epoch without a GPS
    // week, one not later than the epoch written last, one without any
    // value to write, or when the file cannot be written (last_error()).
    bool Write(const ObsData& epoch);

    // What files opened from now on carry in their header.
    void SetReceiver(const std::string& number, const std::string& type, const std::string& version);
    void SetAntennaNumber(const std::string& number) { options_.antenna_number = number; }
    void NotePosition(const APositionBlock& position);
    void NotePosition(const std::array<double, 3>& xyz);
    // A position computed from the pseudoranges: used when neither the
    // options nor a position record give one.
    void NoteCodePosition(const std::array<double, 3>& xyz);
    bool HasPosition() const { return position_ || code_position_; }
    void SetLeapSeconds(int leap_seconds);
    void NoteUtc(const UTCT& utc);
    // GLONASS frequency numbers by slot, in addition to those the writer
    // learns from the epochs' channel bytes (docs/obs-types.md).
    void SetGlonassFrequencies(const std::map<int, int>& slot_to_k);

    // The epoch record Write would write for the epoch (into the open
    // file's layout, else the epoch's own), without writing it; empty when
    // it has nothing to write. Valid until the next call.
    const std::string& EpochRecord(const ObsData& epoch);

    // Ends the current file after its last whole epoch, bringing the header
    // records that were kept open up to date (docs/rinex-output.md).
    void Close();
    // The start of the open file's period (GPS seconds), if one is open.
    std::optional<double> OpenPeriod() const {
        return periods_.open() ? std::optional<double>(periods_.start()) : std::nullopt;
    }

    // The sampling interval the epochs show (the most frequent spacing,
    // whole milliseconds); 0 before two epochs.
    double MeasuredInterval() const;

    // Every file opened, in order.
    const std::vector<std::string>& Files() const { return files_; }
    // Files whose writing failed (they end after their last whole epoch, or
    // were removed when they held none), and why, once each.
    const std::vector<std::string>& FailedFiles() const { return failed_files_; }
    const std::vector<std::string>& Failures() const { return failures_; }
    const std::string& last_error() const { return error_; }

    struct Counts {
        long epochs = 0;            // written
        long skipped_epochs = 0;    // no week, out of order, empty
        long unknown_satellites = 0;  // numbers no RINEX system takes
        long values_not_fitting = 0;  // left blank: too large for F14.3
    };
    const Counts& counts() const { return counts_; }

private:
    // Kinds of value a file declares for a signal.
    static constexpr unsigned kKindC = 1, kKindL = 2, kKindD = 4, kKindS = 8;
    struct SystemLayout {
        char system;
        std::vector<SignalColumn> signals;
        std::vector<unsigned> kinds;  // per signal
        std::size_t columns = 0;  // values per satellite line
        // Per signal: whether a satellite's values of it are read (empty
        // while the layout is being made: all are).
        std::vector<unsigned char> read;
    };
    // One satellite's values of one signal at an epoch.
    struct SignalValues {
        bool present = false;
        bool has_c = false, has_l = false, has_d = false, has_s = false;
        double c = 0.0, l = 0.0, d = 0.0, s = 0.0;
        // The loss-of-lock and strength digits as written: ' ' for none.
        char lli = ' ';
        char ssi = ' ';
    };
    // What the header of the open file says about the records brought up
    // to date at close, and where they are (byte offsets from the start).
    struct OpenHeader {
        long position_at = -1;
        int position_source = 0;  // as Position()
        long interval_at = -1;  // -1: INTERVAL written from the options
        double interval = 0.0;
        long glonass_at = -1;   // -1: no GLONASS records
        std::vector<std::pair<int, int>> glonass;
    };
    struct Sat {
        SatelliteId id;
        int index;
    };

    std::vector<SystemLayout> LayoutFor(const ObsData& epoch);
    void DeclaredKinds(const ObsData& epoch, SystemLayout& layout);
    static std::vector<std::string> Codes(const SystemLayout& layout);
    // The satellite's values of the layout's signals into values_.
    void ReadSignals(const ObsData& epoch, int sat, const SystemLayout& layout);
    bool AppendSatellite(const ObsData& epoch, int sat, const SatelliteId& id, const SystemLayout& layout);
    // Room for `bytes` more in text_ after size_, where they are written.
    char* Room(std::size_t bytes);
    // The epoch record into text_ (its first size_ bytes); the number of
    // satellites in it.
    int Compose(const ObsData& epoch, const std::vector<SystemLayout>& layout);
    std::string Header(int week, double sow, const std::vector<SystemLayout>& layout, OpenHeader& kept) const;
    std::vector<std::pair<int, int>> GlonassSlots() const;
    // Where the position came from: 0 none, then the constants below.
    static constexpr int kPositionGiven = 1, kPositionRecord = 2, kPositionCode = 3;
    std::optional<std::array<double, 3>> Position(int& source) const;
    std::string PositionLines(int& source) const;
    bool Open(int week, double sow, double t, double period_start, const std::vector<SystemLayout>& layout);
    // Whether a file of an earlier run holds this run's kind of data and
    // ends before t; then it is cut back to its last whole epoch and its
    // kept header records are taken over.
    bool CanContinue(OutputFile& existing, const std::string& header, double t);
    void Fail(const std::string& why);
    void NoteSpacing(double t);
    // Rewrites the kept header records that changed; false when writing fails.
    bool UpdateHeader();

    RinexObsOptions options_;
    std::optional<std::array<double, 3>> position_;
    int position_source_ = 0;
    std::optional<std::array<double, 3>> code_position_;
    std::optional<int> leap_seconds_;
    std::optional<std::array<int, 3>> leap_future_;  // dtLSF, WN_LSF, DN
    GlonassFrequencies glonass_k_;

    OutputFile file_;
    FilePeriods periods_;
    // The period's file failed: its epochs are dropped until the next period.
    bool broken_ = false;
    bool long_name_ = false;  // the file's name is the long name the writer chose
    std::vector<SystemLayout> layout_;
    OpenHeader kept_;
    double last_epoch_ = -1.0;
    // Spacings between written epochs, milliseconds, with their counts.
    std::vector<std::pair<long long, long>> spacings_;

    // Reused for every epoch: no allocation once they have grown.
    std::string text_;
    std::size_t size_ = 0;
    std::vector<Sat> sats_;
    std::vector<SignalValues> values_;

    std::vector<std::string> files_;
    std::vector<std::string> failed_files_;
    std::vector<std::string> failures_;
    std::string error_;
    Counts counts_;
};

}  // namespace output
