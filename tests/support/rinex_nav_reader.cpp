/*
 * Reads a navigation file in two passes: the lines after the header are first grouped into
 * records, then each record of a G satellite is cut into fixed columns and becomes one ephemeris.
 * The first malformed GPS record ends the read with a message. The clock epoch is kept as a
 * calendar date and turned into week and seconds on request. A separate function maps an accuracy
 * in metres to its URA index.
 */
#include "support/rinex_nav_reader.h"
#include "simrx/gps_time.h"
#include "support/rinex_text.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace testsupport {

namespace {


double GpsSeconds(const RinexGpsEphemeris& r) {
    // Counts from 6 January 1980, the start of GPS time. No leap seconds enter, since toc is
    // already GPS time: 13 January 1980, 00:00, gives 7 days or 604800 s, which is week 1, second
    // 0.
    const long days = rinex_text::DaysFromCivil(r.year, r.month, r.day) -
                      rinex_text::DaysFromCivil(1980, 1, 6);
    return static_cast<double>(days) * 86400.0 + r.hour * 3600.0 + r.minute * 60.0 + r.second;
}

// One 19-character field starting at column col; blank reads as 0. False
// when the field holds something that is not a number.
bool Field(const std::string& line, std::size_t col, double& out) {
    out = 0.0;
    // Trailing fields may be cut off a line; substr would throw for a column beyond the end.
    if (col >= line.size()) return true;
    std::string f = line.substr(col, 19);
    // strtod does not know the Fortran exponent letter: it would stop at the D of 1.5D-03 and the
    // check below would reject the rest.
    for (char& c : f)
        if (c == 'D' || c == 'd') c = 'E';
    const auto first = f.find_first_not_of(' ');
    if (first == std::string::npos) return true;
    char* end = nullptr;
    out = std::strtod(f.c_str() + first, &end);
    // Only blanks may follow the number, so "12 3" fails, as does text where strtod converted
    // nothing.
    for (; *end; ++end)
        if (*end != ' ') return false;
    return true;
}

// Reads the four fields at columns 4, 23, 42 and 61. A null destination drops the value, but the
// field must still be a number or blank.
bool Orbit(const std::string& line, double* a, double* b, double* c, double* d) {
    double* dst[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) {
        double v = 0.0;
        if (!Field(line, 4 + 19 * static_cast<std::size_t>(k), v)) return false;
        if (dst[k]) *dst[k] = v;
    }
    return true;
}

bool ParseGps(const std::vector<std::string>& lines, RinexGpsEphemeris& r, std::string& error) {
    // The message uses lines[0], so the caller must pass at least one line.
    if (lines.size() < 8) {
        error = "GPS record with " + std::to_string(lines.size()) + " lines: " + lines[0];
        return false;
    }
    const std::string& l0 = lines[0];
    // The epoch ends at column 22, so 23 characters keep the substr calls below in range; missing
    // clock terms read as 0.
    if (l0.size() < 23) {
        error = "short GPS record line: " + l0;
        return false;
    }
    r.prn = std::atoi(l0.substr(1, 2).c_str());
    r.year = std::atoi(l0.substr(4, 4).c_str());
    r.month = std::atoi(l0.substr(9, 2).c_str());
    r.day = std::atoi(l0.substr(12, 2).c_str());
    r.hour = std::atoi(l0.substr(15, 2).c_str());
    r.minute = std::atoi(l0.substr(18, 2).c_str());
    r.second = std::atof(l0.substr(21, 2).c_str());
    bool ok = Field(l0, 23, r.af0) && Field(l0, 42, r.af1) && Field(l0, 61, r.af2);
    ok = ok && Orbit(lines[1], &r.iode, &r.crs, &r.deltaN, &r.m0);
    ok = ok && Orbit(lines[2], &r.cuc, &r.e, &r.cus, &r.sqrtA);
    ok = ok && Orbit(lines[3], &r.toe, &r.cic, &r.omega0, &r.cis);
    ok = ok && Orbit(lines[4], &r.i0, &r.crc, &r.omega, &r.omegaDot);
    ok = ok && Orbit(lines[5], &r.idot, &r.codesOnL2, &r.week, &r.l2pFlag);
    ok = ok && Orbit(lines[6], &r.accuracy, &r.health, &r.tgd, &r.iodc);
    ok = ok && Orbit(lines[7], &r.transmissionTime, &r.fitInterval, nullptr, nullptr);
    if (!ok) error = "unreadable number in the record of " + l0.substr(0, 3);
    return ok;
}

}  // namespace

int RinexGpsEphemeris::TocWeek() const {
    // Full weeks since 1980, without the 1024-week rollover.
    return static_cast<int>(std::floor(GpsSeconds(*this) / simrx::kSecondsPerWeek));
}

double RinexGpsEphemeris::TocSecondsOfWeek() const { return GpsSeconds(*this) - TocWeek() * simrx::kSecondsPerWeek; }

// Adds to out without clearing it, so pass a fresh one; records parsed before a failure stay in
// it.
bool ReadRinexNav(const std::string& path, RinexNavFile& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string line;
    bool header = true;
    std::vector<std::vector<std::string>> records;
    while (std::getline(in, line)) {
        // A carriage return left on the line would make its last number unreadable.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (header) {
            if (line.find("LEAP SECONDS", 60) != std::string::npos) out.leapSeconds = std::atoi(line.substr(0, 6).c_str());
            if (line.find("END OF HEADER", 60) != std::string::npos) header = false;
            continue;
        }
        if (line.empty()) continue;
        // A record starts with its satellite in column 0; its continuation
        // lines are indented.
        if (line[0] != ' ') records.emplace_back();
        if (records.empty()) {
            error = "data before the first record: " + line;
            return false;
        }
        records.back().push_back(line);
    }
    if (header) {
        error = "no END OF HEADER in " + path;
        return false;
    }
    for (const auto& rec : records) {
        // Skipped before parsing, so shorter records of other systems do not fail the eight-line
        // test. rec[0][0] exists because empty lines were dropped.
        if (rec[0][0] != 'G') continue;
        RinexGpsEphemeris r;
        if (!ParseGps(rec, r, error)) return false;
        out.gps.push_back(r);
    }
    return true;
}

unsigned UraIndexFromMetres(double metres) {
    unsigned best = 0;
    double best_diff = 1e300;
    for (unsigned n = 0; n <= 14; ++n) {
        const double nominal = n <= 6 ? std::pow(2.0, 1.0 + n / 2.0) : std::pow(2.0, n - 2.0);
        // Compares ratios, not differences: 24 m is equally far from 16 and 32, but closer to 32
        // by ratio, so it gets index 7. For 0 m each difference is infinite and the index stays 0.
        const double diff = std::fabs(std::log(metres / nominal));
        if (diff < best_diff) {
            best_diff = diff;
            best = n;
        }
    }
    return metres > 6144.0 ? 15u : best;
}

}  // namespace testsupport
