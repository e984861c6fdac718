/*
 * Checks a RINEX 3 observation file and fills a report with completeness, gaps, multipath, cycle
 * slips, receiver clock jumps and, given broadcast orbits, elevations. Analyse reads the orbits,
 * may take a first pass for a station position, then feeds the lines to an Analyser, a state
 * machine over header, epochs and records. Records update their satellite's state, which carries
 * the slip and multipath work from epoch to epoch. Finish closes the open arcs and only then sums
 * satellites into systems. Times are seconds since 1980-01-06, distances metres.
 */
#include "qc/qc.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "crx/crx_codec.h"
#include "crx/gz_stream.h"
#include "qc/glonass_orbit.h"
#include "qc/gps_orbit.h"

namespace quevlan::qc {

namespace {

constexpr double kC = 299792458.0;
// One millisecond of light travel, 299792.458 m: the unit receiver clock jumps are measured in.
constexpr double kMsMetres = kC * 1e-3;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// An observation field, F14.3 as a rule: digits read straight, anything
// else through from_chars.
bool ParseObs(std::string_view s, double& v) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    if (i == s.size()) return false;
    const std::size_t n = s.size();
    // The short way needs a point with exactly three digits after it and at least one character
    // before it. The digits gather in one integer, so 23629347.915 becomes 23629347915 and a
    // single division by 1000 gives the value. A 14-column field cannot overflow 64 bits.
    if (n - i >= 5 && s[n - 4] == '.') {
        bool neg = false;
        std::size_t k = i;
        if (s[k] == '-') neg = true, ++k;
        std::int64_t x = 0;
        bool ok = k < n - 4;
        for (; ok && k < n - 4; ++k) {
            // A character below '0' wraps to a huge unsigned value, so the one test d < 10 rejects
            // everything that is no digit.
            const unsigned d = static_cast<unsigned>(s[k] - '0');
            ok = d < 10;
            x = x * 10 + d;
        }
        for (k = n - 3; ok && k < n; ++k) {
            const unsigned d = static_cast<unsigned>(s[k] - '0');
            ok = d < 10;
            x = x * 10 + d;
        }
        if (ok) {
            v = static_cast<double>(neg ? -x : x) / 1000.0;
            return true;
        }
    }
    s.remove_prefix(i);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole field must be used up: a number with other characters after it does not count as a
    // value.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double& v) {
    s = Trim(s);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Gives fallback for a blank field, for one that is no number and for a number with trailing
// characters, so callers pick a fallback outside the valid range where they must notice.
int ParseInt(std::string_view s, int fallback) {
    s = Trim(s);
    int v = fallback;
    // from_chars takes no leading plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : fallback;
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, so the leap day
// falls at a year's end and January and February belong to the year before. For 1980-01-06: year
// 1979, day of year 311, day 138737 of era 4, and 4 * 146097 + 138737 - 719468 = 3657.
long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Which attribute carries MP for a band: the first with both code and phase.
const char* Attributes(char sys, char band) {
    // The order of the letters is the order of preference; ChoosePair tries them from the left.
    switch (sys) {
        case 'G': return band == '1' ? "CWPYMXSL" : band == '2' ? "WPYLSXDCM" : "QXI";
        case 'J': return band == '1' ? "CXSLZ" : band == '2' ? "LXS" : "QXI";
        case 'R': return band == '1' ? "CP" : band == '2' ? "PC" : "QXI";
        case 'E': return band == '1' ? "CXBA" : "QXI";
        case 'C': return band == '1' ? "PXD" : "IXQPD";
        case 'S': return band == '1' ? "C" : "IQX";
        default: return "CPWXIQ";
    }
}

// The bands to look for, best first. ChoosePair takes the first two that have both code and phase,
// so for 'C' bands 2 and 7 win over 6 and 1 when all are there. An unknown system gets no bands
// and so no pair.
const char* Bands(char sys) {
    switch (sys) {
        case 'G':
        case 'J': return "125";
        case 'R': return "12";
        case 'E': return "157";
        case 'C': return "2761";
        case 'S': return "15";
        default: return "";
    }
}

// The observables of one system in header order, which is also their order in a record line, with
// the choice ChoosePair makes among them.
struct SystemTypes {
    std::vector<std::string> types;
    // Indices of the MP pair (code/phase of two bands) and the SNR of each; -1 absent.
    int c1 = -1, l1 = -1, c2 = -1, l2 = -1, s1 = -1, s2 = -1;
    char b1 = 0, b2 = 0;
    std::vector<int> role;  // per observable: its place in c1 l1 c2 l2 s1 s2, or -1
};

int IndexOf(const std::vector<std::string>& t, const std::string& code) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == code) return static_cast<int>(i);
    }
    return -1;
}

// Picks at most two bands and for each the first attribute with both code and phase; the SNR is
// optional. It must run after all types of the system are known, since it stores indices. With C1C
// L1C S1C C2W L2W S2W for GPS, the pair is 0, 1 and 3, 4, the SNRs are 2 and 5, and role becomes 0
// 1 4 2 3 5.
void ChoosePair(char sys, SystemTypes& st) {
    int found = 0;
    for (const char* b = Bands(sys); *b && found < 2; ++b) {
        for (const char* a = Attributes(sys, *b); *a; ++a) {
            const int c = IndexOf(st.types, std::string{'C', *b, *a});
            const int l = IndexOf(st.types, std::string{'L', *b, *a});
            if (c < 0 || l < 0) continue;
            const int s = IndexOf(st.types, std::string{'S', *b, *a});
            // The first band found fills the first slot, whichever band it is: a file with a pair
            // on band 2 but none on band 1 has b1 = '2'.
            if (found == 0) {
                st.c1 = c, st.l1 = l, st.s1 = s, st.b1 = *b;
            } else {
                st.c2 = c, st.l2 = l, st.s2 = s, st.b2 = *b;
            }
            ++found;
            break;
        }
    }
    // The inverse of the indices, so that Record can tell from a column at once what the value is
    // for.
    st.role.assign(st.types.size(), -1);
    const int idx[6] = {st.c1, st.l1, st.c2, st.l2, st.s1, st.s2};
    for (int k = 0; k < 6; ++k) {
        if (idx[k] >= 0) st.role[static_cast<std::size_t>(idx[k])] = k;
    }
}

// One epoch of an open arc. It holds an index into the satellite's points, not a pointer, because
// that vector grows while the arc is open. The two values still contain the arc's unknown phase
// constant, which CloseArc takes out.
struct ArcEntry {
    std::size_t point;
    double mp1, mp2;
};

// The last few magnitudes of a combination's noise; its scale is robust to
// the slips themselves (one outlier does not move a median).
struct NoiseWindow {
    static constexpr std::size_t kSize = 16;
    std::array<double, kSize> v{};
    std::size_t n = 0, next = 0;
    void Add(double x) {
        // A ring: once kSize values are in, each new one replaces the oldest.
        v[next] = std::fabs(x);
        next = (next + 1) % kSize;
        if (n < kSize) ++n;
    }
    // One standard deviation (1.4826 times the median magnitude); 0 until
    // two values are in.
    double Sigma() const {
        if (n < 2) return 0.0;
        // nth_element reorders its range, so it works on a copy; the ring itself must keep its
        // order. With magnitudes 1, 2, 3 and 100 the element at index 2 is 3, giving 4.45, and the
        // outlier has no say.
        std::array<double, kSize> w = v;
        const auto mid = w.begin() + static_cast<std::ptrdiff_t>(n / 2);
        std::nth_element(w.begin(), mid, w.begin() + static_cast<std::ptrdiff_t>(n));
        return 1.4826 * *mid;
    }
};

// What the detectors and the arcs keep of a satellite between epochs.
struct SatState {
    SatelliteStats* stats = nullptr;
    std::vector<SignalStats*> signals;  // by the system's observable index
    // Compared with times_.size(), which is at least 1 while records are read, so 0 means not seen
    // yet.
    std::size_t epoch = 0;  // the last epoch (count) it was in
    double last_t = -1e300;  // last epoch with the whole pair
    // The last two geometry-free values in metres and their times, the newer one in gf1 and t1;
    // Pair extends the line through them.
    double gf1 = 0, gf2 = 0, t1 = 0, t2 = 0;
    int gf_n = 0;
    // Running mean and sum of squared deviations of the MW values in the open arc, in wide-lane
    // cycles, then the value of the previous epoch.
    double mw_mean = 0, mw_m2 = 0, mw_prev = 0;
    long mw_n = 0;
    // Recent noise of the two combinations, kept across arcs: the GF
    // residuals against the prediction and the MW epoch-to-epoch changes.
    NoiseWindow gf_noise, mw_noise;
    std::vector<ArcEntry> arc;
    // Clock jumps: band-1 code and phase (metres) of the previous epoch.
    double prev_t = -1e300, prev_p = 0, prev_l = 0, prev_dp = 0, prev_dt = 0;
    bool have_dp = false;
    // Elevation cache.
    double el_t = -1e300, el = -999, az = 0;
    const GpsEphemeris* eph = nullptr;
    GlonassTrack glo;
};

// The broadcast orbits elevations come from.
struct Orbits {
    GpsOrbits gps;
    GlonassOrbits glo;
};

// The upper median for an even count. It reorders v and reads an element, so v must not be empty;
// callers ask for at least three values first.
double Median(std::vector<double>& v) {
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Takes a file line by line through Line, then once through Finish, and writes into the caller's
// report as it goes. Nothing but the report and the per-satellite state is kept of earlier lines,
// so the order of the lines matters.
class Analyser {
public:
    // Options, report and orbits are held by reference or pointer and must outlive this object.
    // orbits may be null: then there are no elevations.
    Analyser(const Options& o, Report& r, const Orbits* orbits) : opt_(o), rep_(r), orbits_(orbits) {
        rep_.mask_deg = o.mask_deg;
        rep_.thresholds = o.thresholds;
    }

    // One line of RINEX; false with error_ on what cannot be read.
    bool Line(std::string_view line) {
        // Counts the lines handed in; for a Compact RINEX file these are the decoded lines, and
        // error messages use that count.
        ++line_no_;
        if (state_ == State::kFirst) return First(line);
        if (state_ == State::kHeader) return Header(line);
        if (state_ == State::kSkip) {
            // kSkip is entered only with skip_ above 0, so exactly that many lines are passed
            // over.
            if (--skip_ <= 0) state_ = State::kEpoch;
            return true;
        }
        if (state_ == State::kRecords) {
            Record(line);
            // Every line counts here, also one that Record ignores; otherwise the next epoch line
            // would be taken for a record.
            if (--records_left_ <= 0) {
                EndEpoch();
                state_ = State::kEpoch;
            }
            return true;
        }
        return Epoch(line);
    }

    bool Finish(std::string& error) {
        // An error from Line comes first: reading stopped there, so the later tests would only
        // blame the consequences.
        if (!error_.empty()) {
            error = error_;
            return false;
        }
        if (state_ == State::kFirst || state_ == State::kHeader) {
            error = "the file ends inside its header";
            return false;
        }
        // The file ended before the announced number of records, so Line has not closed this
        // epoch.
        if (state_ == State::kRecords) EndEpoch();
        if (times_.empty()) {
            error = "the file holds no observation epochs";
            return false;
        }
        // Arcs reach the multipath sums only when they are closed, and Summarise adds those sums
        // up, so this must come before it.
        for (auto& [id, s] : sats_) CloseArc(s);
        Summarise();
        return true;
    }

    const std::string& error() const { return error_; }
    // The position for a header that gives none.
    void SetCodePosition(const std::optional<std::array<double, 3>>& p) { code_position_ = p; }

private:
    // The path is kFirst, kHeader, then kEpoch, which leads to kRecords for observations or to
    // kSkip for event lines; both return to kEpoch when their line count is used up.
    enum class State { kFirst, kHeader, kEpoch, kRecords, kSkip };

    bool Fail(const std::string& what) {
        error_ = "line " + std::to_string(line_no_) + ": " + what;
        return false;
    }

    bool First(std::string_view line) {
        // The length test also makes the later look at column 20, the file type, valid.
        if (line.size() < 61 || line.substr(60, 20).find("RINEX VERSION / TYPE") != 0) {
            return Fail("no RINEX VERSION / TYPE line: not a RINEX file");
        }
        rep_.version = std::string(Trim(line.substr(0, 9)));
        if (rep_.version.empty() || rep_.version[0] != '3') {
            return Fail("RINEX version " + rep_.version + ": only RINEX 3 observation files are checked");
        }
        if (line[20] != 'O') return Fail("not an observation file (type '" + std::string(1, line[20]) + "')");
        state_ = State::kHeader;
        return true;
    }

    bool Header(std::string_view line) {
        const std::string_view label = line.size() > 60 ? Trim(line.substr(60)) : std::string_view{};
        if (label == "END OF HEADER") {
            // Only now is each type list complete, continuation lines included.
            for (auto& [sys, st] : types_) ChoosePair(sys, st);
            // A position in the header wins over the one computed from code, and the report notes
            // where it came from.
            if (!rep_.have_position && code_position_) {
                rep_.position = *code_position_;
                rep_.have_position = true;
                rep_.position_from_code = true;
            }
            state_ = State::kEpoch;
            return true;
        }
        if (label == "SYS / # / OBS TYPES") {
            std::size_t col = 7;
            // A system's first line carries its letter and the number of types; continuation lines
            // start blank and go on with the kept letter and count. One line has room for 13
            // types, so 16 types take 13 from the first line and 3 from the next.
            if (line[0] != ' ') {
                types_sys_ = line[0];
                types_left_ = ParseInt(line.substr(3, 3), 0);
                // A second list for the same system replaces the first instead of adding to it.
                types_[types_sys_].types.clear();
            }
            auto& t = types_[types_sys_].types;
            for (; types_left_ > 0 && col + 3 <= 60; col += 4) {
                const std::string_view code = Trim(line.substr(col, 3));
                if (code.empty()) break;
                t.emplace_back(code);
                --types_left_;
            }
        } else if (label == "INTERVAL") {
            double v = 0;
            // A zero or unreadable interval is ignored; Interval then falls back on the spacing of
            // the epochs.
            if (ParseDouble(line.substr(0, 10), v) && v > 0) {
                rep_.interval = v;
                rep_.interval_from_header = true;
            }
        } else if (label == "MARKER NAME") {
            rep_.marker = std::string(Trim(line.substr(0, 60)));
        } else if (label == "REC # / TYPE / VERS") {
            rep_.receiver = std::string(Trim(line.substr(20, 20)));
        } else if (label == "APPROX POSITION XYZ") {
            for (std::size_t i = 0; i < 3; ++i) ParseDouble(line.substr(i * 14, 14), rep_.position[i]);
            // The Earth's surface lies about 6.37e6 m from its centre, so a position of zeros, as
            // some headers have it, counts as none.
            rep_.have_position = std::hypot(rep_.position[0], rep_.position[1], rep_.position[2]) > 6.0e6;
        } else if (label == "GLONASS SLOT / FRQ #") {
            // Eight entries of seven columns a line: the satellite, a blank, two columns of
            // channel and a blank. The first blank satellite ends the list.
            for (std::size_t col = 4; col + 7 <= 60; col += 7) {
                const std::string_view sat = line.substr(col, 3);
                if (Trim(sat).empty()) break;
                // 99 is outside the channel range, so Frequency gives 0 for bands 1 and 2 and the
                // satellite gets no band pair.
                glo_channel_[std::string(sat)] = ParseInt(line.substr(col + 4, 2), 99);
            }
        }
        return true;
    }

    bool Epoch(std::string_view line) {
        if (Trim(line).empty()) return true;
        if (line[0] != '>' || line.size() < 35) return Fail("expected an epoch line starting with '>'");
        // The fallback -1 marks an unreadable flag or count, which the test below turns into an
        // error; a blank is unreadable too.
        const int flag = ParseInt(line.substr(31, 1), -1);
        const int n = ParseInt(line.substr(32, 3), -1);
        if (flag < 0 || n < 0) return Fail("bad epoch flag or satellite count");
        // Counted before the branch, so event records show up in the report although their lines
        // are skipped.
        ++rep_.epoch_flags[flag];
        if (flag >= 2) {
            // Events and cycle slip records: their lines are no observations.
            skip_ = n;
            state_ = n > 0 ? State::kSkip : State::kEpoch;
            return true;
        }
        double sec = 0;
        if (!ParseDouble(line.substr(19, 11), sec)) return Fail("bad epoch seconds");
        const int y = ParseInt(line.substr(2, 4), -1), mo = ParseInt(line.substr(7, 2), -1),
                  d = ParseInt(line.substr(10, 2), -1), h = ParseInt(line.substr(13, 2), -1),
                  mi = ParseInt(line.substr(16, 2), -1);
        if (y < 1980 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59) {
            return Fail("bad epoch date");
        }
        t_ = CivilToSeconds(y, mo, d, h, mi, sec);
        // Later code divides by time differences and looks back by one epoch, so a repeated or
        // earlier time ends the analysis with an error.
        if (!times_.empty() && t_ <= times_.back()) return Fail("epoch not after the one before");
        if (times_.empty()) rep_.first = t_;
        if (!times_.empty() && (min_dt_ <= 0 || t_ - times_.back() < min_dt_)) min_dt_ = t_ - times_.back();
        // Added before the records are read: in Record, times_.size() is the running number of the
        // current epoch.
        times_.push_back(t_);
        jump_d_.clear();
        jump_dd_.clear();
        records_left_ = n;
        state_ = n > 0 ? State::kRecords : State::kEpoch;
        return true;
    }

    // The header's interval if there is one, else the shortest spacing of epochs so far, else 1 s.
    // Without a header value the result can still shrink while the file is read.
    double Interval() const { return rep_.interval > 0 ? rep_.interval : (min_dt_ > 0 ? min_dt_ : 1.0); }

    bool HasOrbits(char sys) const {
        return orbits_ && ((sys == 'G' && !orbits_->gps.empty()) || (sys == 'R' && !orbits_->glo.empty()));
    }

    void Elevation(SatState& s, const std::string& id) {
        if (!rep_.have_position || !HasOrbits(id[0])) return;
        if (std::fabs(t_ - s.el_t) < 10.0) return;  // 10 s move a satellite by < 0.1 degree
        // The time is noted and the old value dropped before the search, so a satellite without an
        // ephemeris becomes unknown instead of keeping a stale elevation, and is not searched for
        // again for 10 s.
        s.el_t = t_;
        s.el = -999;
        const int prn = std::atoi(id.c_str() + 1);
        std::array<double, 3> p{};
        // Transmission about 75 ms before reception; the Earth turns meanwhile.
        constexpr double kFlight = 0.075;
        if (id[0] == 'G') {
            // An ephemeris stays in use for the hour around its toe.
            if (!s.eph || std::fabs(t_ - s.eph->toe_abs) > 3600.0) s.eph = orbits_->gps.Find(prn, t_);
            if (!s.eph) return;
            p = SatellitePosition(*s.eph, t_ - kFlight);
        } else {
            const GlonassEphemeris* e = orbits_->glo.Find(prn, t_);
            if (!e) return;
            p = s.glo.Position(*e, t_ - kFlight);
        }
        // The Earth turns by about 5.47e-6 rad in 75 ms, which moves a GPS satellite, some 26560
        // km from the Earth's centre, by up to about 145 m in the rotating frame.
        const double th = 7.2921151467e-5 * kFlight;
        // The right side is a complete new array before it is assigned, so both formulas read the
        // old x and y.
        p = {p[0] * std::cos(th) + p[1] * std::sin(th), -p[0] * std::sin(th) + p[1] * std::cos(th), p[2]};
        // Built at first use, when the header has been read and the position no longer changes.
        if (!topo_) topo_ = std::make_unique<Topocentric>(rep_.position);
        topo_->ElevationAzimuth(p, s.el, s.az);
    }

    void Record(std::string_view line) {
        if (line.size() < 3) return;
        const std::string id(line.substr(0, 3));
        if (id[1] == ' ') return;
        const auto ti = types_.find(id[0]);
        // A system without a type list in the header cannot be split into fields and is not
        // counted.
        if (ti == types_.end()) return;
        const SystemTypes& st = ti->second;
        SatState& s = Sat(id);
        SatelliteStats& ss = *s.stats;
        if (s.epoch == times_.size()) return;  // a satellite twice in an epoch counts once
        s.epoch = times_.size();
        Elevation(s, id);
        const bool have_el = s.el > -900;
        const bool above = have_el && s.el >= opt_.mask_deg;

        // Indexed by role: code and phase of the first band, then code and phase of the second.
        double v[4] = {0, 0, 0, 0};
        bool got[4] = {false, false, false, false};
        bool lli[2] = {false, false};
        float snr[2] = {Point::kNone, Point::kNone};
        bool any = false;
        for (std::size_t i = 0; i < st.types.size(); ++i) {
            // Each observable takes 16 columns after the three of the satellite: 14 for the value,
            // one for the LLI, one for the signal strength. The third one (i = 2) starts at column
            // 35.
            const std::size_t col = 3 + 16 * i;
            // Blank fields at the end of a line may be cut off, so a short line means absent
            // values, not an error.
            if (col >= line.size()) break;
            const std::string_view field = line.substr(col, std::min<std::size_t>(14, line.size() - col));
            const char kind = st.types[i][0];
            const int k = st.role[i];
            double x = 0;
            // Values nothing is computed from (Doppler, other tracking modes)
            // are only counted.
            if (k < 0 && kind != 'S') {
                bool blank = true;
                for (const char ch : field) blank = blank && ch == ' ';
                if (blank) continue;
            } else if (!ParseObs(field, x)) {
                continue;
            }
            any = true;
            // The slots are filled when an observable first has a value, so types that stay blank
            // get no entry in the report. Keeping the pointer saves a lookup by name for each
            // value.
            if (s.signals.size() < st.types.size()) s.signals.resize(st.types.size(), nullptr);
            if (!s.signals[i]) s.signals[i] = &Signal(ss, st.types[i]);
            SignalStats& sig = *s.signals[i];
            ++sig.present;
            if (have_el) ++(above ? sig.above_mask : sig.below_mask);
            // LLI is a digit 0-7; bit 0 is the loss of lock.
            const bool lost = kind == 'L' && col + 14 < line.size() && line[col + 14] >= '0' && line[col + 14] <= '7' &&
                              ((line[col + 14] - '0') & 1);
            // Each phase observable is counted by itself, so one loss of lock flagged on three
            // phases gives three LLI slips.
            if (lost) {
                ++sig.lli;
                ++ss.lli_slips;
                rep_.slips.push_back({t_, id, "LLI", st.types[i]});
            }
            // This sum is why an SNR outside the pair is parsed as well, while other unused values
            // are only tested for blanks.
            if (kind == 'S') sig.snr_sum += x;
            if (k < 0) continue;
            if (k < 4) {
                v[k] = x;
                // A value of zero counts as present in the statistics but is no measurement to
                // compute with.
                got[k] = x != 0.0;
                // Roles 1 and 3 are the two phases, so k / 2 gives band 0 or 1.
                if (k == 1 || k == 3) lli[k / 2] = lost;
            } else {
                snr[k - 4] = static_cast<float>(x);
            }
        }
        // A satellite listed with blank fields only does not count as observed in this epoch.
        if (!any) return;
        ++ss.epochs;
        if (ss.epochs == 1) ss.first = t_;
        ss.last = t_;
        if (have_el && above) ++ss.present_above_mask;
        Point pt;
        // Relative to the first epoch because of the float: at 1.4e9 seconds since 1980
        // neighbouring floats are 128 s apart, while within a day they are less than 0.01 s apart.
        pt.t = static_cast<float>(t_ - rep_.first);
        pt.elevation = static_cast<float>(s.el);
        pt.azimuth = static_cast<float>(s.az);
        pt.snr1 = snr[0];
        pt.snr2 = snr[1];
        // Must come before Pair, which files the arc entry under the index of the last point.
        ss.points.push_back(pt);

        const int ch = GloChannel(id);
        const double f1 = st.b1 ? Frequency(id[0], st.b1, ch) : 0.0;
        const double f2 = st.b2 ? Frequency(id[0], st.b2, ch) : 0.0;
        // The clock test needs only one band; the phase goes from cycles to metres by the
        // wavelength kC / f1.
        if (f1 > 0 && got[0] && got[1]) ClockSample(s, v[0], v[1] * kC / f1);
        if (f1 > 0 && f2 > 0 && got[0] && got[1] && got[2] && got[3]) Pair(s, f1, f2, v, lli);
    }

    // The band-1 code and phase changes since the previous epoch, for the
    // receiver clock jump test of the epoch.
    void ClockSample(SatState& s, double p, double l) {
        const double prev_epoch = times_.size() >= 2 ? times_[times_.size() - 2] : -1e300;
        if (s.prev_t == prev_epoch) {
            const double dp = p - s.prev_p, dl = l - s.prev_l;
            const double dt = t_ - s.prev_t;
            // The satellite's motion and the clock drift are the same in code and phase and
            // cancel. What stays is noise, a little ionosphere and any jump that moved the code
            // alone.
            jump_d_.push_back(dp - dl);
            // The previous change, scaled to this time step, predicts the code change. If the code
            // moved 500 m in the last 30 s and 300292.458 m in these 30 s, the rest is 299792.458
            // m, one millisecond.
            if (s.have_dp) jump_dd_.push_back(dp - s.prev_dp * dt / s.prev_dt);
            s.prev_dp = dp;
            s.prev_dt = dt;
            s.have_dp = true;
            jump_sats_.push_back(&s);
        } else {
            s.have_dp = false;
        }
        s.prev_t = t_;
        s.prev_p = p;
        s.prev_l = l;
    }

    // Takes one epoch with both codes and both phases: forms the combinations, decides whether the
    // arc goes on, and adds the epoch to the old or a new arc. The order matters: tests use the
    // state of earlier epochs, so this epoch enters that state only after them.
    void Pair(SatState& s, double f1, double f2, const double* v, const bool* lli) {
        const Thresholds& th = opt_.thresholds;
        SatelliteStats& ss = *s.stats;
        const double l1 = v[1] * kC / f1, l2 = v[3] * kC / f2;
        const double p1 = v[0], p2 = v[2];
        const double a = (f1 / f2) * (f1 / f2);
        // The factors add up to zero, so range and clocks cancel, and they also remove the
        // first-order ionosphere. For GPS bands 1 and 2, a is 1.647 and the line is p1 - 4.09 l1 +
        // 3.09 l2. Code multipath, noise and a constant from the phase ambiguities remain.
        const double mp1 = p1 - (1 + 2 / (a - 1)) * l1 + (2 / (a - 1)) * l2;
        const double mp2 = p2 - (2 * a / (a - 1)) * l1 + (2 * a / (a - 1) - 1) * l2;
        // Range and clocks cancel; the slowly changing ionosphere and a constant remain, so a
        // sudden step means a slip.
        const double gf = l1 - l2;
        // The wide-lane wavelength, 0.862 m for GPS bands 1 and 2.
        const double lw = kC / (f1 - f2);
        // Wide-lane phase less narrow-lane code, in wide-lane cycles. It is free of range, clocks
        // and first-order ionosphere, so within an arc it scatters about a constant.
        const double mw = ((f1 * l1 - f2 * l2) / (f1 - f2) - (f1 * p1 + f2 * p2) / (f1 + f2)) / lw;

        const bool gap = s.arc.empty() || t_ - s.last_t > th.gap_factor * Interval();
        bool brk = gap || lli[0] || lli[1];
        if (!gap) {
            // A straight line through the last two values: 1.00 m at 0 s and 1.02 m at 30 s
            // predict 1.04 m at 60 s. With one value in the arc, that value is the prediction.
            const double pred = s.gf_n >= 2 ? s.gf1 + (s.gf1 - s.gf2) * (t_ - s.t1) / (s.t1 - s.t2) : s.gf1;
            const double gf_res = gf - pred;
            const double mw_step = mw - s.mw_prev;
            // An arc already broken by an LLI is not tested, so that loss of lock is not reported
            // again as GF or MW.
            if (!brk) {
                const std::string pair = ss.phase1 + "/" + ss.phase2;
                // The noise scale only matters past the floor.
                if (std::fabs(gf_res) > th.gf_m && std::fabs(gf_res) > th.gf_sigmas * s.gf_noise.Sigma()) {
                    // The MW test below still runs, so one slip can be counted under both GF and
                    // MW.
                    ++ss.gf_slips;
                    rep_.slips.push_back({t_, ss.id, "GF", pair});
                    brk = true;
                }
                // The epoch noise of MW from its changes (each holds two epochs' noise).
                // The mean of fewer than five epochs is too noisy to test
                // against. Code multipath is correlated in time: the spread
                // about the arc mean is the larger scale once the arc has ten points.
                const double mw_dev = std::fabs(mw - s.mw_mean);
                // The sample standard deviation of the arc so far. Below ten values it is 0, and
                // that part of the test then lets any deviation through.
                const double arc_sd = s.mw_n >= 10 ? std::sqrt(s.mw_m2 / static_cast<double>(s.mw_n - 1)) : 0.0;
                if (s.mw_n >= 5 && mw_dev > th.mw_cycles && mw_dev > th.mw_sigmas * arc_sd &&
                    mw_dev > th.mw_sigmas * s.mw_noise.Sigma() / std::sqrt(2.0)) {
                    ++ss.mw_slips;
                    rep_.slips.push_back({t_, ss.id, "MW", pair});
                    brk = true;
                }
            }
            // Added only after the tests, so a value never widens the scale it is judged by.
            // Values with a slip go in as well; the median withstands them.
            s.gf_noise.Add(gf_res);
            s.mw_noise.Add(mw_step);
        }
        if (brk) {
            // Closed before this epoch is added, so the epoch that shows the slip is the first of
            // the new arc. The noise windows stay, since the receiver's noise does not change with
            // an arc.
            CloseArc(s);
            s.gf_n = 0;
            s.mw_n = 0;
            s.mw_mean = s.mw_m2 = 0;
        }
        s.arc.push_back({ss.points.size() - 1, mp1, mp2});
        // The older pair must be saved before the newer one is overwritten.
        s.gf2 = s.gf1, s.t2 = s.t1;
        s.gf1 = gf, s.t1 = t_;
        ++s.gf_n;
        ++s.mw_n;
        // Updates mean and squared deviations without keeping the values: dm uses the old mean,
        // the factor in the second step the new one. For 2 and then 4 the mean goes to 3 and mw_m2
        // to 2, a standard deviation of 1.41.
        const double dm = mw - s.mw_mean;
        s.mw_mean += dm / static_cast<double>(s.mw_n);
        s.mw_m2 += dm * (mw - s.mw_mean);
        s.mw_prev = mw;
        s.last_t = t_;
    }

    // Turns an arc into multipath residuals by subtracting its mean, which removes the unknown but
    // constant phase ambiguity. Values 3.0, 3.4 and 3.2 leave -0.2, 0.2 and 0, which adds 0.08 to
    // sum2 and 3 to n.
    void CloseArc(SatState& s) {
        SatelliteStats& ss = *s.stats;
        // The mean of a short arc would absorb much of the multipath itself. Such arcs add nothing
        // to the sums or to arcs, and their points get no residuals.
        if (static_cast<int>(s.arc.size()) >= opt_.thresholds.min_arc) {
            double m1 = 0, m2 = 0;
            for (const auto& e : s.arc) m1 += e.mp1, m2 += e.mp2;
            m1 /= static_cast<double>(s.arc.size());
            m2 /= static_cast<double>(s.arc.size());
            for (const auto& e : s.arc) {
                const double r1 = e.mp1 - m1, r2 = e.mp2 - m2;
                ss.mp1.sum2 += r1 * r1;
                ss.mp2.sum2 += r2 * r2;
                ss.points[e.point].mp1 = static_cast<float>(r1);
                ss.points[e.point].mp2 = static_cast<float>(r2);
            }
            ss.mp1.n += static_cast<long>(s.arc.size());
            ss.mp2.n += static_cast<long>(s.arc.size());
            ++ss.arcs;
        }
        s.arc.clear();
    }

    void EndEpoch() {
        // A jump of the receiver clock moves every satellite's code by the
        // same whole number of milliseconds: in code minus phase when the
        // phase is left alone, in the code's second difference when both move.
        // Epochs where no satellite moved by half a millisecond need no median.
        auto small = [](const std::vector<double>& v) {
            for (double x : v) {
                if (std::fabs(x) >= 0.5 * kMsMetres) return false;
            }
            return true;
        };
        // At least three satellites must agree, since a median of fewer would let one satellite's
        // slip pass for a clock jump. An empty jump_dd_ counts as small.
        if (jump_d_.size() >= 3 && !(small(jump_d_) && small(jump_dd_))) {
            const double d = Median(jump_d_) / kMsMetres;
            const double dd = jump_dd_.size() >= 3 ? Median(jump_dd_) / kMsMetres : 0.0;
            // At least half a millisecond and within 0.1 of a whole number: a median of 299800 m
            // is 1.00002 ms and is reported as 1, while 1.3 ms is not taken as a jump.
            if (std::fabs(d) >= 0.5 && std::fabs(d - std::round(d)) < 0.1) {
                rep_.clock_jumps.push_back({t_, std::round(d), false});
                // The jump is taken out of the code change kept for the next epoch. Left in, it
                // would make the next second difference show an equal jump back.
                for (SatState* s : jump_sats_) s->prev_dp -= std::round(d) * kMsMetres;
            } else if (std::fabs(dd) >= 0.5 && std::fabs(dd - std::round(dd)) < 0.1) {
                // The last value tells the two kinds apart: true here, where code and phase moved
                // together, false above, where only the code did.
                rep_.clock_jumps.push_back({t_, std::round(dd), true});
                for (SatState* s : jump_sats_) s->prev_dp -= std::round(dd) * kMsMetres;
            }
        }
        jump_sats_.clear();
        rep_.epochs_present = static_cast<long>(times_.size());
        rep_.last = t_;
    }

    SatState& Sat(const std::string& id) {
        // Looked up by system letter and number first: this runs for every record.
        const int prn = (id[1] == ' ' ? 0 : id[1] - '0') * 10 + (id[2] - '0');
        // Only a capital letter with a number from 0 to 99 has a place in the table; other names
        // go through the map.
        const bool direct = id[0] >= 'A' && id[0] <= 'Z' && prn >= 0 && prn < 100 && id[1] != ' ';
        const std::size_t key =
            direct ? static_cast<std::size_t>(id[0] - 'A') * 100 + static_cast<std::size_t>(prn) : 0;
        if (direct && by_key_[key]) return *by_key_[key];
        auto it = sats_.find(id);
        if (it != sats_.end()) return it->second;
        SatState& s = sats_[id];
        // Elements of a std::map do not move when others are added, so the pointer stays valid.
        if (direct) by_key_[key] = &s;
        s.stats = &rep_.satellites[id];
        s.stats->id = id;
        const SystemTypes& st = types_[id[0]];
        // ChoosePair sets code and phase together, so l1 is valid whenever c1 is; the SNRs are
        // tested by themselves.
        if (st.c1 >= 0)
            s.stats->code1 = st.types[static_cast<std::size_t>(st.c1)],
            s.stats->phase1 = st.types[static_cast<std::size_t>(st.l1)];
        if (st.s1 >= 0) s.stats->snr1 = st.types[static_cast<std::size_t>(st.s1)];
        if (st.s2 >= 0) s.stats->snr2 = st.types[static_cast<std::size_t>(st.s2)];
        if (st.c2 >= 0)
            s.stats->code2 = st.types[static_cast<std::size_t>(st.c2)],
            s.stats->phase2 = st.types[static_cast<std::size_t>(st.l2)];
        return s;
    }

    static SignalStats& Signal(SatelliteStats& ss, const std::string& type) {
        auto it = ss.signals.find(type);
        if (it == ss.signals.end()) {
            it = ss.signals.emplace(type, SignalStats{}).first;
            it->second.type = type;
        }
        return it->second;
    }

    // The frequency channel of a GLONASS satellite, from the header first; 99 when it is unknown.
    // Other systems get 0, which Frequency does not use for them.
    int GloChannel(const std::string& id) const {
        if (id[0] != 'R') return 0;
        const auto it = glo_channel_.find(id);
        if (it != glo_channel_.end()) return it->second;
        // Without GLONASS SLOT / FRQ # the ephemerides may know it.
        return orbits_ ? orbits_->glo.Channel(std::atoi(id.c_str() + 1)) : 99;
    }

    void Summarise() {
        const double iv = Interval();
        if (!rep_.interval_from_header) rep_.interval = iv;
        // Both ends count: from 0 to 86370 s at 30 s there are 2879 steps and 2880 epochs.
        rep_.epochs_expected = std::lround((rep_.last - rep_.first) / iv) + 1;
        for (std::size_t i = 1; i < times_.size(); ++i) {
            const double dt = times_[i] - times_[i - 1];
            if (dt > opt_.thresholds.gap_factor * iv) {
                // The gap begins where the first missing epoch would be. A step of 120 s at a 30 s
                // interval, if it counts as a gap, starts 30 s after the last epoch, lasts 90 s
                // and lacks 3 epochs.
                rep_.gaps.push_back({times_[i - 1] + iv, dt - iv, std::lround(dt / iv) - 1});
            }
        }
        // Expected observations above the mask: every healthy GPS satellite of
        // the navigation file at every expected epoch, on a grid of at most 30 s.
        if (orbits_ && rep_.have_position) {
            rep_.elevations = true;
            // At 1 s data only every 30th epoch is computed; at 30 s or slower every one, since
            // the step never falls below 1.
            const long step = std::max(1L, std::lround(30.0 / iv));
            const Topocentric topo(rep_.position);
            std::vector<std::pair<char, int>> sats;
            for (int prn : orbits_->gps.Satellites()) sats.emplace_back('G', prn);
            for (int slot : orbits_->glo.Satellites()) sats.emplace_back('R', slot);
            for (const auto& [sys, prn] : sats) {
                char id[8];
                // The same form as in the file, such as G05, so that the lookup meets the
                // satellites that were observed.
                std::snprintf(id, sizeof id, "%c%02d", sys, prn);
                long expected = 0;
                GlonassTrack track;
                for (long k = 0; k < rep_.epochs_expected; k += step) {
                    const double t = rep_.first + static_cast<double>(k) * iv;
                    std::array<double, 3> p{};
                    if (sys == 'G') {
                        const GpsEphemeris* e = orbits_->gps.Find(prn, t);
                        if (!e) continue;
                        p = SatellitePosition(*e, t);
                    } else {
                        const GlonassEphemeris* e = orbits_->glo.Find(prn, t);
                        if (!e) continue;
                        p = track.Position(*e, t);
                    }
                    double el = 0, az = 0;
                    topo.ElevationAzimuth(p, el, az);
                    // Each computed epoch stands for the whole step up to the next one, the last
                    // only for what is left: 100 epochs at a step of 30 count 30, 30, 30 and 10.
                    if (el >= opt_.mask_deg) expected += std::min(step, rep_.epochs_expected - k);
                }
                auto it = rep_.satellites.find(id);
                if (it == rep_.satellites.end()) {
                    // A satellite that was neither seen nor due above the mask gets no entry; one
                    // that was due but not seen does, with no epochs.
                    if (expected == 0) continue;
                    it = rep_.satellites.emplace(id, SatelliteStats{}).first;
                    it->second.id = id;
                }
                it->second.expected_above_mask = expected;
            }
            if (!orbits_->gps.empty()) rep_.elevation_systems.push_back('G');
            if (!orbits_->glo.empty()) rep_.elevation_systems.push_back('R');
        } else if (orbits_) {
            rep_.elevation_note = "no elevations: the header gives no approximate position";
        } else {
            rep_.elevation_note = "no elevations: no navigation file (--nav)";
        }
        for (auto& [id, ss] : rep_.satellites) {
            SystemStats& sy = rep_.systems[id[0]];
            sy.system = id[0];
            if (ss.epochs == 0 && ss.expected_above_mask <= 0) continue;
            ++sy.satellites;
            sy.observations += ss.epochs;
            // A negative value means that nothing is known of what to expect, and such satellites
            // stay out of both sums so that they compare like with like.
            if (ss.expected_above_mask >= 0) {
                // The system's sum may itself still be at a negative unknown mark, which must not
                // be added in.
                sy.expected_above_mask = std::max(0L, sy.expected_above_mask) + ss.expected_above_mask;
                sy.present_above_mask += ss.present_above_mask;
            }
            sy.mp1.Add(ss.mp1);
            sy.mp2.Add(ss.mp2);
            rep_.mp1.Add(ss.mp1);
            rep_.mp2.Add(ss.mp2);
            sy.gf_slips += ss.gf_slips;
            sy.mw_slips += ss.mw_slips;
            sy.lli_slips += ss.lli_slips;
            const auto ti = types_.find(id[0]);
            if (ti != types_.end()) {
                sy.band1 = ti->second.b1 ? std::string(1, ti->second.b1) : "";
                sy.band2 = ti->second.b2 ? std::string(1, ti->second.b2) : "";
            }
            for (const Point& p : ss.points) {
                if (p.snr1 > Point::kNone) sy.snr1_sum += p.snr1, ++sy.snr1_n;
                if (p.snr2 > Point::kNone) sy.snr2_sum += p.snr2, ++sy.snr2_n;
            }
        }
        // Slips of the same epoch keep the order in which they were found.
        std::stable_sort(rep_.slips.begin(), rep_.slips.end(),
                         [](const Slip& a, const Slip& b) { return a.time < b.time; });
    }

    const Options& opt_;
    Report& rep_;
    const Orbits* orbits_;
    State state_ = State::kFirst;
    long line_no_ = 0;
    std::string error_;
    std::map<char, SystemTypes> types_;
    char types_sys_ = 0;
    int types_left_ = 0;
    std::map<std::string, int> glo_channel_;
    std::map<std::string, SatState> sats_;
    std::vector<double> times_;
    double min_dt_ = 0;
    double t_ = 0;
    int records_left_ = 0;
    int skip_ = 0;
    std::vector<double> jump_d_, jump_dd_;
    std::vector<SatState*> jump_sats_;
    std::unique_ptr<Topocentric> topo_;
    std::optional<std::array<double, 3>> code_position_;
    // One slot for each of 26 letters and 100 numbers; null until Sat has met the satellite.
    std::vector<SatState*> by_key_ = std::vector<SatState*>(26 * 100, nullptr);
};

}  // namespace

// Seconds since 1980-01-06 00:00 in the time scale of the input, with no leap seconds applied.
// 1980-01-07 01:00:00 gives 86400 + 3600 = 90000.
double CivilToSeconds(int year, int month, int day, int hour, int minute, double second) {
    const long days = DaysFromCivil(year, month, day) - DaysFromCivil(1980, 1, 6);
    return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

// The inverse of CivilToSeconds with fractions of a second cut off.
std::string SecondsToText(double t) {
    // The small addition keeps a time just below a whole second through rounding, such as
    // 59.9999999, from being shown a second early.
    const double whole = std::floor(t + 1e-6);
    long days = static_cast<long>(std::floor(whole / 86400.0));
    long s = static_cast<long>(whole - static_cast<double>(days) * 86400.0);
    days += DaysFromCivil(1980, 1, 6);
    // Civil from days (Howard Hinnant's algorithm).
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long doe = days - era * 146097;
    // The year within the 400-year era; the three corrections take out the leap days, which come
    // every 4 years except in most centuries.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    // Months are counted from March, so 0 to 9 are March to December and 10 and 11 are January and
    // February, which belong to the next calendar year.
    const long m = mp < 10 ? mp + 3 : mp - 9;
    const long y = yoe + era * 400 + (m <= 2);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", y, m, d, s / 3600, s / 60 % 60, s % 60);
    return buf;
}

double MpSums::rms() const { return n ? std::sqrt(sum2 / static_cast<double>(n)) : 0.0; }

double Report::completeness() const {
    return epochs_expected > 0 ? 100.0 * static_cast<double>(epochs_present) / static_cast<double>(epochs_expected)
                               : 0.0;
}

// The carrier frequency in Hz, or 0 for a band or channel that is not known. Callers must test for
// 0 before dividing; Record leaves such a satellite out of the pair work.
double Frequency(char system, char band, int ch) {
    switch (system) {
        case 'G':
        case 'J':
            return band == '1'   ? 1575.42e6
                   : band == '2' ? 1227.60e6
                   : band == '5' ? 1176.45e6
                   : band == '6' ? 1278.75e6
                                 : 0;
        case 'R':
            // Band 3 has one frequency for all satellites, so it is answered before the channel is
            // tested.
            if (band == '3') return 1202.025e6;
            if (ch < -7 || ch > 6) return 0;
            // Each satellite's channel shifts the carrier: channel 1 gives 1602.5625 MHz on band 1
            // and 1246.4375 MHz on band 2.
            return band == '1' ? 1602e6 + ch * 0.5625e6 : band == '2' ? 1246e6 + ch * 0.4375e6 : 0;
        case 'E':
            return band == '1'   ? 1575.42e6
                   : band == '5' ? 1176.45e6
                   : band == '7' ? 1207.14e6
                   : band == '8' ? 1191.795e6
                   : band == '6' ? 1278.75e6
                                 : 0;
        case 'C':
            return band == '1'   ? 1575.42e6
                   : band == '2' ? 1561.098e6
                   : band == '5' ? 1176.45e6
                   : band == '7' ? 1207.14e6
                   : band == '6' ? 1268.52e6
                   : band == '8' ? 1191.795e6
                                 : 0;
        case 'S': return band == '1' ? 1575.42e6 : band == '5' ? 1176.45e6 : 0;
        case 'I': return band == '5' ? 1176.45e6 : band == '9' ? 2492.028e6 : 0;
        default: return 0;
    }
}

namespace {

// Hands every line of the file (plain, gzip, Compact RINEX decoded) to
// take until it says stop; false with error when the file cannot be read.
template <typename Take>
bool ForEachLine(const std::string& path, Take take, std::string& error) {
    crx::LineReader in;
    if (!in.Open(path)) {
        error = in.error();
        return false;
    }
    std::unique_ptr<crx::CrxDecoder> crx;
    std::string line;
    bool first = true;
    bool go = true;
    try {
        while (go && in.Next(line)) {
            if (first) {
                first = false;
                // Compact RINEX goes through the decoder, line by line.
                if (line.size() > 60 && line.compare(60, 18, "CRINEX VERS   / TY") == 0) {
                    crx = std::make_unique<crx::CrxDecoder>([&](std::string_view l) {
                        // The guard drops lines the decoder may still hand out after take has said
                        // stop.
                        if (go) go = take(l);
                    });
                }
            }
            if (crx) {
                crx->Put(line);
            } else {
                go = take(std::string_view(line));
            }
        }
        // Only at the real end of the file; after a stop the rest of the data was not read.
        if (go && crx) crx->Finish();
    } catch (const crx::CrxError& e) {
        error = path + ": " + e.what();
        return false;
    }
    // A stop by take counts as success here, so a caller that stops because of an error has to
    // report that error itself.
    if (go && !in.error().empty()) {
        error = in.error();
        return false;
    }
    return true;
}

// A station position from the first epochs' GPS band-1 code when the
// header gives none; none when it gives one or no epoch solves.
std::optional<std::array<double, 3>> PositionFromCode(const std::string& path, const GpsOrbits& gps) {
    std::optional<std::array<double, 3>> out;
    bool header = true;
    int code = -1;  // the GPS band-1 code's place in the record
    int left = 0;  // record lines of the epoch still to come
    int skip = 0;  // event lines still to come
    int epochs = 0;
    double t = 0;
    std::vector<std::pair<int, double>> ranges;
    // Not looked at afterwards: Analyse reads the same file again and reports a failure then.
    std::string error;
    ForEachLine(
        path,
        [&](std::string_view line) {
            if (header) {
                const std::string_view label = line.size() > 60 ? Trim(line.substr(60)) : std::string_view{};
                if (label == "APPROX POSITION XYZ") {
                    std::array<double, 3> p{};
                    for (std::size_t i = 0; i < 3; ++i) ParseDouble(line.substr(i * 14, 14), p[i]);
                    // Stops the reading with out still empty, so the caller keeps the header's
                    // position.
                    if (std::hypot(p[0], p[1], p[2]) > 6.0e6) return false;  // the header has one
                } else if (label == "SYS / # / OBS TYPES" && line[0] == 'G') {
                    // The first line of the system holds 13 types, C1C among them as a rule.
                    for (std::size_t col = 7, i = 0; col + 3 <= 60; col += 4, ++i) {
                        const std::string_view c = line.substr(col, 3);
                        // Takes the first band-1 code, but C1C replaces it wherever it stands in
                        // the line.
                        if (c[0] == 'C' && c[1] == '1' && (code < 0 || c == "C1C")) code = static_cast<int>(i);
                    }
                } else if (label == "END OF HEADER") {
                    header = false;
                    return code >= 0;
                }
                return true;
            }
            if (left > 0) {
                --left;
                const std::size_t col = 3 + 16 * static_cast<std::size_t>(code);
                double v = 0;
                if (line.size() >= col + 14 && line[0] == 'G' && ParseObs(line.substr(col, 14), v)) {
                    ranges.emplace_back(ParseInt(line.substr(1, 2), 0), v);
                }
                if (left == 0) {
                    // All ranges of the epoch are in, so a solution is tried. The reading ends at
                    // the first that succeeds or after 20 epochs without one.
                    out = CodePosition(gps, t, ranges);
                    return !out && ++epochs < 20;
                }
                return true;
            }
            if (skip > 0) {
                --skip;
                return true;
            }
            if (line.empty() || line[0] != '>' || line.size() < 35) return true;
            const int flag = ParseInt(line.substr(31, 1), -1);
            const int n = ParseInt(line.substr(32, 3), 0);
            if (flag >= 2) {
                skip = n;  // event lines
                return true;
            }
            double sec = 0;
            ParseDouble(line.substr(19, 11), sec);
            t = CivilToSeconds(ParseInt(line.substr(2, 4), 0), ParseInt(line.substr(7, 2), 0),
                               ParseInt(line.substr(10, 2), 0), ParseInt(line.substr(13, 2), 0),
                               ParseInt(line.substr(16, 2), 0), sec);
            ranges.clear();
            left = n;
            return true;
        },
        error);
    return out;
}

}  // namespace

bool Analyse(const std::string& path, const Options& options, Report& report, std::string& error) {
    // Starts from an empty report, so one that is used again carries nothing over.
    report = Report{};
    report.file = options.display_name.empty() ? path : options.display_name;
    // Stays null without a navigation file, which the Analyser takes as no orbits. It is declared
    // before the Analyser and so outlives it.
    std::unique_ptr<Orbits> orbits;
    if (!options.nav_path.empty()) {
        orbits = std::make_unique<Orbits>();
        if (!orbits->gps.Read(options.nav_path, error) || !orbits->glo.Read(options.nav_path, error)) {
            error = options.nav_path + ": " + error;
            return false;
        }
        if (orbits->gps.empty() && orbits->glo.empty()) {
            error = options.nav_path + ": holds no GPS or GLONASS ephemerides";
            return false;
        }
    }
    Analyser an(options, report, orbits.get());
    // A file (not standard input) without a header position is read twice:
    // first for a code position.
    if (orbits && !orbits->gps.empty() && path != "-") an.SetCodePosition(PositionFromCode(path, orbits->gps));
    bool ok = true;
    if (!ForEachLine(
            path,
            [&](std::string_view l) {
                ok = an.Line(l);
                return ok;
            },
            error)) {
        return false;
    }
    // Also brings out an error that stopped the reading, since ForEachLine returns true after a
    // stop.
    if (!an.Finish(error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace quevlan::qc
