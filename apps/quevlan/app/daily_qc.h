#pragma once
// The quality check of a station's daily observation file once the archive
// has given it its final name (quevlan run): the reports beside it and the
// key figures for the log and the monitor.
#include <map>
#include <optional>
#include <string>

#include "qc/qc.h"

namespace quevlan {

// What the monitor and the log show of one check.
struct QcFigures {
    std::string file;      // the checked file
    std::string nav_file;  // the navigation file used; empty: none
    double completeness_pct = 0;
    long epochs_expected = 0, epochs_present = 0;
    long slips = 0;
    std::optional<double> mp1_rms_m, mp2_rms_m;  // none: no MP values
    std::map<std::string, double> snr_mean;      // "G1", "R2": system and band, dB-Hz
    bool elevations = false;
    std::string elevation_note;  // why none, when none

    bool operator==(const QcFigures&) const = default;
};

QcFigures QcFiguresOf(const qc::Report& report);

// Checks a final daily file, with the same day's navigation file when
// nav_path names one (archive::QcWorker found it), and leaves FILE.qc.json
// and FILE.qc.html beside it. Without one, nav_note says why in the
// reports' elevation note. False with error.
bool CheckDailyFile(const std::string& daily_path, const std::string& nav_path, const std::string& nav_note,
                    QcFigures& figures, std::string& error);

// One line for the log: completeness, slips, MP1/MP2 RMS.
std::string QcLogLine(const QcFigures& figures);

}  // namespace quevlan
