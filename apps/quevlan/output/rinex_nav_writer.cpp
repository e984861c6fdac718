#include "output/rinex_nav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "blocks/abstract_blocks.h"
#include "kernel/mtime.h"

namespace output {

namespace {

constexpr int kMaxGpsPrn = 32;
constexpr int kMaxGlonassSlot = 27;
// Below this magnitude a GLONASS position is taken to be in kilometres.
constexpr double kKilometreLimit = 1.0e6;
// 3.05 values for what the record does not carry.
constexpr double kUnknownDelayDifference = 999999999.999;
constexpr double kUnknownUrai = 15.0;
// Half the 30-minute interval whose middle a GLONASS tb marks.
constexpr double kGlonassHalfInterval = 900.0;
// A GLONASS reference time in the first year of GPS time was dated without
// the GPS week.
constexpr double kUndatedBefore = 53 * kSecondsPerWeek;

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
    if (t - ref > kSecondsPerWeek / 2) return t - kSecondsPerWeek;
    if (t - ref < -kSecondsPerWeek / 2) return t + kSecondsPerWeek;
    return t;
}

// Room kept for header records not known yet: comments as long as the
// records, which the first value received replaces.
constexpr const char* kNoIono = "GPS ionosphere (GPSA, GPSB): none received yet";
constexpr const char* kNoUtc = "GPS-UTC (GPUT): none received yet";
constexpr const char* kNoLeap = "LEAP SECONDS: none received yet";

// Value index of a record's line (both counted from 0) as written by Orbit.
std::optional<double> RecordValue(const std::string& record, int line, int index) {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) {
        at = record.find('\n', at);
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    const std::size_t end = record.find('\n', at);
    const std::size_t from = at + 4 + 19 * static_cast<std::size_t>(index);
    if (end == std::string::npos || from + 19 > end) return std::nullopt;
    std::string field = record.substr(from, 19);
    for (char& ch : field)
        if (ch == 'D' || ch == 'd') ch = 'E';
    char* stop = nullptr;
    const double v = std::strtod(field.c_str(), &stop);
    if (stop == field.c_str() || !std::isfinite(v)) return std::nullopt;
    return v;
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
    return eph.ref_time + mTime::kGpsToRogue - kGlonassHalfInterval;
}

bool RinexNavWriter::GlonassDated(const GlonassEph& eph) { return eph.ref_time + mTime::kGpsToRogue >= kUndatedBefore; }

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
    // The record carries no frame time of its own: tb is the middle of the
    // 30-minute interval in which the data are broadcast, so its start,
    // tb - 15 min, is taken (seconds of the UTC week).
    double frame = std::fmod(tb_utc - kGlonassHalfInterval, kSecondsPerWeek);
    if (frame < 0.0) frame += kSecondsPerWeek;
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
    if (!Insert(GpsRecordTime(eph), key, [&eph] { return GpsRecord(eph); })) return false;
    ++counts_.gps;
    return true;
}

bool RinexNavWriter::Add(const GlonassEph& eph) {
    if (!options_.glonass || eph.prn < 1 || eph.prn > kMaxGlonassSlot || eph.ref_time == 0 || !GlonassDated(eph)) {
        ++counts_.rejected;
        error_ = GlonassDated(eph) ? "GLONASS ephemeris not written" : "GLONASS ephemeris dated without the GPS week";
        return false;
    }
    const Key key{1, eph.prn, static_cast<double>(eph.ref_time), 0};
    if (!Insert(GlonassRecordTime(eph), key, [&eph] { return GlonassRecord(eph); })) return false;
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

RinexNavWriter::Recent& RinexNavWriter::RecentOf(int system, int prn) {
    const std::size_t sat = static_cast<std::size_t>(prn) % kSatellites;
    std::unique_ptr<Recent>& r = recent_[static_cast<std::size_t>(system) * kSatellites + sat];
    if (!r) r = std::make_unique<Recent>();
    return *r;
}

bool RinexNavWriter::Matches(const Recent& r, const Key& key, const std::function<std::string()>& compose,
                             std::string& text) const {
    bool by_text = false;
    for (std::size_t i = 0; i < r.count; ++i) {
        if (r.entries[i].by_text)
            by_text = true;
        else if (r.entries[i].key == key)
            return true;
    }
    if (!by_text) return false;
    if (text.empty()) text = compose();
    const std::size_t hash = std::hash<std::string>{}(text);
    for (std::size_t i = 0; i < r.count; ++i)
        if (r.entries[i].by_text && r.entries[i].text_hash == hash) return true;
    return false;
}

void RinexNavWriter::Remember(Recent& r, const Entry& e) {
    r.entries[r.next] = e;
    r.next = (r.next + 1) % kKeysPerSatellite;
    r.count = std::min(r.count + 1, kKeysPerSatellite);
}

bool RinexNavWriter::Seen(const Key& key, const std::function<std::string()>& compose, std::string& text) {
    Recent& r = RecentOf(std::get<0>(key), std::get<1>(key));
    if (Matches(r, key, compose, text)) return true;
    Remember(r, Entry{key, 0, false});
    return false;
}

bool RinexNavWriter::Insert(double record_time, const Key& key, const std::function<std::string()>& compose) {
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
    std::string text;
    if (Seen(key, compose, text)) {
        ++counts_.duplicates;
        error_ = "record already written";
        return false;
    }
    if (broken_) return false;
    if (text.empty()) text = compose();
    if (!file_.IsOpen()) {
        // Without splitting the file is named by the first epoch: records
        // before it wait (a start-up's sweep of ephemerides).
        const bool named_by_time = options_.split == Split::kNone && options_.file_name.empty();
        waiting_.push_back({record_time, key, std::move(text)});
        if (named_by_time && !data_start_ && waiting_.size() <= kMaxWaiting) return true;
        double name_time = options_.split != Split::kNone ? periods_.start() : data_start_.value_or(record_time);
        if (options_.split == Split::kNone && !data_start_)
            for (const Waiting& w : waiting_) name_time = std::min(name_time, w.time);
        bool written = false;
        return OpenFile(name_time, &written) && written;
    }
    return Append(text);
}

void RinexNavWriter::NoteDataStart(double gps_seconds) {
    if (data_start_) return;
    data_start_ = gps_seconds;
    if (!waiting_.empty() && !file_.IsOpen() && !broken_) OpenFile(gps_seconds, nullptr);
}

bool RinexNavWriter::Append(const std::string& text) {
    if (broken_) return false;
    if (!file_.Write(text)) {
        file_.Close();
        failed_files_.push_back(file_.Path());
        Fail(file_.error() + "; the file ends after its last whole record");
        return false;
    }
    counts_.bytes += static_cast<long>(text.size());
    return true;
}

void RinexNavWriter::Fail(const std::string& why) {
    error_ = why;
    failures_.push_back(why);
    broken_ = true;
}

// A value the open file's header holds already, or one it has no room for
// any more, waits for the next file.
void RinexNavWriter::NoteHeaderValue(bool written) {
    if (!written) ++counts_.header_changes;
}

void RinexNavWriter::NoteIono(const IONOT& iono) {
    if (iono_ && SameIono(*iono_, iono)) return;
    iono_ = iono;
    if (!file_.IsOpen() || !options_.gps) return;
    NoteHeaderValue(!reserved_.iono && FillReserved());
}

void RinexNavWriter::NoteUtc(const UTCT& utc) {
    if (utc.WNt <= 0) return;  // never filled
    if (utc_ && SameUtc(*utc_, utc)) return;
    const bool leap_changes = utc.dtLS > 0 && leap_seconds_ != utc.dtLS;
    utc_ = utc;
    if (utc.dtLS > 0) leap_seconds_ = utc.dtLS;
    if (!file_.IsOpen()) return;
    const bool utc_room = options_.gps && !reserved_.utc;
    const bool leap_room = leap_changes && !reserved_.leap;
    const bool filled = (utc_room || leap_room) && FillReserved();
    if (options_.gps) NoteHeaderValue(utc_room && filled);
    if (leap_changes) NoteHeaderValue(leap_room && filled);
}

void RinexNavWriter::SetLeapSeconds(int leap_seconds) {
    if (leap_seconds < 0 || leap_seconds_ == leap_seconds) return;
    leap_seconds_ = leap_seconds;
    if (file_.IsOpen()) NoteHeaderValue(!reserved_.leap && FillReserved());
}

void RinexNavWriter::Close() {
    if (!waiting_.empty() && !file_.IsOpen() && !broken_) {
        double first = waiting_.front().time;
        for (const Waiting& w : waiting_) first = std::min(first, w.time);
        OpenFile(first, nullptr);
    }
    waiting_.clear();
    const bool whole = file_.IsOpen() && !broken_;
    if (whole && (!file_.Sync() || !file_.Close())) {
        file_.Close();
        failed_files_.push_back(file_.Path());
        Fail(file_.error());
    } else if (whole && options_.closed) {
        options_.closed(file_.Path());
    }
    file_.Close();
    recent_ = {};
    reserved_ = {};
    broken_ = false;
    periods_.Closed();
}

std::string RinexNavWriter::IonoLines() const {
    std::string a = "GPSA ", b = "GPSB ";
    for (int i = 0; i < 4; ++i) {
        a += Exponential(iono_->alpha[i], 12, 4);
        b += Exponential(iono_->beta[i], 12, 4);
    }
    return HeaderLine(a, "IONOSPHERIC CORR") + '\n' + HeaderLine(b, "IONOSPHERIC CORR") + '\n';
}

std::string RinexNavWriter::UtcLine() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, " %6d %4d", static_cast<int>(std::lround(utc_->tot)), utc_->WNt);
    return HeaderLine("GPUT " + Exponential(utc_->A0, 17, 10) + Exponential(utc_->A1, 16, 9) + buf,
                      "TIME SYSTEM CORR") +
           '\n';
}

std::string RinexNavWriter::LeapLine() const {
    char buf[48];
    if (utc_ && utc_->dtLS == *leap_seconds_)
        std::snprintf(buf, sizeof buf, "%6d%6d%6d%6d", utc_->dtLS, utc_->dtLSF, utc_->WN_LSF, utc_->DN);
    else
        std::snprintf(buf, sizeof buf, "%6d", *leap_seconds_);
    return HeaderLine(buf, "LEAP SECONDS") + '\n';
}

// Records not known yet keep their room as comments of the same length,
// which the first value received replaces.
std::string RinexNavWriter::Header() {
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
    if (options_.gps) {
        reserved_.iono_at = static_cast<long>(h.size());
        reserved_.iono = iono_.has_value();
        if (iono_) {
            h += IonoLines();
        } else {
            add(kNoIono, "COMMENT");
            add("", "COMMENT");
        }
        reserved_.utc_at = static_cast<long>(h.size());
        reserved_.utc = utc_.has_value();
        if (utc_)
            h += UtcLine();
        else
            add(kNoUtc, "COMMENT");
    }
    reserved_.leap_at = static_cast<long>(h.size());
    reserved_.leap = leap_seconds_.has_value();
    if (leap_seconds_)
        h += LeapLine();
    else
        add(kNoLeap, "COMMENT");
    add("", "END OF HEADER");
    return h;
}

bool RinexNavWriter::FillReserved() {
    struct Patch {
        long at;
        std::string text;
    };
    std::vector<Patch> patches;
    if (!reserved_.iono && iono_ && reserved_.iono_at >= 0) {
        patches.push_back({reserved_.iono_at, IonoLines()});
        reserved_.iono = true;
    }
    if (!reserved_.utc && utc_ && reserved_.utc_at >= 0) {
        patches.push_back({reserved_.utc_at, UtcLine()});
        reserved_.utc = true;
    }
    if (!reserved_.leap && leap_seconds_ && reserved_.leap_at >= 0) {
        patches.push_back({reserved_.leap_at, LeapLine()});
        reserved_.leap = true;
    }
    if (broken_) return false;
    // Each piece is exactly as long as the comments it replaces.
    for (const Patch& p : patches) {
        if (!file_.WriteAt(static_cast<std::uint64_t>(p.at), p.text)) {
            file_.Close();
            failed_files_.push_back(file_.Path());
            Fail(file_.error() + "; its header lacks values received later");
            return false;
        }
        counts_.bytes += static_cast<long>(p.text.size());
    }
    return true;
}

bool RinexNavWriter::Continue(OutputFile& existing, const std::string& content, std::vector<Entry>& entries) {
    std::vector<HeaderRecord> theirs, ours;
    std::size_t data_at = 0, end = 0;
    const std::string header = Header();
    if (!ParseHeader(content, theirs, data_at) || !ParseHeader(header, ours, end)) return false;
    if (RecordsWith(theirs, {"RINEX VERSION / TYPE"}) != RecordsWith(ours, {"RINEX VERSION / TYPE"})) return false;
    // Whole records only: a GPS record has eight lines, a GLONASS one five.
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
        const std::string record = content.substr(at, p - at);
        const int prn = std::atoi(record.substr(1, 2).c_str());
        Entry e;
        e.key = Key{system == 'G' ? 0 : 1, prn, 0.0, 0};
        const std::optional<double> iode = RecordValue(record, 1, 0), toe = RecordValue(record, 3, 0),
                                    week = RecordValue(record, 5, 2);
        if (system == 'G' && iode && toe && week) {
            std::get<2>(e.key) = *week * kSecondsPerWeek + *toe;
            std::get<3>(e.key) = static_cast<int>(std::lround(*iode));
        } else {
            // GLONASS records are dated in UTC: known by their text.
            e.by_text = true;
            e.text_hash = std::hash<std::string>{}(record);
        }
        entries.push_back(e);
        whole_end = at = p;
    }
    if (whole_end < content.size() && !existing.Truncate(whole_end)) return false;
    // Which reserved lines the file's header has filled, and where they are;
    // a header without room for a record takes no value for it.
    Reserved r;
    r.iono = r.utc = r.leap = true;
    auto note = [](const HeaderRecord& h, const char* label, const char* placeholder, long& at, bool& filled) {
        if (at >= 0) return;
        if (h.label == label) {
            at = static_cast<long>(h.at);
            filled = true;
        } else if (h.label == "COMMENT" && h.content.rfind(placeholder, 0) == 0) {
            at = static_cast<long>(h.at);
            filled = false;
        }
    };
    for (const HeaderRecord& h : theirs) {
        note(h, "IONOSPHERIC CORR", kNoIono, r.iono_at, r.iono);
        note(h, "TIME SYSTEM CORR", kNoUtc, r.utc_at, r.utc);
        note(h, "LEAP SECONDS", kNoLeap, r.leap_at, r.leap);
    }
    reserved_ = r;
    return true;
}

bool RinexNavWriter::OpenFile(double name_time, bool* last_written) {
    std::vector<Waiting> waiting;
    waiting.swap(waiting_);
    std::string name = options_.file_name;
    if (options_.split != Split::kNone || name.empty())
        name = LongFileName(options_.station, PeriodStart(name_time, options_.split), options_.split, "", "MN");
    std::error_code ec;
    if (!options_.directory.empty()) std::filesystem::create_directories(options_.directory, ec);
    std::vector<Entry> inherited;
    const Continuable can_continue = [this, &inherited](OutputFile& existing) {
        // A file this writer closed is not taken up again: the next file
        // starts anew, with the latest header values.
        if (std::find(files_.begin(), files_.end(), existing.Path()) != files_.end()) return false;
        std::string content;
        inherited.clear();
        return existing.ReadAll(content) && Continue(existing, content, inherited);
    };
    bool continued = false;
    std::string why;
    if (!OpenPeriodFile(options_.directory, {name}, nullptr, can_continue, file_, continued, why)) {
        Fail(why);
        return false;
    }
    files_.push_back(file_.Path());
    if (continued) {
        // The earlier run's records came first: the recent keys anew with
        // theirs, then this run's records that waited, less those the file
        // holds already.
        recent_ = {};
        for (const Entry& e : inherited) Remember(RecentOf(std::get<0>(e.key), std::get<1>(e.key)), e);
        std::vector<Waiting> kept;
        bool last_kept = false;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            std::string text = waiting[i].text;
            if (!Seen(
                    waiting[i].key, [&text] { return text; }, text)) {
                kept.push_back(std::move(waiting[i]));
                last_kept = i + 1 == waiting.size();
                continue;
            }
            ++counts_.duplicates;
            error_ = "record already written";
            // Records that waited were counted when they came; the last
            // one, when it made the file, is not counted yet.
            if (last_written == nullptr || i + 1 < waiting.size())
                --(std::get<0>(waiting[i].key) == 0 ? counts_.gps : counts_.glonass);
        }
        waiting.swap(kept);
        // Values this run knows and the file has room for.
        if (!FillReserved()) return false;
        for (const Waiting& w : waiting)
            if (!Append(w.text)) return false;
        if (last_written) *last_written = last_kept;
        return true;
    }
    const std::string header = Header();
    if (!WriteNewHeader(file_, header, failed_files_, why)) {
        Fail(why);
        return false;
    }
    counts_.bytes += static_cast<long>(header.size());
    // Records that waited for the file's name, in the order they came.
    for (const Waiting& w : waiting)
        if (!Append(w.text)) return false;
    if (last_written) *last_written = true;
    return true;
}

}  // namespace output
