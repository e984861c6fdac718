#include "output/rinex_obs_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "blocks/abstract_blocks.h"
#include "kernel/records.h"
#include "output/fixed_field.h"

namespace output {

namespace {

constexpr int kNoPhase = 255;
constexpr int kFieldWidth = 16;  // F14.3, LLI, SSI
constexpr int kTypesPerLine = 13;
constexpr int kSlotsPerLine = 8;
// Lines kept for GLONASS SLOT / FRQ #: 32 slots, more than there are.
constexpr int kGlonassLines = 4;
constexpr std::size_t kLine = 81;  // 80 columns and the line end

std::string Xyz(const std::array<double, 3>& v) {
    std::string s;
    for (double x : v) AppendFixedOrBlank(s, x, 14, 4);
    return s;
}

bool PlausiblePosition(const double* p) {
    if (!p) return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(p[i])) return false;
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    return r > 1.0e6 && r < 1.0e8;
}

char* PutDigits(char* p, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

int SystemRank(char system) { return system == 'G' ? 0 : system == 'R' ? 1 : 2; }

// The frequency band of a signal ("2W": 2), 0 when it names none.
int BandOf(const SignalColumn& c) { return c.signal[0] >= '0' && c.signal[0] <= '9' ? c.signal[0] - '0' : 0; }

}  // namespace

// The observation codes a system's layout declares, in column order.
std::vector<std::string> RinexObsWriter::Codes(const SystemLayout& l) {
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < l.signals.size(); ++i) {
        const unsigned kinds = l.kinds[i];
        if (kinds & kKindC) codes.push_back("C" + l.signals[i].signal);
        if (kinds & kKindL) codes.push_back("L" + l.signals[i].signal);
        if (kinds & kKindD) codes.push_back("D" + l.signals[i].signal);
        if (kinds & kKindS) codes.push_back("S" + l.signals[i].signal);
    }
    return codes;
}

namespace {

// A header record kept open: its line, or a comment that keeps its place.
std::string Kept(bool known, const std::string& content, const char* label, const char* placeholder) {
    return (known ? HeaderLine(content, label) : HeaderLine(placeholder, "COMMENT")) + '\n';
}

// INTERVAL's place while the interval is not measured.
constexpr const char* kNoInterval = "INTERVAL: not measured (fewer than two epochs)";

std::string IntervalText(double seconds) {
    std::string s;
    AppendFixedOrBlank(s, seconds, 10, 3);
    return s;
}

// The GLONASS SLOT / FRQ # lines of the slots, then comments that say
// where the numbers come from up to the lines kept: always kGlonassLines
// lines, so that the record can be rewritten in place.
std::string GlonassLines(const std::vector<std::pair<int, int>>& slots) {
    const std::size_t n = std::min(slots.size(), static_cast<std::size_t>(kGlonassLines * kSlotsPerLine));
    std::string out;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%3d ", static_cast<int>(n));
    std::string line = buf;
    int lines = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && i % kSlotsPerLine == 0) {
            out += HeaderLine(line, "GLONASS SLOT / FRQ #") + '\n';
            ++lines;
            line = std::string(4, ' ');
        }
        std::snprintf(buf, sizeof buf, "R%02d %2d ", slots[i].first, slots[i].second);
        line += buf;
    }
    out += HeaderLine(line, "GLONASS SLOT / FRQ #") + '\n';
    ++lines;
    static const char* const kLong[] = {"GLONASS SLOT / FRQ #: from the broadcast ephemerides",
                                        "and the RT27 channel bytes; a slot that none of them",
                                        "gave is left out (no nominal table)"};
    static const char* const kShort[] = {"GLONASS k: from ephemerides and RT27 channel bytes",
                                         "a slot that no data gave is left out"};
    const int left = kGlonassLines - lines;
    for (int i = 0; i < left; ++i) out += HeaderLine(left >= 3 ? kLong[i] : kShort[i], "COMMENT") + '\n';
    return out;
}

// Where APPROX POSITION XYZ came from, as its COMMENT says.
const char* PositionSourceText(int source) {
    switch (source) {
        case 1: return "APPROX POSITION XYZ: given by the operator";
        case 2: return "APPROX POSITION XYZ: the receiver's position record";
        case 3: return "APPROX POSITION XYZ: code solution, broadcast GPS orbits";
        default: return "APPROX POSITION XYZ: not known when the file was written";
    }
}

}  // namespace

RinexObsWriter::RinexObsWriter(RinexObsOptions options) : options_(std::move(options)), periods_(options_.split) {
    if (options_.approx_position) {
        position_ = options_.approx_position;
        position_source_ = kPositionGiven;
    }
}

RinexObsWriter::~RinexObsWriter() { Close(); }

void RinexObsWriter::SetReceiver(const std::string& number, const std::string& type, const std::string& version) {
    options_.receiver_number = number;
    options_.receiver_type = type;
    options_.receiver_version = version;
}

void RinexObsWriter::NotePosition(const APositionBlock& position) {
    const double* p = position.Pos();
    if (PlausiblePosition(p)) NotePosition(std::array<double, 3>{p[0], p[1], p[2]});
}

void RinexObsWriter::NotePosition(const std::array<double, 3>& xyz) {
    // The first position stands for the marker; later fixes of a fixed
    // station add nothing to an approximate position.
    if (!position_ && PlausiblePosition(xyz.data())) {
        position_ = xyz;
        position_source_ = kPositionRecord;
    }
}

void RinexObsWriter::NoteCodePosition(const std::array<double, 3>& xyz) {
    if (!code_position_ && PlausiblePosition(xyz.data())) code_position_ = xyz;
}

std::optional<std::array<double, 3>> RinexObsWriter::Position(int& source) const {
    source = position_ ? position_source_ : code_position_ ? kPositionCode : 0;
    return position_ ? position_ : code_position_;
}

void RinexObsWriter::SetLeapSeconds(int leap_seconds) {
    if (leap_seconds >= 0) leap_seconds_ = leap_seconds;
}

void RinexObsWriter::NoteUtc(const UTCT& utc) {
    // A record without leap seconds was never filled.
    if (utc.dtLS <= 0) return;
    leap_seconds_ = utc.dtLS;
    leap_future_ = std::array<int, 3>{utc.dtLSF, utc.WN_LSF, utc.DN};
}

void RinexObsWriter::SetGlonassFrequencies(const std::map<int, int>& slot_to_k) {
    for (const auto& [slot, k] : slot_to_k) glonass_k_.Set(slot, k);
}

// APPROX POSITION XYZ and the COMMENT that says where it came from: two
// lines, rewritten in place when a position becomes known.
std::string RinexObsWriter::PositionLines(int& source) const {
    const std::optional<std::array<double, 3>> xyz = Position(source);
    return HeaderLine(Xyz(xyz.value_or(std::array<double, 3>{0.0, 0.0, 0.0})), "APPROX POSITION XYZ") + '\n' +
           HeaderLine(PositionSourceText(source), "COMMENT") + '\n';
}

std::vector<std::pair<int, int>> RinexObsWriter::GlonassSlots() const {
    return {glonass_k_.Map().begin(), glonass_k_.Map().end()};
}

double RinexObsWriter::MeasuredInterval() const {
    long best = 0;
    long long ms = 0;
    for (const auto& [spacing, count] : spacings_)
        if (count > best || (count == best && spacing < ms)) {
            best = count;
            ms = spacing;
        }
    return static_cast<double>(ms) / 1000.0;
}

void RinexObsWriter::NoteSpacing(double t) {
    if (last_epoch_ < 0.0) return;
    const long long ms = std::llround((t - last_epoch_) * 1000.0);
    if (ms <= 0) return;
    for (auto& [spacing, count] : spacings_)
        if (spacing == ms) {
            ++count;
            return;
        }
    // A few spacings tell the interval; gaps of every length need not.
    if (spacings_.size() < 16) spacings_.emplace_back(ms, 1);
}

std::vector<RinexObsWriter::SystemLayout> RinexObsWriter::LayoutFor(const ObsData& epoch) {
    std::vector<ObsType> types = options_.obs_types;
    const bool from_epoch = types.empty();
    if (from_epoch)
        for (int i = 0; i < epoch.GetObsTypeCount(); ++i) types.push_back(epoch.GetObsType(i));
    std::vector<SystemLayout> layout;
    for (char system : {'G', 'R'}) {
        if ((system == 'G' && !options_.gps) || (system == 'R' && !options_.glonass)) continue;
        SystemLayout l{system, SignalsOf(system, types), {}, 0, {}};
        l.kinds.assign(l.signals.size(), kKindC | kKindL | kKindD | kKindS);
        if (from_epoch) DeclaredKinds(epoch, l);
        l.columns = 0;
        for (unsigned k : l.kinds) l.columns += static_cast<std::size_t>(std::popcount(k));
        // A signal without columns is still read when a later one of its
        // band writes a Doppler: its Doppler may be the one that is copied.
        l.read.assign(l.signals.size(), 0);
        bool doppler_after[10] = {};
        for (std::size_t i = l.signals.size(); i-- > 0;) {
            const int band = BandOf(l.signals[i]);
            l.read[i] = l.kinds[i] != 0 || doppler_after[band];
            if (l.kinds[i] & kKindD) doppler_after[band] = true;
        }
        if (l.columns > 0) layout.push_back(std::move(l));
    }
    return layout;
}

// The kinds of value a file declares for each signal, from the epoch that
// opens it: a kind that no satellite with the signal has is left out (L1
// P phase that the receiver never gives, a Doppler that only repeats the
// C/A one) - unless the epoch says nothing about it: a signal that no
// satellite has yet keeps all four, and phases and Dopplers that the
// system's first signal lacks too (a receiver still locking on) are kept.
void RinexObsWriter::DeclaredKinds(const ObsData& epoch, SystemLayout& layout) {
    const std::size_t n = layout.signals.size();
    std::vector<std::array<int, 5>> count(n, std::array<int, 5>{});  // present, C, L, D, S
    const int sats = std::clamp(epoch.GetSatCount(), 0, 255);
    for (int i = 0; i < sats; ++i) {
        if (SatelliteOf(epoch.GetSatNumber(i)).system != layout.system) continue;
        ReadSignals(epoch, i, layout);
        for (std::size_t k = 0; k < n; ++k) {
            const SignalValues& v = values_[k];
            count[k][0] += v.present;
            count[k][1] += v.has_c;
            count[k][2] += v.has_l;
            count[k][3] += v.has_d;
            count[k][4] += v.has_s;
        }
    }
    if (n == 0) return;
    const std::array<int, 5>& first = count[0];
    for (std::size_t k = 0; k < n; ++k) {
        const std::array<int, 5>& c = count[k];
        if (c[0] == 0) continue;
        unsigned kinds = 0;
        if (c[1] > 0) kinds |= kKindC;
        if (c[2] > 0 || first[2] == 0) kinds |= kKindL;
        if (c[3] > 0 || first[3] == 0) kinds |= kKindD;
        if (c[4] > 0) kinds |= kKindS;
        layout.kinds[k] = kinds;
    }
}

void RinexObsWriter::ReadSignals(const ObsData& epoch, int sat, const SystemLayout& layout) {
    values_.resize(layout.signals.size());
    // The first Doppler of each band.
    double band_doppler[10] = {};
    const bool all = layout.read.size() != layout.signals.size();  // a layout being made
    for (std::size_t i = 0; i < layout.signals.size(); ++i) {
        const SignalColumn& c = layout.signals[i];
        SignalValues& v = values_[i];
        v = SignalValues{};
        if (!all && !layout.read[i]) continue;
        // A signal two host types give comes from the first that has it.
        ObsData::SignalValues g;
        bool has = epoch.GetSignal(sat, c.type, g);
        for (ObsType other : c.alternatives) {
            if (has) break;
            has = epoch.GetSignal(sat, other, g);
        }
        if (!has) continue;
        v.present = true;
        const int status = g.status;
        v.s = g.snr;
        const int ssi = SignalStrengthDigit(v.s);
        v.ssi = ssi > 0 && ssi <= 9 ? static_cast<char>('0' + ssi) : ' ';
        v.c = g.pseudorange;
        v.l = g.phase;
        v.lli = (status & 1) ? '1' : ' ';
        const double raw_doppler = g.doppler;
        // The block holds the Doppler with the sign reversed (positive for
        // a receding satellite); RINEX wants it positive when approaching.
        v.d = -raw_doppler;
        v.has_c = v.c != 0.0;
        v.has_l = status != kNoPhase && v.l != 0.0;
        v.has_s = v.s > 0.0;
        const int band = BandOf(c);
        // Without a phase of its own a signal's Doppler that equals another
        // one of its band is that one's (L1 P next to L1 C/A).
        const bool copy = !v.has_l && raw_doppler != 0.0 && raw_doppler == band_doppler[band];
        if (band_doppler[band] == 0.0) band_doppler[band] = raw_doppler;
        // A Doppler derived for a signal the satellite gives nothing else of
        // is no observation of it.
        v.has_d = raw_doppler != 0.0 && !copy && (v.has_c || v.has_l || v.has_s);
    }
}

bool RinexObsWriter::AppendSatellite(const ObsData& epoch, int sat, const SatelliteId& id, const SystemLayout& layout) {
    ReadSignals(epoch, sat, layout);
    char* const line = Room(3 + layout.columns * kFieldWidth + 1);
    line[0] = id.system;
    PutDigits(line + 1, id.prn % 100, 2);
    char* p = line + 3;
    // The end of the last field written: only blanks follow it.
    char* written_end = nullptr;
    for (std::size_t i = 0; i < layout.signals.size(); ++i) {
        const SignalValues& v = values_[i];
        const unsigned kinds = layout.kinds[i];
        // C, L, D, S in the order of the kind bits; the phase alone has a
        // loss-of-lock digit, the strength none.
        const bool present[4] = {v.has_c, v.has_l, v.has_d, v.has_s};
        const double value[4] = {v.c, v.l, v.d, v.s};
        const char lli[4] = {' ', v.lli, ' ', ' '};
        const char ssi[4] = {v.ssi, v.ssi, v.ssi, ' '};
        for (unsigned k = 0; k < 4; ++k) {
            if (!(kinds & (1u << k))) continue;
            // A value with its two digits in 16 columns; blanks when there
            // is none or it does not fit.
            if (present[k] && FormatF14_3(p, value[k]) == 14) {
                p[14] = lli[k];
                p[15] = ssi[k];
                written_end = p + kFieldWidth;
            } else {
                if (present[k]) ++counts_.values_not_fitting;
                std::memset(p, ' ', kFieldWidth);
            }
            p += kFieldWidth;
        }
    }
    if (!written_end) return false;
    // Its flags may be blank; its number ends in a digit.
    char* end = written_end;
    while (end[-1] == ' ') --end;
    *end++ = '\n';
    size_ = static_cast<std::size_t>(end - text_.data());
    return true;
}

char* RinexObsWriter::Room(std::size_t bytes) {
    // The buffer keeps its size: growing it is the only time it is filled.
    if (text_.size() < size_ + bytes) text_.resize(std::max(2 * text_.size(), size_ + bytes));
    return text_.data() + size_;
}

int RinexObsWriter::Compose(const ObsData& epoch, const std::vector<SystemLayout>& layout) {
    size_ = 0;
    sats_.clear();
    const int n = std::clamp(epoch.GetSatCount(), 0, 255);
    for (int i = 0; i < n; ++i) {
        const SatelliteId id = SatelliteOf(epoch.GetSatNumber(i));
        if (!id.system) {
            ++counts_.unknown_satellites;
            continue;
        }
        // Insertion keeps the order stable: of two entries for one
        // satellite the first one counts. Blocks come nearly sorted.
        const Sat s{id, i};
        auto before = [](const Sat& a, const Sat& b) {
            return std::make_pair(SystemRank(a.id.system), a.id.prn) < std::make_pair(SystemRank(b.id.system), b.id.prn);
        };
        std::size_t at = sats_.size();
        sats_.push_back(s);
        while (at > 0 && before(s, sats_[at - 1])) {
            sats_[at] = sats_[at - 1];
            --at;
        }
        sats_[at] = s;
    }

    // The epoch line first, its satellite count filled in at the end.
    const Calendar c = CalendarOf(epoch.GetWeek(), epoch.GetSeconds(), 7);
    char head[64] = "> yyyy mm dd hh mm";
    char* p = head + 2;
    p = PutDigits(p, c.year % 10000, 4) + 1;
    p = PutDigits(p, c.month, 2) + 1;
    p = PutDigits(p, c.day, 2) + 1;
    p = PutDigits(p, c.hour, 2) + 1;
    p = PutDigits(p, c.minute, 2);
    if (FormatFixed(p, c.second, 11, 7) != 11) std::memcpy(p, "        bad", 11);  // never: seconds < 60
    p += 11;
    std::memcpy(p, "  0  0", 6);
    p += 6;
    if (options_.clock_offset) {
        const double offset = epoch.GetClockOffset();
        if (offset != 0.0) {
            std::memset(p, ' ', 6);
            if (FormatFixed(p + 6, offset, 15, 12) == 15) p += 21;
        }
    }
    *p++ = '\n';
    const std::size_t head_size = static_cast<std::size_t>(p - head);
    std::memcpy(Room(head_size), head, head_size);
    size_ = head_size;

    int count = 0;
    const Sat* previous = nullptr;
    for (const Sat& s : sats_) {
        if (previous && previous->id.system == s.id.system && previous->id.prn == s.id.prn) continue;
        previous = &s;
        const SystemLayout* l = nullptr;
        for (const SystemLayout& candidate : layout)
            if (candidate.system == s.id.system) l = &candidate;
        if (l && AppendSatellite(epoch, s.index, s.id, *l)) ++count;
    }
    if (count == 0) {
        size_ = 0;
        return 0;
    }
    // Columns 33-35: the number of satellites (at most 255).
    text_[32] = count >= 100 ? static_cast<char>('0' + count / 100) : ' ';
    text_[33] = count >= 10 ? static_cast<char>('0' + count / 10 % 10) : ' ';
    text_[34] = static_cast<char>('0' + count % 10);
    return count;
}

const std::string& RinexObsWriter::EpochRecord(const ObsData& epoch) {
    // Nothing is written, so nothing is counted.
    const Counts counts = counts_;
    if (periods_.open() && !broken_) {
        Compose(epoch, layout_);
    } else {
        Compose(epoch, LayoutFor(epoch));
    }
    counts_ = counts;
    // As a string of its own length; the buffer grows back on the next epoch.
    text_.resize(size_);
    return text_;
}

std::string RinexObsWriter::Header(int week, double sow, const std::vector<SystemLayout>& layout,
                                   OpenHeader& kept) const {
    const bool glonass = std::any_of(layout.begin(), layout.end(), [](const SystemLayout& l) { return l.system == 'R'; });
    const bool mixed = layout.size() > 1 || layout.empty();
    std::string systems = mixed ? "M (MIXED)" : layout[0].system == 'G' ? "G (GPS)" : "R (GLONASS)";

    std::string h;
    auto add = [&h](const std::string& content, const char* label) {
        h += HeaderLine(content, label);
        h += '\n';
    };
    add(Left("     3.05", 20) + Left("OBSERVATION DATA", 20) + systems, "RINEX VERSION / TYPE");
    add(Left(options_.program, 20) + Left(options_.run_by, 20) +
            Left(options_.date.empty() ? CurrentUtcStamp() : options_.date, 20),
        "PGM / RUN BY / DATE");
    add(options_.marker_name, "MARKER NAME");
    if (!options_.marker_number.empty()) add(options_.marker_number, "MARKER NUMBER");
    add(options_.marker_type, "MARKER TYPE");
    add(Left(options_.observer, 20) + Left(options_.agency, 40), "OBSERVER / AGENCY");
    add(Left(options_.receiver_number, 20) + Left(options_.receiver_type, 20) + Left(options_.receiver_version, 20),
        "REC # / TYPE / VERS");
    add(Left(options_.antenna_number, 20) + Left(options_.antenna_type, 20), "ANT # / TYPE");
    kept.position_at = static_cast<long>(h.size());
    h += PositionLines(kept.position_source);
    add(Xyz(options_.antenna_delta), "ANTENNA: DELTA H/E/N");

    for (const SystemLayout& l : layout) {
        const std::vector<std::string> codes = Codes(l);
        char first[16];
        std::snprintf(first, sizeof first, "%c  %3d", l.system, static_cast<int>(codes.size()));
        std::string line = first;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (i > 0 && i % kTypesPerLine == 0) {
                add(line, "SYS / # / OBS TYPES");
                line = std::string(6, ' ');
            }
            line += ' ' + codes[i];
        }
        add(line, "SYS / # / OBS TYPES");
    }
    add("DBHZ", "SIGNAL STRENGTH UNIT");
    if (options_.interval > 0.0) {
        add(IntervalText(options_.interval), "INTERVAL");
    } else {
        // Measured from the epochs: its place is kept until the file closes.
        kept.interval_at = static_cast<long>(h.size());
        kept.interval = MeasuredInterval();
        h += Kept(kept.interval > 0.0, IntervalText(kept.interval), "INTERVAL", kNoInterval);
    }
    const Calendar c = CalendarOf(week, sow, 7);
    char first_obs[64];
    std::snprintf(first_obs, sizeof first_obs, "%6d%6d%6d%6d%6d%13.7f     GPS", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    add(first_obs, "TIME OF FIRST OBS");
    // No correction is applied to the phases: each phase type says so with
    // 0.00000 for all its satellites.
    for (const SystemLayout& l : layout)
        for (std::size_t i = 0; i < l.signals.size(); ++i)
            if (l.kinds[i] & kKindL)
                add(std::string(1, l.system) + " L" + l.signals[i].signal + "  0.00000", "SYS / PHASE SHIFT");
    if (glonass) {
        kept.glonass_at = static_cast<long>(h.size());
        kept.glonass = GlonassSlots();
        h += GlonassLines(kept.glonass);
        // Code-phase biases unknown: the value fields stay blank.
        std::string bis;
        for (const char* code : {"C1C", "C1P", "C2C", "C2P"}) bis += std::string(" ") + code + std::string(9, ' ');
        add(bis, "GLONASS COD/PHS/BIS");
    }
    if (leap_seconds_) {
        char buf[48];
        if (leap_future_)
            std::snprintf(buf, sizeof buf, "%6d%6d%6d%6d", *leap_seconds_, (*leap_future_)[0], (*leap_future_)[1],
                          (*leap_future_)[2]);
        else
            std::snprintf(buf, sizeof buf, "%6d", *leap_seconds_);
        add(buf, "LEAP SECONDS");
    }
    add("", "END OF HEADER");
    return h;
}

namespace {

// What must agree for a file of an earlier run to be continued: the
// station, receiver, antenna and the observation types with all that
// follows from them. Dates, the first epoch and the records kept open
// may differ.
const std::vector<std::string> kSameFile = {"RINEX VERSION / TYPE", "MARKER NAME",          "MARKER NUMBER",
                                            "MARKER TYPE",          "OBSERVER / AGENCY",    "REC # / TYPE / VERS",
                                            "ANT # / TYPE",         "ANTENNA: DELTA H/E/N", "SYS / # / OBS TYPES",
                                            "SIGNAL STRENGTH UNIT", "SYS / PHASE SHIFT",    "GLONASS COD/PHS/BIS"};

int Digits(const std::string& s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return -1;
    int v = 0;
    bool any = false;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] == ' ' && !any) continue;
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
        any = true;
    }
    return any ? v : -1;
}

// The epoch records after the header: the end of the last whole one and
// its time; false when anything else stands there.
bool LastWholeEpoch(const std::string& text, std::size_t from, std::size_t& whole_end, double& last) {
    whole_end = from;
    last = -1.0;
    for (std::size_t at = from; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) return true;  // a cut epoch line
        const std::string line = text.substr(at, nl - at);
        const int year = Digits(line, 2, 4), month = Digits(line, 7, 2), day = Digits(line, 10, 2),
                  hour = Digits(line, 13, 2), minute = Digits(line, 16, 2), count = Digits(line, 32, 3);
        double second = 0.0;
        if (line.size() < 35 || line[0] != '>' || year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 ||
            count < 0 || !ParseReal(line.substr(18, 11), second))
            return false;
        std::size_t p = nl + 1;
        for (int i = 0; i < count; ++i) {
            nl = text.find('\n', p);
            if (nl == std::string::npos) return true;  // a cut epoch
            p = nl + 1;
        }
        whole_end = at = p;
        last = GpsSecondsOf(year, month, day, hour, minute, second);
    }
    return true;
}

}  // namespace

bool RinexObsWriter::CanContinue(OutputFile& existing, const std::string& header, double t) {
    // A day of 1 Hz epochs is hundreds of megabytes: only the header and
    // the end of the file are read.
    constexpr std::size_t kHeaderAtMost = 256 * 1024;
    std::string head;
    std::vector<HeaderRecord> theirs, ours;
    std::size_t data_at = 0, ours_end = 0;
    if (!existing.ReadAt(0, kHeaderAtMost, head) || !ParseHeader(head, theirs, data_at) ||
        !ParseHeader(header, ours, ours_end))
        return false;
    std::vector<std::string> same = kSameFile;
    if (options_.interval > 0.0) same.push_back("INTERVAL");
    if (RecordsWith(theirs, same) != RecordsWith(ours, same)) return false;
    // The last whole epoch: from the first epoch line of the file's end
    // (a satellite line never starts with '>'), the window growing until
    // it holds one.
    const std::uint64_t size = existing.Size();
    std::size_t whole_end = data_at;
    double last = -1.0;
    for (std::uint64_t window = 1 << 20;; window *= 4) {
        const std::uint64_t from = size > data_at + window ? size - window : data_at;
        std::string tail;
        if (!existing.ReadAt(from, static_cast<std::size_t>(size - from), tail)) return false;
        std::size_t start = 0;
        if (from > data_at) {
            const std::size_t line = tail.find("\n>");
            if (line == std::string::npos) continue;
            start = line + 1;
        }
        std::size_t end = 0;
        if (!LastWholeEpoch(tail, start, end, last)) return false;
        whole_end = static_cast<std::size_t>(from + end);
        if (last >= 0.0 || from == data_at) break;
    }
    if (!(last < t - 5e-8)) return false;

    // The records kept open, where this writer's layout has them.
    OpenHeader kept;
    auto whole_line = [&](std::size_t i) {
        const std::size_t next = i + 1 < theirs.size() ? theirs[i + 1].at : data_at;
        return next - theirs[i].at == kLine;
    };
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        const HeaderRecord& r = theirs[i];
        if (!whole_line(i)) continue;
        if (r.label == "APPROX POSITION XYZ") {
            // Kept open only with the COMMENT that says where it came from.
            if (i + 1 >= theirs.size() || !whole_line(i + 1) || theirs[i + 1].label != "COMMENT") continue;
            for (int source = 0; source <= kPositionCode; ++source)
                if (theirs[i + 1].content.rfind(PositionSourceText(source), 0) == 0) {
                    kept.position_at = static_cast<long>(r.at);
                    kept.position_source = source;
                }
        } else if (options_.interval <= 0.0 && r.label == "INTERVAL") {
            kept.interval_at = static_cast<long>(r.at);
            ParseReal(r.content.substr(0, 10), kept.interval);
        } else if (options_.interval <= 0.0 && r.label == "COMMENT" && r.content.rfind(kNoInterval, 0) == 0) {
            kept.interval_at = static_cast<long>(r.at);
        } else if (r.label == "GLONASS SLOT / FRQ #" && kept.glonass_at < 0 && i + kGlonassLines <= theirs.size()) {
            bool ours_layout = true;
            std::vector<std::pair<int, int>> slots;
            for (std::size_t k = i; k < i + kGlonassLines; ++k) {
                const HeaderRecord& g = theirs[k];
                if (!whole_line(k)) ours_layout = false;
                if (g.label == "COMMENT") continue;
                if (g.label != "GLONASS SLOT / FRQ #") ours_layout = false;
                for (std::size_t c = 4; c + 7 <= g.content.size() && g.content[c] == 'R'; c += 7) {
                    const int slot = Digits(g.content, c + 1, 2);
                    double k_value = 0.0;
                    if (slot > 0 && ParseReal(g.content.substr(c + 4, 2), k_value))
                        slots.emplace_back(slot, static_cast<int>(k_value));
                }
            }
            if (!ours_layout) continue;
            kept.glonass_at = static_cast<long>(r.at);
            kept.glonass = slots;
            // What the earlier run knew stays known; this run's values win.
            for (const auto& [slot, k] : slots)
                if (!glonass_k_.Map().count(slot)) glonass_k_.Set(slot, k);
        }
    }
    if (whole_end < size && !existing.Truncate(whole_end)) return false;
    kept_ = std::move(kept);
    return true;
}

bool RinexObsWriter::Open(int week, double sow, double t, double period_start,
                          const std::vector<SystemLayout>& layout) {
    const bool long_name = options_.split != Split::kNone || options_.file_name.empty();
    const std::string frequency = IntervalCode(options_.interval > 0.0 ? options_.interval : MeasuredInterval());
    std::vector<std::string> names;
    if (long_name) {
        names.push_back(LongFileName(options_.station, period_start, options_.split, frequency, "MO"));
        // Not that period's file: named by the minute its data start.
        const std::string by_start =
            LongFileName(options_.station, std::floor(t / 60.0) * 60.0, options_.split, frequency, "MO");
        if (by_start != names.front()) names.push_back(by_start);
    } else {
        names.push_back(options_.file_name);
    }
    // The name's sampling code may differ in a file of the same data.
    auto variants = [&](const std::string& name) {
        if (!long_name) return std::vector<std::string>{};
        const std::size_t cut = name.size() - std::string("00U_MO.rnx").size();
        return NamesLike(options_.directory, name.substr(0, cut), "_MO.rnx");
    };
    std::error_code ec;
    if (!options_.directory.empty()) std::filesystem::create_directories(options_.directory, ec);
    OpenHeader kept;
    const std::string header = Header(week, sow, layout, kept);
    bool continued = false;
    std::string why;
    const Continuable can_continue = [&](OutputFile& existing) { return CanContinue(existing, header, t); };
    periods_.Opened(period_start);
    layout_ = layout;
    long_name_ = long_name;
    if (!OpenPeriodFile(options_.directory, names, variants, can_continue, file_, continued, why)) {
        Fail(why);
        return false;
    }
    if (!continued) {
        kept_ = std::move(kept);
        if (!WriteNewHeader(file_, header, failed_files_, why)) {
            Fail(why);
            return false;
        }
    }
    files_.push_back(file_.Path());
    return true;
}

void RinexObsWriter::Fail(const std::string& why) {
    error_ = why;
    failures_.push_back(why);
    broken_ = true;
}

bool RinexObsWriter::Write(const ObsData& epoch) {
    const int week = epoch.GetWeek();
    const double sow = epoch.GetSeconds();
    if (week <= 0 || !std::isfinite(sow)) {
        ++counts_.skipped_epochs;
        error_ = "epoch without a GPS week";
        return false;
    }
    // The time as the epoch line prints it.
    const double t = std::round((week * kSecondsPerWeek + sow) * 1e7) / 1e7;
    if (last_epoch_ >= 0.0 && t <= last_epoch_) {
        ++counts_.skipped_epochs;
        error_ = "epoch not later than the last one written";
        return false;
    }
    glonass_k_.Learn(epoch);
    if (const std::optional<double> start = periods_.NewFileFor(t)) {
        const std::vector<SystemLayout> layout = LayoutFor(epoch);
        if (Compose(epoch, layout) == 0) {
            ++counts_.skipped_epochs;
            error_ = "epoch without values";
            return false;
        }
        Close();
        NoteSpacing(t);
        if (!Open(week, sow, t, *start, layout)) {
            ++counts_.skipped_epochs;
            return false;
        }
    } else {
        if (broken_) {
            ++counts_.skipped_epochs;
            return false;
        }
        if (Compose(epoch, layout_) == 0) {
            ++counts_.skipped_epochs;
            error_ = "epoch without values";
            return false;
        }
        NoteSpacing(t);
    }
    if (!file_.Write(std::string_view(text_.data(), size_))) {
        // The file ends after its last whole epoch; it is closed as it is.
        file_.Close();
        failed_files_.push_back(file_.Path());
        Fail(file_.error() + "; the file ends after its last whole epoch");
        ++counts_.skipped_epochs;
        return false;
    }
    last_epoch_ = t;
    ++counts_.epochs;
    return true;
}

bool RinexObsWriter::UpdateHeader() {
    struct Patch {
        long at;
        std::string text;
    };
    std::vector<Patch> patches;
    int source = 0;
    Position(source);
    // A continued file's known position stays unless this run knows one.
    if (source != 0 && source != kept_.position_source && kept_.position_at >= 0)
        patches.push_back({kept_.position_at, PositionLines(source)});
    const double interval = MeasuredInterval();
    if (kept_.interval_at >= 0 && interval > 0.0 && interval != kept_.interval)
        patches.push_back({kept_.interval_at, Kept(true, IntervalText(interval), "INTERVAL", "")});
    if (kept_.glonass_at >= 0) {
        const std::vector<std::pair<int, int>> slots = GlonassSlots();
        if (slots != kept_.glonass) patches.push_back({kept_.glonass_at, GlonassLines(slots)});
    }
    // Each piece is as long as the one it replaces: the file stays whole.
    for (const Patch& p : patches)
        if (!file_.WriteAt(static_cast<std::uint64_t>(p.at), p.text)) return false;
    return true;
}

void RinexObsWriter::Close() {
    if (!periods_.open()) return;
    periods_.Closed();
    if (broken_) {
        broken_ = false;
        return;
    }
    // Durable before it is named as finished.
    if (!UpdateHeader() || !file_.Sync() || !file_.Close()) {
        file_.Close();
        failed_files_.push_back(file_.Path());
        Fail(file_.error());
        broken_ = false;
        return;
    }
    // A long name made before the interval was known gets its sampling
    // field now, unless a file has that name already.
    const double interval = MeasuredInterval();
    std::string name = file_.Name();
    const std::size_t content = name.rfind("_MO");
    if (long_name_ && options_.interval <= 0.0 && interval > 0.0 && content != std::string::npos && content >= 4 &&
        name[content - 4] == '_') {
        name.replace(content - 3, 3, IntervalCode(interval));
        if (file_.Name() != name && file_.Rename(name)) files_.back() = file_.Path();
    }
    if (options_.closed) options_.closed(file_.Path());
}

}  // namespace output
