#include "output/rinex_obs_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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
// Lines kept for GLONASS SLOT / FRQ #: 32 slots, more than there are.
constexpr int kGlonassLines = 4;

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

// One value with its loss-of-lock and strength digits into 16 columns at
// out; blanks when there is none. True when a value was written.
bool PutValue(char* out, bool present, double value, int lli, int ssi, long& not_fitting) {
    if (present) {
        if (FormatFixed(out, value, 14, 3) == 14) {
            out[14] = lli > 0 && lli <= 9 ? static_cast<char>('0' + lli) : ' ';
            out[15] = ssi > 0 && ssi <= 9 ? static_cast<char>('0' + ssi) : ' ';
            return true;
        }
        ++not_fitting;
    }
    std::memset(out, ' ', kFieldWidth);
    return false;
}

char* PutDigits(char* p, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

int SystemRank(char system) { return system == 'G' ? 0 : system == 'R' ? 1 : 2; }

// A header record kept open: its line, or a comment that keeps its place.
std::string Kept(bool known, const std::string& content, const char* label, const char* placeholder) {
    return (known ? HeaderLine(content, label) : HeaderLine(placeholder, "COMMENT")) + '\n';
}

std::string IntervalText(double seconds) {
    std::string s;
    AppendFixedOrBlank(s, seconds, 10, 3);
    return s;
}

// The GLONASS SLOT / FRQ # lines of the slots, then comments up to the
// lines kept: always kGlonassLines lines.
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
    for (++lines; lines < kGlonassLines; ++lines)
        out += HeaderLine("(kept for GLONASS slots seen later)", "COMMENT") + '\n';
    return out;
}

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

void RinexObsWriter::SetGlonassFrequencies(const std::map<int, int>& slot_to_k) {
    for (const auto& [slot, k] : slot_to_k) glonass_k_.Set(slot, k);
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

bool RinexObsWriter::AppendSatellite(const ObsData& epoch, int sat, const SatelliteId& id,
                                     const SystemLayout& layout) {
    const std::size_t start = text_.size();
    text_.resize(start + 3 + layout.signals.size() * 4 * kFieldWidth);
    char* p = text_.data() + start;
    p[0] = id.system;
    PutDigits(p + 1, id.prn % 100, 2);
    p += 3;
    bool any = false;
    long& not_fitting = counts_.values_not_fitting;
    for (const SignalColumn& c : layout.signals) {
        // A signal two host types give comes from the first that has it.
        ObsType type = c.type;
        bool has = epoch.HasSignal(sat, type);
        for (ObsType other : c.alternatives) {
            if (has) break;
            type = other;
            has = epoch.HasSignal(sat, type);
        }
        if (!has) {
            std::memset(p, ' ', 4 * kFieldWidth);
            p += 4 * kFieldWidth;
            continue;
        }
        const int status = epoch.GetSignalStatus(sat, type);
        const double snr = epoch.GetSNR(sat, type);
        const int ssi = SignalStrengthDigit(snr);
        const double range = epoch.GetPseudorange(sat, type);
        const double phase = epoch.GetPhase(sat, type);
        // The block holds the Doppler with the sign reversed (positive for
        // a receding satellite); RINEX wants it positive when approaching.
        const double doppler = -epoch.GetDoppler(sat, type);
        const bool has_phase = status != kNoPhase && phase != 0.0;
        any |= PutValue(p, range != 0.0, range, 0, ssi, not_fitting);
        any |= PutValue(p + kFieldWidth, has_phase, phase, status & 1, ssi, not_fitting);
        any |= PutValue(p + 2 * kFieldWidth, doppler != 0.0, doppler, 0, ssi, not_fitting);
        any |= PutValue(p + 3 * kFieldWidth, snr > 0.0, snr, 0, 0, not_fitting);
        p += 4 * kFieldWidth;
    }
    if (!any) {
        text_.resize(start);
        return false;
    }
    std::size_t end = text_.size();
    while (end > start && text_[end - 1] == ' ') --end;
    text_.resize(end);
    text_ += '\n';
    return true;
}

int RinexObsWriter::Compose(const ObsData& epoch, const std::vector<SystemLayout>& layout) {
    text_.clear();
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
    text_.append(head, head_size);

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
        text_.clear();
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
    if (open_) {
        Compose(epoch, layout_);
    } else {
        Compose(epoch, LayoutFor(epoch));
    }
    counts_ = counts;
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
    kept.position_known = position_.has_value();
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
        add(IntervalText(options_.interval), "INTERVAL");
    } else {
        // Measured from the epochs: its place is kept until the file closes.
        kept.interval_at = static_cast<long>(h.size());
        kept.interval = MeasuredInterval();
        h += Kept(kept.interval > 0.0, IntervalText(kept.interval), "INTERVAL", "(kept for INTERVAL)");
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

bool RinexObsWriter::Open(int week, double sow, double period_start, const std::vector<SystemLayout>& layout) {
    std::string name = options_.file_name;
    const bool long_name = options_.split != Split::kNone || name.empty();
    if (long_name)
        name = LongFileName(options_.station, period_start, options_.split,
                            IntervalCode(options_.interval > 0.0 ? options_.interval : MeasuredInterval()), "MO");
    std::error_code ec;
    if (!options_.directory.empty()) std::filesystem::create_directories(options_.directory, ec);
    const std::string path = UnusedPath(options_.directory, name);
    file_.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file_) {
        error_ = "cannot create " + path;
        file_.clear();
        return false;
    }
    OpenHeader kept;
    const std::string header = Header(week, sow, layout, kept);
    file_.write(header.data(), static_cast<std::streamsize>(header.size()));
    file_.flush();
    if (!file_) {
        error_ = "cannot write " + path;
        file_.close();
        file_.clear();
        return false;
    }
    open_ = true;
    long_name_ = long_name;
    period_start_ = period_start;
    layout_ = layout;
    kept_ = std::move(kept);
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
    glonass_k_.Learn(epoch);
    const double start = PeriodStart(t, options_.split);
    const bool new_file = !open_ || (options_.split != Split::kNone && start != period_start_);
    if (new_file) {
        const std::vector<SystemLayout> layout = LayoutFor(epoch);
        if (Compose(epoch, layout) == 0) {
            ++counts_.skipped_epochs;
            error_ = "epoch without values";
            return false;
        }
        Close();
        NoteSpacing(t);
        if (!Open(week, sow, start, layout)) return false;
    } else {
        if (Compose(epoch, layout_) == 0) {
            ++counts_.skipped_epochs;
            error_ = "epoch without values";
            return false;
        }
        NoteSpacing(t);
    }
    file_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    file_.flush();
    if (!file_) {
        error_ = "cannot write " + files_.back();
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
    if (position_ && !kept_.position_known && kept_.position_at >= 0)
        patches.push_back({kept_.position_at, HeaderLine(Xyz(*position_), "APPROX POSITION XYZ") + '\n'});
    const double interval = MeasuredInterval();
    if (kept_.interval_at >= 0 && interval > 0.0 && interval != kept_.interval)
        patches.push_back({kept_.interval_at, Kept(true, IntervalText(interval), "INTERVAL", "")});
    if (kept_.glonass_at >= 0) {
        const std::vector<std::pair<int, int>> slots = GlonassSlots();
        if (slots != kept_.glonass) patches.push_back({kept_.glonass_at, GlonassLines(slots)});
    }
    // Each piece is as long as the one it replaces: the file stays whole.
    for (const Patch& p : patches) {
        file_.seekp(p.at);
        file_.write(p.text.data(), static_cast<std::streamsize>(p.text.size()));
    }
    file_.seekp(0, std::ios::end);
    file_.flush();
    return static_cast<bool>(file_);
}

void RinexObsWriter::Close() {
    if (!open_) return;
    if (!UpdateHeader()) error_ = "cannot bring the header of " + files_.back() + " up to date";
    file_.close();
    file_.clear();
    open_ = false;
    // A long name made before the interval was known gets its sampling
    // field now.
    const double interval = MeasuredInterval();
    if (long_name_ && options_.interval <= 0.0 && interval > 0.0) {
        const std::string name =
            LongFileName(options_.station, period_start_, options_.split, IntervalCode(interval), "MO");
        std::filesystem::path old_path(files_.back());
        if (old_path.filename() != name) {
            const std::string path = UnusedPath(old_path.parent_path().string(), name);
            std::error_code ec;
            std::filesystem::rename(old_path, path, ec);
            if (!ec) files_.back() = path;
        }
    }
}

}  // namespace output
