#include "output/rinex_obs_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "blocks/abstract_blocks.h"
#include "kernel/records.h"

namespace output {

namespace {

constexpr int kNoPhase = 255;
constexpr int kFieldWidth = 16;  // F14.3, LLI, SSI
constexpr int kTypesPerLine = 13;
constexpr int kSlotsPerLine = 8;
constexpr int kMinGlonassK = -7;
constexpr int kMaxGlonassK = 13;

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

// One value with its loss-of-lock and strength digits; 16 blanks when
// there is none. True when something was written.
bool AppendValue(std::string& line, bool present, double value, int lli, int ssi, long& not_fitting) {
    if (present && AppendFixed(line, value, 14, 3)) {
        line += lli > 0 && lli <= 9 ? static_cast<char>('0' + lli) : ' ';
        line += ssi > 0 && ssi <= 9 ? static_cast<char>('0' + ssi) : ' ';
        return true;
    }
    if (present) ++not_fitting;
    line.append(kFieldWidth, ' ');
    return false;
}

void TrimRight(std::string& s) {
    const auto end = s.find_last_not_of(' ');
    s.erase(end == std::string::npos ? 0 : end + 1);
}

int SystemRank(char system) { return system == 'G' ? 0 : system == 'R' ? 1 : 2; }

}  // namespace

RinexObsWriter::RinexObsWriter(RinexObsOptions options) : options_(std::move(options)) {
    if (options_.approx_position) position_ = options_.approx_position;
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
    if (!position_ && PlausiblePosition(xyz.data())) position_ = xyz;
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

void RinexObsWriter::SetGlonassFrequencies(const std::map<int, int>& slot_to_k) { glonass_k_ = slot_to_k; }

std::vector<RinexObsWriter::SystemLayout> RinexObsWriter::LayoutFor(const ObsData& epoch) const {
    std::vector<ObsType> types = options_.obs_types;
    if (types.empty())
        for (int i = 0; i < epoch.GetObsTypeCount(); ++i) types.push_back(epoch.GetObsType(i));
    std::vector<SystemLayout> layout;
    for (char system : {'G', 'R'}) {
        if ((system == 'G' && !options_.gps) || (system == 'R' && !options_.glonass)) continue;
        SystemLayout l{system, SignalsOf(system, types)};
        if (!l.signals.empty()) layout.push_back(std::move(l));
    }
    return layout;
}

std::string RinexObsWriter::SatelliteLine(const ObsData& epoch, int sat, const SatelliteId& id,
                                          const SystemLayout& layout) {
    char head[8];
    std::snprintf(head, sizeof head, "%c%02d", id.system, id.prn);
    std::string line = head;
    bool any = false;
    long& not_fitting = counts_.values_not_fitting;
    for (const SignalColumn& c : layout.signals) {
        if (!epoch.HasSignal(sat, c.type)) {
            line.append(4 * kFieldWidth, ' ');
            continue;
        }
        const int status = epoch.GetSignalStatus(sat, c.type);
        const double snr = epoch.GetSNR(sat, c.type);
        const int ssi = SignalStrengthDigit(snr);
        const double range = epoch.GetPseudorange(sat, c.type);
        const double phase = epoch.GetPhase(sat, c.type);
        // The block holds the Doppler with the sign reversed (positive for
        // a receding satellite); RINEX wants it positive when approaching.
        const double doppler = -epoch.GetDoppler(sat, c.type);
        const bool has_phase = status != kNoPhase && phase != 0.0;
        any |= AppendValue(line, range != 0.0, range, 0, ssi, not_fitting);
        any |= AppendValue(line, has_phase, phase, status & 1, ssi, not_fitting);
        any |= AppendValue(line, doppler != 0.0, doppler, 0, ssi, not_fitting);
        any |= AppendValue(line, snr > 0.0, snr, 0, 0, not_fitting);
    }
    if (!any) return {};
    TrimRight(line);
    return line;
}

std::string RinexObsWriter::EpochText(const ObsData& epoch, const std::vector<SystemLayout>& layout,
                                      int* satellites) {
    struct Sat {
        SatelliteId id;
        int index;
    };
    std::vector<Sat> sats;
    const int n = std::clamp(epoch.GetSatCount(), 0, 255);
    for (int i = 0; i < n; ++i) {
        const SatelliteId id = SatelliteOf(epoch.GetSatNumber(i));
        if (!id.system) {
            ++counts_.unknown_satellites;
            continue;
        }
        sats.push_back({id, i});
    }
    // stable: of two entries for one satellite the first one counts.
    std::stable_sort(sats.begin(), sats.end(), [](const Sat& a, const Sat& b) {
        return std::make_pair(SystemRank(a.id.system), a.id.prn) < std::make_pair(SystemRank(b.id.system), b.id.prn);
    });

    std::string body;
    int count = 0;
    const Sat* previous = nullptr;
    for (const Sat& s : sats) {
        if (previous && previous->id.system == s.id.system && previous->id.prn == s.id.prn) continue;
        previous = &s;
        const SystemLayout* l = nullptr;
        for (const SystemLayout& candidate : layout)
            if (candidate.system == s.id.system) l = &candidate;
        if (!l) continue;
        const std::string line = SatelliteLine(epoch, s.index, s.id, *l);
        if (line.empty()) continue;
        body += line;
        body += '\n';
        ++count;
    }
    *satellites = count;
    if (count == 0) return {};

    const Calendar c = CalendarOf(epoch.GetWeek(), epoch.GetSeconds(), 7);
    char head[96];
    std::snprintf(head, sizeof head, "> %04d %02d %02d %02d %02d%11.7f  %1d%3d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, 0, count);
    std::string line = head;
    if (options_.clock_offset) {
        const double offset = epoch.GetClockOffset();
        std::string field;
        if (offset != 0.0 && AppendFixed(field, offset, 15, 12)) line += "      " + field;
    }
    return line + '\n' + body;
}

std::string RinexObsWriter::Header(int week, double sow, const std::vector<SystemLayout>& layout) const {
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
    add(Xyz(position_.value_or(std::array<double, 3>{0.0, 0.0, 0.0})), "APPROX POSITION XYZ");
    add(Xyz(options_.antenna_delta), "ANTENNA: DELTA H/E/N");

    for (const SystemLayout& l : layout) {
        const std::vector<std::string> codes = ObservationCodes(l.signals);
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
        std::string s;
        AppendFixedOrBlank(s, options_.interval, 10, 3);
        add(s, "INTERVAL");
    }
    const Calendar c = CalendarOf(week, sow, 7);
    char first_obs[64];
    std::snprintf(first_obs, sizeof first_obs, "%6d%6d%6d%6d%6d%13.7f     GPS", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    add(first_obs, "TIME OF FIRST OBS");
    // The receiver's phase alignment is not known here: no correction is
    // claimed, the phases are as received.
    for (const SystemLayout& l : layout)
        for (const SignalColumn& s : l.signals) add(std::string(1, l.system) + " L" + s.signal, "SYS / PHASE SHIFT");
    if (glonass) {
        std::vector<std::pair<int, int>> slots;
        for (const auto& [slot, k] : glonass_k_)
            if (slot >= 1 && slot <= 99 && k >= kMinGlonassK && k <= kMaxGlonassK) slots.emplace_back(slot, k);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%3d ", static_cast<int>(slots.size()));
        std::string line = buf;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (i > 0 && i % kSlotsPerLine == 0) {
                add(line, "GLONASS SLOT / FRQ #");
                line = std::string(4, ' ');
            }
            std::snprintf(buf, sizeof buf, "R%02d %2d ", slots[i].first, slots[i].second);
            line += buf;
        }
        add(line, "GLONASS SLOT / FRQ #");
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

bool RinexObsWriter::Open(int week, double sow, double period_start, const std::vector<SystemLayout>& layout) {
    std::string name = options_.file_name;
    if (options_.split != Split::kNone || name.empty())
        name = LongFileName(options_.station, period_start, options_.split, IntervalCode(options_.interval), "MO");
    std::error_code ec;
    if (!options_.directory.empty()) std::filesystem::create_directories(options_.directory, ec);
    const std::string path = UnusedPath(options_.directory, name);
    file_.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file_) {
        error_ = "cannot create " + path;
        file_.clear();
        return false;
    }
    const std::string header = Header(week, sow, layout);
    file_.write(header.data(), static_cast<std::streamsize>(header.size()));
    file_.flush();
    if (!file_) {
        error_ = "cannot write " + path;
        file_.close();
        file_.clear();
        return false;
    }
    open_ = true;
    period_start_ = period_start;
    layout_ = layout;
    files_.push_back(path);
    return true;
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
    const double start = PeriodStart(t, options_.split);
    const bool new_file = !open_ || (options_.split != Split::kNone && start != period_start_);
    const std::vector<SystemLayout> layout = new_file ? LayoutFor(epoch) : layout_;
    int satellites = 0;
    const std::string text = EpochText(epoch, layout, &satellites);
    if (satellites == 0) {
        ++counts_.skipped_epochs;
        error_ = "epoch without values";
        return false;
    }
    if (new_file) {
        Close();
        if (!Open(week, sow, start, layout)) return false;
    }
    file_.write(text.data(), static_cast<std::streamsize>(text.size()));
    file_.flush();
    if (!file_) {
        error_ = "cannot write " + files_.back();
        return false;
    }
    last_epoch_ = t;
    ++counts_.epochs;
    return true;
}

void RinexObsWriter::Close() {
    if (!open_) return;
    file_.close();
    file_.clear();
    open_ = false;
}

}  // namespace output
