/*
 * Reads RINEX 3 observation and navigation files into RinexObs and RinexNav. LineReader delivers
 * lines and counts them, Field cuts fixed columns out of them, and Number and Integer turn the
 * text into values or nothing. Both readers finish the header before the records, because it
 * decides how these are read: the type lists give the observation columns, while version and leap
 * seconds affect the GLONASS records. The first line that cannot be accepted ends the reading with
 * false and a message naming path and line. The output is not cleared at the start or on failure,
 * so it may then hold part of a file.
 */
#include "simrx/rinex.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace simrx {

namespace {

// Columns count from 0. Lines often end before their last fields, and substr throws for a start
// beyond the end, so a missing field comes back as an empty string.
std::string Field(const std::string& line, std::size_t start, std::size_t width) {
    if (start >= line.size()) return {};
    return line.substr(start, width);
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Gives nothing for a blank field or for text with anything left over, such as "12x", so callers
// can tell a missing value from zero.
std::optional<double> Number(const std::string& text) {
    std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    for (char& c : t)
        if (c == 'D' || c == 'd') c = 'E';
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0') return std::nullopt;
    return v;
}

double NumberOr(const std::string& text, double fallback) { return Number(text).value_or(fallback); }

std::optional<int> Integer(const std::string& text) {
    const auto v = Number(text);
    // The test is written in the negative so that NaN, which fails every comparison, is refused
    // too. Converting a double outside the range of int would be undefined. A fraction is cut off:
    // 2.9 gives 2.
    if (!v || !(std::fabs(*v) < 2147483647.0)) return std::nullopt;
    return static_cast<int>(*v);
}

// Header labels stand in columns 61 to 80, so a line with a label that is not empty has more than
// 60 characters.
std::string Label(const std::string& line) { return Trim(Field(line, 60, 20)); }

std::string Where(const std::string& path, long lineNo) { return path + ":" + std::to_string(lineNo) + ": "; }

std::optional<GpsTime> DateTime(int y, int mo, int d, int h, int mi, double s) {
    // Seconds up to just below 61 let a leap second through: 23:59:60 adds 86400 s to the start of
    // the date, which is midnight of the next day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 24 || mi < 0 || mi > 59 || s < 0.0 || s >= 61.0)
        return std::nullopt;
    return Add(StartOfDate(y, mo, d), h * 3600.0 + mi * 60.0 + s);
}

// A RINEX 3 line is at most a few hundred characters (an observation line
// grows by 16 per type); anything longer is not RINEX, and a file without
// line ends (a device, a binary file) must not be read into one string.
constexpr std::size_t kMaxLine = 4096;

// Hands out one line at a time and adds to the caller's line number. Next returns false both at
// the end of the file and at an overlong line, so callers must ask TooLong to tell the two apart.
// Once a line was too long, no more are read.
class LineReader {
public:
    explicit LineReader(const std::string& path) : in_(path, std::ios::binary) {}
    explicit operator bool() const { return static_cast<bool>(in_); }
    bool TooLong() const { return too_long_; }

    // The next line without its end (LF or CR LF); false at the end of the
    // file or at a line longer than kMaxLine.
    bool Next(std::string& line, long& lineNo) {
        line.clear();
        if (too_long_) return false;
        std::streambuf* buf = in_.rdbuf();
        // Tells an empty line from the end of the file. A last line without a line end is still
        // delivered.
        bool any = false;
        for (;;) {
            const int c = buf->sbumpc();
            if (c == std::char_traits<char>::eof()) break;
            any = true;
            if (c == '\n') break;
            // The line end is tested before this, so a line of exactly 4096 characters passes and
            // the next character makes it too long.
            if (line.size() == kMaxLine) {
                too_long_ = true;
                // Counts the overlong line as well, so that the message points at it and not at
                // the line before.
                ++lineNo;
                return false;
            }
            line.push_back(static_cast<char>(c));
        }
        if (!any) return false;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

private:
    std::ifstream in_;
    bool too_long_ = false;
};

bool Next(LineReader& in, std::string& line, long& lineNo) { return in.Next(line, lineNo); }

std::string TooLong(const std::string& kind) {
    return "a line longer than " + std::to_string(kMaxLine) + " characters: not a RINEX " + kind + " file";
}

}  // namespace

// The index also fits the values of a satellite of that system, which ReadRinexObs lays out in the
// order of this list. An unknown system and an unknown type both give -1.
int RinexObs::TypeIndex(char system, const std::string& type) const {
    const auto it = types.find(system);
    if (it == types.end()) return -1;
    for (std::size_t i = 0; i < it->second.size(); ++i)
        if (it->second[i] == type) return static_cast<int>(i);
    return -1;
}

// Epochs are appended in file order, and a satellite's values follow the type list of its system.
// The error pointer may be null.
bool ReadRinexObs(const std::string& path, RinexObs& out, std::string* error) {
    LineReader in(path);
    if (!in) {
        if (error) *error = "cannot open the observation file " + path;
        return false;
    }
    auto fail = [&](long n, const std::string& what) {
        // A read that stops at an overlong line looks to the callers like the end of the file. The
        // text they pass is then replaced by the real reason.
        if (error) *error = Where(path, n) + (in.TooLong() ? TooLong("observation") : what);
        return false;
    };
    std::string line;
    long n = 0;
    char typesSystem = 0;
    std::size_t typesExpected = 0;
    bool header = true;
    while (header && Next(in, line, n)) {
        const std::string label = Label(line);
        if (n == 1 && label != "RINEX VERSION / TYPE")
            return fail(n, "not a RINEX file: it does not begin with a RINEX VERSION / TYPE line");
        if (label == "RINEX VERSION / TYPE") {
            // A version that cannot be read counts as 0 and is refused by the range test below.
            out.version = NumberOr(Field(line, 0, 9), 0.0);
            if (out.version < 3.0 || out.version >= 4.0)
                return fail(n, "RINEX version " + Trim(Field(line, 0, 9)) + " is not 3.xx: convert the file to RINEX 3");
            if (Field(line, 20, 1) != "O") return fail(n, "not an observation file (type '" + Field(line, 20, 1) + "')");
        } else if (label == "APPROX POSITION XYZ") {
            const auto x = Number(Field(line, 0, 14)), y = Number(Field(line, 14, 14)), z = Number(Field(line, 28, 14));
            if (x && y && z) out.approxPosition = Vec3{*x, *y, *z};
        } else if (label == "SYS / # / OBS TYPES") {
            // A letter in the first column starts the list of a system; a blank one continues the
            // list before it. With 20 types the first line gives 13 and the next one 7.
            if (line[0] != ' ') {
                typesSystem = line[0];
                typesExpected = static_cast<std::size_t>(Integer(Field(line, 3, 3)).value_or(0));
                // Starting afresh keeps a list already in the output from being extended, which
                // would shift the observation columns.
                out.types[typesSystem].clear();
            }
            auto& list = out.types[typesSystem];
            for (std::size_t k = 0; k < 13 && list.size() < typesExpected; ++k) {
                const std::string t = Trim(Field(line, 7 + 4 * k, 3));
                if (t.empty()) break;
                list.push_back(t);
            }
        } else if (label == "GLONASS SLOT / FRQ #") {
            for (std::size_t k = 0; k < 8; ++k) {
                // Up to eight pairs of satellite and frequency channel, 7 columns apart: the first
                // satellite is at column 4 with its channel at 8, the second at 11 and 15. Blank
                // pairs are passed over.
                const std::string sat = Field(line, 4 + 7 * k, 3);
                const auto ch = Integer(Field(line, 8 + 7 * k, 2));
                if (sat.size() == 3 && sat[0] == 'R' && ch) {
                    if (auto slot = Integer(sat.substr(1))) out.glonassChannels[*slot] = *ch;
                }
            }
        } else if (label == "END OF HEADER") {
            header = false;
        }
    }
    // The loop ended because the lines ran out, not because the header was complete.
    if (header) return fail(n, "no END OF HEADER line: not a RINEX observation file");
    if (out.types.empty()) return fail(n, "the header lists no observation types");

    while (Next(in, line, n)) {
        if (line.empty()) continue;
        if (line[0] != '>') return fail(n, "expected an epoch line starting with '>'");
        const auto y = Integer(Field(line, 2, 4)), mo = Integer(Field(line, 7, 2)), d = Integer(Field(line, 10, 2));
        const auto h = Integer(Field(line, 13, 2)), mi = Integer(Field(line, 16, 2));
        const auto s = Number(Field(line, 18, 11));
        const auto flag = Integer(Field(line, 31, 1));
        const auto count = Integer(Field(line, 32, 3));
        if (!y || !mo || !d || !h || !mi || !s || !flag || !count || *count < 0)
            return fail(n, "malformed epoch line");
        // For these flags the count is a number of lines, which must be stepped over or the next
        // one would be taken for an epoch line. For other flags it is the number of satellites.
        if (*flag >= 2 && *flag <= 5) {  // event: header lines follow
            for (int i = 0; i < *count; ++i)
                if (!Next(in, line, n)) return fail(n, "file ends inside an event record");
            continue;
        }
        RinexEpoch epoch;
        const auto t = DateTime(*y, *mo, *d, *h, *mi, *s);
        if (!t) return fail(n, "epoch time out of range");
        epoch.time = *t;
        epoch.flag = *flag;
        epoch.clockOffset = Number(Field(line, 41, 15));
        for (int i = 0; i < *count; ++i) {
            if (!Next(in, line, n)) return fail(n, "file ends inside an epoch");
            if (line.size() < 3) return fail(n, "satellite line too short");
            const char system = line[0];
            const auto prn = Integer(Field(line, 1, 2));
            if (!prn) return fail(n, "malformed satellite number");
            const auto it = out.types.find(system);
            // A system without a type list cannot be split into columns. Its line has been read
            // already, so the count of satellites stays in step.
            if (it == out.types.end()) continue;
            RinexSatObs so;
            so.system = system;
            so.prn = *prn;
            so.values.resize(it->second.size());
            for (std::size_t k = 0; k < it->second.size(); ++k) {
                // Each observation takes 16 columns after the satellite name: 14 for the value and
                // one each for lli and ssi. The third one has its value at 35, lli at 49 and ssi
                // at 50. Where the line ends early the fields are empty and present is not set.
                const std::size_t at = 3 + 16 * k;
                RinexValue& v = so.values[k];
                if (auto x = Number(Field(line, at, 14))) {
                    v.value = *x;
                    v.present = true;
                }
                v.lli = Integer(Field(line, at + 14, 1)).value_or(0);
                v.ssi = Integer(Field(line, at + 15, 1)).value_or(0);
            }
            epoch.satellites.push_back(std::move(so));
        }
        out.epochs.push_back(std::move(epoch));
    }
    // The loop also ends at an overlong line, which must not pass for the end of the file. The
    // message text is empty because fail supplies its own.
    if (in.TooLong()) return fail(n, "");
    return true;
}

// Stores GPS and GLONASS records; those of other systems are read past by their number of lines.
bool ReadRinexNav(const std::string& path, RinexNav& out, std::string* error) {
    LineReader in(path);
    if (!in) {
        if (error) *error = "cannot open the navigation file " + path;
        return false;
    }
    auto fail = [&](long n, const std::string& what) {
        if (error) *error = Where(path, n) + (in.TooLong() ? TooLong("navigation") : what);
        return false;
    };
    std::string line;
    long n = 0;
    bool header = true;
    while (header && Next(in, line, n)) {
        const std::string label = Label(line);
        if (n == 1 && label != "RINEX VERSION / TYPE")
            return fail(n, "not a RINEX file: it does not begin with a RINEX VERSION / TYPE line");
        if (label == "RINEX VERSION / TYPE") {
            out.version = NumberOr(Field(line, 0, 9), 0.0);
            if (out.version < 3.0 || out.version >= 4.0)
                return fail(n, "RINEX version " + Trim(Field(line, 0, 9)) + " is not 3.xx: convert the file to RINEX 3");
            if (Field(line, 20, 1) != "N") return fail(n, "not a navigation file (type '" + Field(line, 20, 1) + "')");
        } else if (label == "IONOSPHERIC CORR") {
            const std::string kind = Field(line, 0, 4);
            std::array<double, 4> v{};
            bool ok = true;
            // The four coefficients count only as a set: one unreadable field and the line is
            // ignored.
            for (std::size_t k = 0; k < 4; ++k) {
                const auto x = Number(Field(line, 5 + 12 * k, 12));
                ok = ok && x.has_value();
                v[k] = x.value_or(0.0);
            }
            if (ok && kind == "GPSA") out.gpsAlpha = v;
            if (ok && kind == "GPSB") out.gpsBeta = v;
        } else if (label == "TIME SYSTEM CORR") {
            if (Field(line, 0, 4) == "GPUT") {
                out.a0 = Number(Field(line, 5, 17));
                out.a1 = Number(Field(line, 22, 16));
                out.tot = Integer(Field(line, 38, 7)).value_or(0);
                out.wnt = Integer(Field(line, 45, 5)).value_or(0);
            }
        } else if (label == "LEAP SECONDS") {
            // Needed before the first record, since GLONASS times are shifted by it. A number that
            // cannot be read falls back to the built-in value.
            out.leapSeconds = Integer(Field(line, 0, 6)).value_or(kLeapSeconds);
        } else if (label == "END OF HEADER") {
            header = false;
        }
    }
    if (header) return fail(n, "no END OF HEADER line: not a RINEX navigation file");

    while (Next(in, line, n)) {
        if (Trim(line).empty()) continue;
        const char system = line[0];
        // Faults found after the whole record has been read are reported at its first line, where
        // the date stands.
        const long first = n;
        const auto prn = Integer(Field(line, 1, 2));
        const auto y = Integer(Field(line, 4, 4)), mo = Integer(Field(line, 9, 2)), d = Integer(Field(line, 12, 2));
        const auto h = Integer(Field(line, 15, 2)), mi = Integer(Field(line, 18, 2));
        const auto s = Number(Field(line, 21, 2));
        if (!prn || !y || !mo || !d || !h || !mi || !s) return fail(n, "malformed record line");
        // Collects the record as one flat list: three values from the first line, then four from
        // each further line, so field k of further line i is at 3 + 4 * i + k. Blank fields go in
        // as 0.0 to keep the later positions right.
        std::vector<double> v = {NumberOr(Field(line, 23, 19), 0.0), NumberOr(Field(line, 42, 19), 0.0),
                                 NumberOr(Field(line, 61, 19), 0.0)};
        // The number of further lines depends on the system, and for GLONASS on the version, which
        // has one more from 3.05 on. A wrong number would make the next read start in the middle
        // of a record.
        const int lines = system == 'R' ? (out.version >= 3.05 ? 4 : 3) : system == 'S' ? 3 : 7;
        for (int i = 0; i < lines; ++i) {
            if (!Next(in, line, n)) return fail(n, "file ends inside a record");
            for (std::size_t k = 0; k < 4; ++k) v.push_back(NumberOr(Field(line, 4 + 19 * k, 19), 0.0));
        }
        const auto toc = DateTime(*y, *mo, *d, *h, *mi, *s);
        if (!toc) return fail(first, "record time out of range");
        if (system == 'G') {
            RinexGpsNav g;
            g.prn = *prn;
            g.toc = *toc;
            // The order of this table is the order of the values in the file, so an entry moved
            // here would receive another one's value. It has 29 entries, and the 31 values of a
            // GPS record cover them.
            double* fields[] = {&g.af0,   &g.af1,      &g.af2,      &g.iode,     &g.crs,          &g.deltaN,
                                &g.m0,    &g.cuc,      &g.e,        &g.cus,      &g.sqrtA,        &g.toe,
                                &g.cic,   &g.omega0,   &g.cis,      &g.i0,       &g.crc,          &g.omega,
                                &g.omegaDot, &g.idot,  &g.l2Codes,  &g.week,     &g.l2pFlag,      &g.accuracy,
                                &g.health, &g.tgd,     &g.iodc,     &g.transmission, &g.fitInterval};
            for (std::size_t k = 0; k < std::size(fields); ++k) *fields[k] = v[k];
            // The square root of A is about 5153 for GPS orbits. A blank field has become 0.0 and
            // is caught here, which fails the whole file and not just the record.
            if (g.sqrtA < 1000.0) return fail(first, "GPS record with an implausible square root of A");
            out.gps.push_back(g);
        } else if (system == 'R') {
            RinexGlonassNav r;
            r.slot = *prn;
            // With 18 leap seconds, a record for 00:15:00 UTC gets the time 00:15:18.
            r.tb = Add(*toc, out.leapSeconds);  // the file gives UTC
            r.minusTauN = v[0];
            r.gammaN = v[1];
            r.frameTime = v[2];
            // Each of the three further lines holds one axis: position, velocity, acceleration and
            // then one other value. That is why x, y and z are four apart. The file gives
            // kilometres, so 12000.5 becomes 12000500 m.
            r.position = {v[3] * 1e3, v[7] * 1e3, v[11] * 1e3};
            r.velocity = {v[4] * 1e3, v[8] * 1e3, v[12] * 1e3};
            r.acceleration = {v[5] * 1e3, v[9] * 1e3, v[13] * 1e3};
            r.health = v[6];
            r.channel = static_cast<int>(v[10]);
            r.age = v[14];
            out.glonass.push_back(r);
        }
    }
    if (in.TooLong()) return fail(n, "");
    return true;
}

}  // namespace simrx
