/*
 * Runs the quality check on a finished daily file and boils its report down to a few figures.
 * CheckDailyFile fills them through QcFiguresOf and leaves them alone when the check fails;
 * QcLogLine turns them into one line of text.
 */
#include "app/daily_qc.h"

#include <cstdio>
#include <filesystem>

#include "app/qc_recording.h"

namespace quevlan {

namespace fs = std::filesystem;

QcFigures QcFiguresOf(const qc::Report& r) {
    QcFigures f;
    f.file = r.file;
    f.completeness_pct = r.completeness();
    f.epochs_expected = r.epochs_expected;
    f.epochs_present = r.epochs_present;
    f.slips = static_cast<long>(r.slips.size());
    // Without values the optional stays empty, which the log line shows as a dash instead of an
    // RMS of 0.
    if (r.mp1.n) f.mp1_rms_m = r.mp1.rms();
    if (r.mp2.n) f.mp2_rms_m = r.mp2.rms();
    for (const auto& [c, s] : r.systems) {
        // The key joins system and band, so G and 1 give G1. A system without values gets no
        // entry, which also avoids dividing by 0.
        if (s.snr1_n) f.snr_mean[std::string(1, c) + s.band1] = s.snr1_sum / static_cast<double>(s.snr1_n);
        if (s.snr2_n) f.snr_mean[std::string(1, c) + s.band2] = s.snr2_sum / static_cast<double>(s.snr2_n);
    }
    f.elevations = r.elevations;
    f.elevation_note = r.elevation_note;
    return f;
}

bool CheckDailyFile(const std::string& daily_path, const std::string& nav_path, const std::string& nav_note,
                    QcFigures& figures, std::string& error) {
    qc::Report report;
    if (!QcBesideFile(daily_path, nav_path, report, error, nav_path.empty() ? nav_note : std::string())) return false;
    figures = QcFiguresOf(report);
    figures.file = daily_path;
    figures.nav_file = nav_path;
    return true;
}

std::string QcLogLine(const QcFigures& f) {
    const auto rms = [](const std::optional<double>& v) {
        if (!v) return std::string("-");
        char b[32];
        std::snprintf(b, sizeof b, "%.3f m", *v);
        return std::string(b);
    };
    char head[256];
    std::snprintf(head, sizeof head, "qc %s: completeness %.1f %% (%ld of %ld epochs), %ld slips, MP1 %s, MP2 %s",
                  fs::path(f.file).filename().c_str(), f.completeness_pct, f.epochs_present, f.epochs_expected,
                  f.slips, rms(f.mp1_rms_m).c_str(), rms(f.mp2_rms_m).c_str());
    std::string line = head;
    // Added after the fixed buffer, which cuts at 255 characters, so a long note is kept whole.
    if (f.nav_file.empty()) line += "; " + (f.elevation_note.empty() ? "no elevations" : f.elevation_note);
    return line;
}

}  // namespace quevlan
