#pragma once
// RINEX 3.05 mixed observation files from the host's observation blocks
// (docs/rinex-output.md). Files are written from the first epoch on: the
// header holds what is known when a file opens, every epoch is written as
// one piece, and a file ends after a whole epoch.

#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/obs_data.h"
#include "output/obs_type_table.h"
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
    // Sampling interval, seconds; 0 leaves INTERVAL out (and gives "00U").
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
    void NotePosition(const APositionBlock& position);
    void NotePosition(const std::array<double, 3>& xyz);
    void SetLeapSeconds(int leap_seconds);
    void NoteUtc(const UTCT& utc);
    // GLONASS frequency numbers by slot (docs/obs-types.md says where the
    // host takes them from).
    void SetGlonassFrequencies(const std::map<int, int>& slot_to_k);

    // Ends the current file after its last whole epoch.
    void Close();

    // Every file opened, in order.
    const std::vector<std::string>& Files() const { return files_; }
    const std::string& last_error() const { return error_; }

    struct Counts {
        long epochs = 0;            // written
        long skipped_epochs = 0;    // no week, out of order, empty
        long unknown_satellites = 0;  // numbers no RINEX system takes
        long values_not_fitting = 0;  // left blank: too large for F14.3
    };
    const Counts& counts() const { return counts_; }

private:
    struct SystemLayout {
        char system;
        std::vector<SignalColumn> signals;
    };

    std::vector<SystemLayout> LayoutFor(const ObsData& epoch) const;
    std::string SatelliteLine(const ObsData& epoch, int sat, const SatelliteId& id, const SystemLayout& layout);
    std::string EpochText(const ObsData& epoch, const std::vector<SystemLayout>& layout, int* satellites);
    std::string Header(int week, double sow, const std::vector<SystemLayout>& layout) const;
    bool Open(int week, double sow, double period_start, const std::vector<SystemLayout>& layout);

    RinexObsOptions options_;
    std::optional<std::array<double, 3>> position_;
    std::optional<int> leap_seconds_;
    std::optional<std::array<int, 3>> leap_future_;  // dtLSF, WN_LSF, DN
    std::map<int, int> glonass_k_;

    std::ofstream file_;
    bool open_ = false;
    double period_start_ = 0.0;
    std::vector<SystemLayout> layout_;
    double last_epoch_ = -1.0;

    std::vector<std::string> files_;
    std::string error_;
    Counts counts_;
};

}  // namespace output
