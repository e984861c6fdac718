#pragma once
// Quality check of a RINEX 3 observation file: completeness, gaps, epoch
// flags, receiver clock jumps, and per satellite and signal the counts, LLI
// marks, SNR, code multipath (MP1/MP2) and cycle slips found by the
// geometry-free and Melbourne-Wuebbena combinations.
//
// The file is read once, line by line (plain, gzip or Compact RINEX); memory
// is one epoch plus the figures and the per-epoch points the plots need.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quevlan::qc {

// Thresholds of the slip detectors; docs/qc.md explains the choice.
struct Thresholds {
    double gf_m = 0.05;  // least geometry-free jump against a linear prediction, metres
    double gf_sigmas = 6.0;  // and at least this many of its recent noise
    double mw_cycles = 2.0;  // least Melbourne-Wuebbena jump from its arc mean, wide-lane cycles
    double mw_sigmas = 6.0;  // and at least this many of its recent epoch noise
    double gap_factor = 1.5;  // an arc breaks after this many intervals without data
    int min_arc = 5;  // points an arc needs to enter MP1/MP2
};

struct Options {
    std::string nav_path;  // RINEX 3 navigation file (GPS LNAV, GLONASS) for elevations
    std::string display_name;  // the file as the report names it; empty: the path
    double mask_deg = 10.0;
    Thresholds thresholds;
};

// Time as seconds since the GPS epoch 1980-01-06 (the file's time system).
double CivilToSeconds(int year, int month, int day, int hour, int minute, double second);
std::string SecondsToText(double t);  // "2020-06-25 00:59:30"

struct Gap {
    double start = 0;  // first missing epoch
    double length = 0;  // seconds missing
    long epochs = 0;  // epochs missing
};

struct ClockJump {
    double time = 0;
    double ms = 0;  // size in milliseconds
    bool phase = false;  // phase jumps with the code (else code only)
};

struct Slip {
    double time = 0;
    std::string satellite;
    std::string kind;  // "LLI", "GF", "MW"
    std::string signal;  // phase observable for LLI, the pair for GF/MW
};

struct SignalStats {
    std::string type;  // observation code: C1C, L2W, S1C, D5Q
    long present = 0;  // values in the file
    long above_mask = 0;  // of those with an elevation at or above the mask
    long below_mask = 0;
    long lli = 0;  // phase values with the loss-of-lock bit set
    double snr_sum = 0;  // S observables only
    double snr_mean() const { return present ? snr_sum / static_cast<double>(present) : 0.0; }
};

// One epoch of a satellite, for the plots.
struct Point {
    float t = 0;  // seconds from the first epoch
    float elevation = -999.f;  // degrees; -999 without one
    float azimuth = 0.f;
    float mp1 = kNone, mp2 = kNone;  // arc mean removed, metres
    float snr1 = kNone, snr2 = kNone;  // dB-Hz of the MP pair's bands
    static constexpr float kNone = -1e9f;
};

struct MpSums {
    double sum2 = 0;
    long n = 0;
    double rms() const;
    void Add(const MpSums& o) {
        sum2 += o.sum2;
        n += o.n;
    }
};

struct SatelliteStats {
    std::string id;  // G05
    long epochs = 0;  // epochs with any value
    long expected_above_mask = -1;  // -1 without elevations
    long present_above_mask = 0;
    double first = 0, last = 0;
    std::map<std::string, SignalStats> signals;  // by observation code
    // The pair MP1/MP2 and the slip detectors use: e.g. C1C/L1C and C2W/L2W.
    std::string code1, phase1, code2, phase2;
    std::string snr1, snr2;  // the SNR observables of those bands
    MpSums mp1, mp2;
    long arcs = 0;
    long gf_slips = 0, mw_slips = 0, lli_slips = 0;
    std::vector<Point> points;
};

struct SystemStats {
    char system = 0;
    long satellites = 0;
    long observations = 0;  // satellite-epochs with data
    long expected_above_mask = -1;
    long present_above_mask = 0;
    MpSums mp1, mp2;
    long gf_slips = 0, mw_slips = 0, lli_slips = 0;
    std::string band1, band2;  // e.g. "1" and "2"
    double snr1_sum = 0, snr2_sum = 0;
    long snr1_n = 0, snr2_n = 0;
};

struct Report {
    static constexpr int kSchemaVersion = 1;
    std::string file;
    std::string version;  // "3.05"
    std::string marker, receiver;
    std::array<double, 3> position{};  // header approximate position, ECEF m
    bool have_position = false;
    bool position_from_code = false;  // the header gave none: a code solution
    double first = 0, last = 0, interval = 0;
    bool interval_from_header = false;
    long epochs_present = 0;  // epochs with observations (flags 0 and 1)
    long epochs_expected = 0;
    double completeness() const;
    std::map<int, long> epoch_flags;  // flag -> count
    std::vector<Gap> gaps;
    std::vector<ClockJump> clock_jumps;
    std::vector<Slip> slips;
    bool elevations = false;  // from a navigation file
    std::string elevation_systems;  // "GR": the systems with orbits
    std::string orbit_source = "the navigation file";
    std::string elevation_note;  // why not, when not
    double mask_deg = 10;
    Thresholds thresholds;
    std::map<char, SystemStats> systems;
    std::map<std::string, SatelliteStats> satellites;
    MpSums mp1, mp2;  // every system
};

// Reads and checks one file; false with a message in error when the file
// cannot be read or is no RINEX 3 observation file.
bool Analyse(const std::string& path, const Options& options, Report& report, std::string& error);

// The one-screen summary for the terminal.
std::string TextSummary(const Report& report);
// Every figure as JSON (docs/qc.md).
std::string JsonReport(const Report& report);
// A self-contained HTML page with inline SVG plots.
std::string HtmlReport(const Report& report);

// Frequency in Hz of band ('1'..'9') of a system, GLONASS with its channel;
// 0 when unknown.
double Frequency(char system, char band, int glonass_channel);

}  // namespace quevlan::qc
