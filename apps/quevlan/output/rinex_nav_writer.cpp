#include "output/rinex_nav_writer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "blocks/abstract_blocks.h"
#include "kernel/mtime.h"

namespace output {

namespace {

constexpr double kHalfWeek = 302400.0;
constexpr int kMaxGpsPrn = 32;
constexpr int kMaxGlonassSlot = 27;
// Below this magnitude a GLONASS position is taken to be in kilometres.
constexpr double kKilometreLimit = 1.0e6;
// 3.05 values for what the record does not carry.
constexpr double kUnknownDelayDifference = 999999999.999;
constexpr double kUnknownUrai = 15.0;

// IS-GPS-200 nominal accuracy of a URA index, metres (index 15: none
// predicted, written as the next step).
constexpr double kUraMetres[16] = {2.0,   2.8,   4.0,    5.7,    8.0,    11.3,   16.0,   32.0,
                                   64.0,  128.0, 256.0,  512.0,  1024.0, 2048.0, 4096.0, 8192.0};

std::string D19(double v) { return Exponential(v, 19, 12); }

// Four values (or blanks where a value is absent) after four columns.
std::string Orbit(std::initializer_list<std::optional<double>> values) {
    std::string line(4, ' ');
    for (const std::optional<double>& v : values) line += v ? D19(*v) : std::string(19, ' ');
    const auto end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    return line + '\n';
}

std::string EpochFields(char system, int prn, double gps_seconds) {
    const Calendar c = CalendarOf(gps_seconds, 0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%02d %04d %02d %02d %02d %02d %02d", system, prn, c.year, c.month, c.day,
                  c.hour, c.minute, static_cast<int>(c.second));
    return buf;
}

// Seconds t of week moved into the week of ref by whole weeks, so that it
// lies within half a week of ref.
double NearWeek(double t, double ref) {
    if (t - ref > kHalfWeek) return t - kSecondsPerWeek;
    if (t - ref < -kHalfWeek) return t + kSecondsPerWeek;
    return t;
}

bool SameIono(const IONOT& a, const IONOT& b) {
    for (int i = 0; i < 4; ++i)
        if (a.alpha[i] != b.alpha[i] || a.beta[i] != b.beta[i]) return false;
    return true;
}

bool SameUtc(const UTCT& a, const UTCT& b) {
    return a.A0 == b.A0 && a.A1 == b.A1 && a.tot == b.tot && a.WNt == b.WNt && a.dtLS == b.dtLS &&
           a.dtLSF == b.dtLSF && a.WN_LSF == b.WN_LSF && a.DN == b.DN;
}

}  // namespace

RinexNavWriter::RinexNavWriter(RinexNavOptions options)
    : options_(std::move(options)), periods_(options_.split, FilePeriods::Late::kOpenFile) {}

RinexNavWriter::~RinexNavWriter() { Close(); }

double RinexNavWriter::GpsRecordTime(const KeplerData& eph) {
    const double week_start = eph.week * kSecondsPerWeek;
    if (eph.TOW > 0.0) return week_start + NearWeek(eph.TOW, eph.toe);
    return week_start + NearWeek(eph.toc, eph.toe);
}

double RinexNavWriter::GlonassRecordTime(const GlonassEph& eph) {
    if (eph.receipt_time > 0) return eph.receipt_time;
    return eph.ref_time + mTime::kGpsToRogue;
}

std::string RinexNavWriter::GpsRecord(const KeplerData& e) {
    const double week_start = e.week * kSecondsPerWeek;
    const double toc = week_start + NearWeek(e.toc, e.toe);
    // Transmission time in seconds of the week of toe: negative when it
    // fell in the week before.
    const double tx = NearWeek(e.TOW, e.toe);
    const int ura = e.ura >= 0 && e.ura <= 15 ? e.ura : 15;
    std::string r = EpochFields('G', e.prn, toc) + D19(e.af0) + D19(e.af1) + D19(e.af2) + '\n';
    r += Orbit({static_cast<double>(e.IODE), e.Crs, e.DeltaN, e.M0});
    r += Orbit({e.Cuc, e.e, e.Cus, e.A > 0.0 ? std::sqrt(e.A) : 0.0});
    r += Orbit({e.toe, e.Cic, e.Omega0, e.Cis});
    r += Orbit({e.i0, e.Crc, e.omega, e.OmegaDot});
    // Codes on L2 and the L2 P data flag are not in the record.
    r += Orbit({e.IDOT, 0.0, static_cast<double>(e.week), 0.0});
    r += Orbit({kUraMetres[ura], static_cast<double>(e.health), e.TGD, static_cast<double>(e.IODC)});
    // Fit interval unknown: 0.
    r += Orbit({tx, 0.0, std::nullopt, std::nullopt});
    return r;
}

std::string RinexNavWriter::GlonassRecord(const GlonassEph& g) {
    // Reference time tb on the GPS scale; RINEX dates GLONASS records in UTC.
    const double tb_gps = g.ref_time + mTime::kGpsToRogue;
    const double tb_utc = tb_gps - g.added_seconds;
    double frame = 0.0;
    if (g.receipt_time > 0) {
        frame = std::fmod(g.receipt_time - static_cast<double>(g.added_seconds), kSecondsPerWeek);
        if (frame < 0.0) frame += kSecondsPerWeek;
    }
    const double norm = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    const double scale = norm >= kKilometreLimit ? 0.001 : 1.0;
    const double tau_n = g.raw101;
    const double gamma_n = g.raw109;
    std::string r = EpochFields('R', g.prn, tb_utc) + D19(-tau_n) + D19(gamma_n) + D19(frame) + '\n';
    r += Orbit({g.x * scale, g.vx * scale, g.ax * scale, static_cast<double>(g.raw23)});
    r += Orbit({g.y * scale, g.vy * scale, g.ay * scale, static_cast<double>(g.raw25)});
    r += Orbit({g.z * scale, g.vz * scale, g.az * scale, static_cast<double>(g.raw26)});
    r += Orbit({std::nullopt, kUnknownDelayDifference, kUnknownUrai, std::nullopt});
    return r;
}

bool RinexNavWriter::Add(const KeplerData& eph) {
    if (!options_.gps || eph.prn < 1 || eph.prn > kMaxGpsPrn || eph.week <= 0) {
        ++counts_.rejected;
        error_ = "GPS ephemeris not written";
        return false;
    }
    const Key key{0, eph.prn, eph.week * kSecondsPerWeek + eph.toe, eph.IODE};
    if (!Insert(GpsRecordTime(eph), key, GpsRecord(eph))) return false;
    ++counts_.gps;
    return true;
}

bool RinexNavWriter::Add(const GlonassEph& eph) {
    if (!options_.glonass || eph.prn < 1 || eph.prn > kMaxGlonassSlot || eph.ref_time == 0) {
        ++counts_.rejected;
        error_ = "GLONASS ephemeris not written";
        return false;
    }
    const Key key{1, eph.prn, static_cast<double>(eph.ref_time), 0};
    if (!Insert(GlonassRecordTime(eph), key, GlonassRecord(eph))) return false;
    ++counts_.glonass;
    return true;
}

bool RinexNavWriter::Add(const NotifyData& block) {
    if (auto* b = dynamic_cast<const ARawEphBlock*>(&block)) return Add(b->GetEphemeris());
    if (auto* b = dynamic_cast<const ARawEphGloBlock*>(&block)) return Add(b->GetEphemeris());
    if (auto* b = dynamic_cast<const AIonoRawBlock*>(&block)) {
        NoteIono(b->GetIono());
        return true;
    }
    if (auto* b = dynamic_cast<const AUTCTimeBlock*>(&block)) {
        NoteUtc(b->GetUTC());
        return true;
    }
    return false;
}

bool RinexNavWriter::Insert(double record_time, const Key& key, std::string text) {
    if (!std::isfinite(record_time)) {
        ++counts_.rejected;
        error_ = "record without a usable time";
        return false;
    }
    // A record of a later period starts the next file; one that arrives
    // late for an earlier period goes into the current one.
    if (const std::optional<double> start = periods_.NewFileFor(record_time)) {
        Close();
        periods_.Opened(*start);
    }
    if (!keys_.insert(key).second || inherited_records_.count(std::hash<std::string>{}(text))) {
        ++counts_.duplicates;
        error_ = "record already written";
        return false;
    }
    if (broken_) return false;
    records_.push_back(std::move(text));
    return name_.empty() ? Rewrite() : Append(records_.back());
}

bool RinexNavWriter::Append(const std::string& text) {
    if (broken_) return false;
    if (!file_.Write(text)) {
        file_.Close();
        failed_files_.push_back(file_.Path());
        Fail(file_.error() + "; the file ends after its last whole record");
        return false;
    }
    return true;
}

void RinexNavWriter::Fail(const std::string& why) {
    error_ = why;
    failures_.push_back(why);
    broken_ = true;
}

void RinexNavWriter::NoteIono(const IONOT& iono) {
    if (iono_ && SameIono(*iono_, iono)) return;
    iono_ = iono;
    if (!records_.empty()) Rewrite();
}

void RinexNavWriter::NoteUtc(const UTCT& utc) {
    if (utc.WNt <= 0) return;  // never filled
    if (utc_ && SameUtc(*utc_, utc)) return;
    utc_ = utc;
    if (utc.dtLS > 0) leap_seconds_ = utc.dtLS;
    if (!records_.empty()) Rewrite();
}

void RinexNavWriter::SetLeapSeconds(int leap_seconds) {
    if (leap_seconds < 0 || leap_seconds_ == leap_seconds) return;
    leap_seconds_ = leap_seconds;
    if (!records_.empty()) Rewrite();
}

void RinexNavWriter::Close() {
    if (periods_.open() && !broken_ && !name_.empty() && (!file_.Sync() || !file_.Close())) {
        file_.Close();
        failed_files_.push_back(file_.Path());
        Fail(file_.error());
    }
    file_.Close();
    keys_.clear();
    records_.clear();
    name_.clear();
    inherited_header_.clear();
    inherited_records_.clear();
    broken_ = false;
    periods_.Closed();
}

std::string RinexNavWriter::Header() const {
    std::string h;
    auto add = [&h](const std::string& content, const char* label) {
        h += HeaderLine(content, label);
        h += '\n';
    };
    const bool mixed = options_.gps && options_.glonass;
    add(Left("     3.05", 20) + Left("N: GNSS NAV DATA", 20) +
            (mixed ? "M: MIXED" : options_.gps ? "G: GPS" : "R: GLONASS"),
        "RINEX VERSION / TYPE");
    add(Left(options_.program, 20) + Left(options_.run_by, 20) +
            Left(options_.date.empty() ? CurrentUtcStamp() : options_.date, 20),
        "PGM / RUN BY / DATE");
    if (iono_ && options_.gps) {
        std::string a = "GPSA ", b = "GPSB ";
        for (int i = 0; i < 4; ++i) {
            a += Exponential(iono_->alpha[i], 12, 4);
            b += Exponential(iono_->beta[i], 12, 4);
        }
        add(a, "IONOSPHERIC CORR");
        add(b, "IONOSPHERIC CORR");
    }
    if (utc_ && options_.gps) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " %6d %4d", static_cast<int>(std::lround(utc_->tot)), utc_->WNt);
        add("GPUT " + Exponential(utc_->A0, 17, 10) + Exponential(utc_->A1, 16, 9) + buf, "TIME SYSTEM CORR");
    }
    if (leap_seconds_) {
        char buf[48];
        if (utc_ && utc_->dtLS == *leap_seconds_)
            std::snprintf(buf, sizeof buf, "%6d%6d%6d%6d", utc_->dtLS, utc_->dtLSF, utc_->WN_LSF, utc_->DN);
        else
            std::snprintf(buf, sizeof buf, "%6d", *leap_seconds_);
        add(buf, "LEAP SECONDS");
    }
    // What a continued file's header said and this run has not learned.
    for (const auto& [label, line] : inherited_header_) {
        const bool known = label == "IONOSPHERIC CORR"   ? iono_.has_value()
                           : label == "TIME SYSTEM CORR" ? utc_.has_value()
                                                         : leap_seconds_.has_value();
        if (!known) h += line;
    }
    add("", "END OF HEADER");
    return h;
}

bool RinexNavWriter::Continue(OutputFile& existing, const std::string& content) {
    std::vector<HeaderRecord> theirs, ours;
    std::size_t data_at = 0, end = 0;
    const std::string header = Header();
    if (!ParseHeader(content, theirs, data_at) || !ParseHeader(header, ours, end)) return false;
    if (RecordsWith(theirs, {"RINEX VERSION / TYPE"}) != RecordsWith(ours, {"RINEX VERSION / TYPE"})) return false;
    // Whole records only: a GPS record has eight lines, a GLONASS one five.
    std::vector<std::string> records;
    std::size_t whole_end = data_at;
    for (std::size_t at = data_at; at < content.size();) {
        const char system = content[at];
        const int lines = system == 'G' ? 8 : system == 'R' ? 5 : 0;
        if (lines == 0) return false;
        std::size_t p = at;
        for (int i = 0; i < lines && p != std::string::npos; ++i) {
            const std::size_t nl = content.find('\n', p);
            p = nl == std::string::npos ? nl : nl + 1;
        }
        if (p == std::string::npos) break;
        records.push_back(content.substr(at, p - at));
        whole_end = at = p;
    }
    if (whole_end < content.size() && !existing.Truncate(whole_end)) return false;
    for (const HeaderRecord& r : theirs)
        if (r.label == "IONOSPHERIC CORR" || r.label == "TIME SYSTEM CORR" || r.label == "LEAP SECONDS") {
            const std::size_t nl = content.find('\n', r.at);
            inherited_header_.emplace_back(r.label, content.substr(r.at, nl + 1 - r.at));
        }
    for (const std::string& r : records) inherited_records_.insert(std::hash<std::string>{}(r));
    records_.insert(records_.begin(), records.begin(), records.end());
    return true;
}

bool RinexNavWriter::Rewrite() {
    if (broken_) return false;
    std::string text;
    if (name_.empty()) {
        std::string name = options_.file_name;
        if (options_.split != Split::kNone || name.empty())
            name = LongFileName(options_.station, periods_.start(), options_.split, "", "MN");
        std::error_code ec;
        if (!options_.directory.empty()) std::filesystem::create_directories(options_.directory, ec);
        bool continued = false;
        std::string why;
        const Continuable can_continue = [this](OutputFile& existing) {
            std::string content;
            return existing.ReadAll(content) && Continue(existing, content);
        };
        if (!OpenPeriodFile(options_.directory, {name}, nullptr, can_continue, file_, continued, why)) {
            Fail(why);
            return false;
        }
        name_ = file_.Name();
        files_.push_back(file_.Path());
        // The record that made the file may be one of those it held.
        if (continued && inherited_records_.count(std::hash<std::string>{}(records_.back()))) {
            records_.pop_back();
            ++counts_.duplicates;
            error_ = "record already written";
            return false;
        }
        if (!continued) {
            // A new file: written in place.
            text = Header();
            for (const std::string& r : records_) text += r;
            if (!file_.Write(text)) {
                file_.Close();
                file_.Remove();
                failed_files_.push_back(file_.Path());
                Fail(file_.error());
                return false;
            }
            return true;
        }
    }
    // The whole file anew beside it, then renamed over it: the file on disk
    // is always whole, its old version until the new one is complete.
    OutputFile next;
    text = Header();
    for (const std::string& r : records_) text += r;
    if (!next.CreateTemporary(options_.directory, name_) || !next.Write(text) || !next.Sync() ||
        !next.Replace(name_)) {
        const std::string why = next.error() + "; " + file_.Path() + " keeps its previous contents";
        next.Close();
        next.Remove();
        failed_files_.push_back(file_.Path());
        Fail(why);
        return false;
    }
    file_.Close();
    file_ = std::move(next);
    return true;
}

}  // namespace output
