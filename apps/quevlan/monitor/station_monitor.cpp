/*
 * Collects one station's figures from its session and renders them as JSON or metric figures for
 * other threads. Blocks and reports arrive through OnBlock and OnReport, link and stage through
 * the setters; all of them write under mutex_, which the readers take too. Two time scales run
 * side by side: clock_ milliseconds give ages and states, GPS seconds of the epochs order the
 * history and decide what Prune drops. The functions ending in Locked expect mutex_ to be held
 * already. Registry hands out shared pointers, so a station stays usable for a reader after its
 * removal.
 */
#include "monitor/station_monitor.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "blocks/abstract_blocks.h"
#include "blocks/data_block.h"
#include "hostlib/host_blocks.h"
#include "hostlib/obs_data.h"
#include "kernel/error_handler.h"
#include "output/obs_type_table.h"

namespace quevlan::monitor {

namespace {

constexpr double kGpsToUnix = 315964800.0;  // 1980-01-06 in Unix seconds
// Seconds of GPS time between points of a satellite's track and of the timeline.
constexpr double kTrackStep = 60.0;
// Seconds between kept positions; it also sets how many of them an hour may hold.
constexpr double kPositionStep = 10.0;
constexpr double kWaasLostS = 60.0;
// Indexed by report level. OnReport clamps levels to 0..4, so the order and the count must match
// by_level_.
constexpr const char* kLevels[] = {"info", "note", "warning", "error", "fatal"};

// Wall time serves only to print moments. Ages come from clock_, which a correction of the system
// time need not follow.
std::int64_t WallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// JSON has no NaN or infinity, so a figure without a value goes out as null.
Json Number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Three decimals are more than any figure here carries.
double Round3(double v) { return std::round(v * 1000.0) / 1000.0; }

// The satellite's RINEX name ("G05"), into a buffer of the epoch's: the feed
// makes one per satellite per epoch.
using SatName = std::array<char, 8>;
// Number 133, if SatelliteOf does not know it, becomes "S33"; an unknown 200 becomes "X200". The
// array starts zeroed and its last byte is never written, so data() can be used as a C string.
SatName SatelliteName(int number) {
    SatName name{};
    const output::SatelliteId id = output::SatelliteOf(number);
    char system = id.system;
    int n = id.prn;
    if (!system && number >= 120 && number <= 158) {  // SBAS PRN, RINEX Snn = PRN - 100
        system = 'S';
        n = number - 100;
    }
    if (system) {
        name[0] = system;
        if (n >= 0 && n < 100) {
            name[1] = static_cast<char>('0' + n / 10);
            name[2] = static_cast<char>('0' + n % 10);
            return name;
        }
    } else {
        name[0] = 'X';
        n = number;
    }
    // Reached for unknown satellites and for PRNs outside 0..99, which do not fit two digits. The
    // end bound leaves the last byte as terminator.
    std::to_chars(name.data() + 1, name.data() + name.size() - 1, n);
    return name;
}

// The RINEX 3 observation code of the signal's pseudorange ("C1C").
std::string SignalCode(char system, ObsType type) {
    // A type without a RINEX signal still needs a distinct key, so type 12 is shown as "T12".
    if (const char* s = output::RinexSignal(system, type)) return std::string("C") + s;
    return "T" + std::to_string(static_cast<int>(type));
}

// Bounds the memory that one report text can hold; the limit counts bytes.
std::string Cut(const std::string& text) {
    return text.size() <= StationMonitor::kMaxText ? text : text.substr(0, StationMonitor::kMaxText);
}

// East, north, up of d at the geodetic latitude/longitude of p (WGS 84).
std::array<double, 3> Enu(const std::array<double, 3>& p, const std::array<double, 3>& d) {
    constexpr double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
    const double lon = std::atan2(p[1], p[0]);
    const double r = std::hypot(p[0], p[1]);
    // Geodetic latitude has no simple closed form, so this first value, exact on the ellipsoid's
    // surface, is refined in five fixed rounds with n, the radius of curvature in the prime
    // vertical.
    double lat = std::atan2(p[2], r * (1.0 - e2));
    for (int i = 0; i < 5; ++i) {
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        lat = std::atan2(p[2] + e2 * n * std::sin(lat), r);
    }
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    // Rotates d into the local axes. At latitude and longitude 0 it gives east = d[1], north =
    // d[2] and up = d[0].
    return {-so * d[0] + co * d[1], -sl * co * d[0] - sl * so * d[1] + cl * d[2],
            cl * co * d[0] + cl * so * d[1] + sl * d[2]};
}

}  // namespace

const char* StageName(Stage stage) {
    switch (stage) {
        case Stage::kConnecting: return "connecting";
        case Stage::kStarting: return "starting";
        case Stage::kRunning: return "running";
        case Stage::kRestarting: return "restarting";
    }
    // Reached only by a value outside the enumeration.
    return "connecting";
}

std::string IsoTime(std::int64_t unix_ms) {
    // Rounds down for times before 1970 too, so the milliseconds stay in 0..999: -1 gives second
    // -1 and 999 ms, printed as 1969-12-31T23:59:59.999Z.
    const std::time_t s = static_cast<std::time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
    const int ms = static_cast<int>(unix_ms - static_cast<std::int64_t>(s) * 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

// GPS time does not insert leap seconds, so UTC is behind it by leap_seconds. GPS second
// 1391040000 with 18 leap seconds is 2024-02-03T23:59:42.000Z.
std::string IsoGpsTime(double gps_seconds, int leap_seconds) {
    return IsoTime(std::llround((gps_seconds + kGpsToUnix - leap_seconds) * 1000.0));
}

StationMonitor::StationMonitor(std::string id, std::string source, platform::Clock& clock)
    : id_(std::move(id)), source_(std::move(source)), clock_(clock) {
    created_ms_ = clock_.NowMs();
    state_since_ms_ = created_ms_;
}

// Sorts a block by its type; the first cast that fits takes it. Weather, voltage and WAAS keep
// only their latest values, with the clock time at which they came.
void StationMonitor::OnBlock(const NotifyData& block) {
    const std::uint64_t now = clock_.NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto* epoch = dynamic_cast<const ObsData*>(&block)) {
        HandleEpoch(*epoch, now);
    } else if (const auto* position = dynamic_cast<const APositionBlock*>(&block)) {
        HandlePosition(*position);
    } else if (const auto* weather = dynamic_cast<const AWeatherData*>(&block)) {
        met_ = {weather->GetPressure(), weather->GetTemperature(), weather->GetHumidity()};
        met_ms_ = now;
    } else if (const auto* voltage = dynamic_cast<const AVoltageBlock*>(&block)) {
        const Voltage_Data& v = voltage->GetVoltage();
        power_ = {v.voltage, static_cast<double>(v.temperature)};
        power_ms_ = now;
    } else if (const auto* waas = dynamic_cast<const WAASData*>(&block)) {
        waas_prn_ = waas->GetSatellite();
        waas_ms_ = now;
    } else {
        // Other blocks change nothing shown here, so they must not reach Touch.
        return;
    }
    Touch();
}

void StationMonitor::HandleEpoch(const ObsData& epoch, std::uint64_t now) {
    // One continuous count of seconds, so steps across a week's end need no special case.
    const double t = epoch.GetWeek() * 604800.0 + epoch.GetSeconds();
    ++epochs_total_;
    // An epoch that carries no leap seconds must not wipe out the known value.
    if (epoch.GetLeapSeconds() > 0) leap_seconds_ = epoch.GetLeapSeconds();
    const auto minute = static_cast<std::int64_t>(std::floor(t / 60.0));
    if (buckets_.empty() || buckets_.back().minute < minute) buckets_.push_back({minute});
    // An epoch older than the newest bucket (a restarted clock) counts in it.
    ++buckets_.back().epochs;
    if (last_epoch_) {
        const double step = t - *last_epoch_;
        // interval_ is the smallest step above 1 ms seen so far. It is updated before the gap
        // test, so the first step can never count as a gap.
        if (step > 1e-3 && (interval_ <= 0.0 || step < interval_)) interval_ = step;
        if (interval_ > 0.0 && step > 1.5 * interval_) {
            ++gaps_total_;
            ++buckets_.back().gaps;
            // Stores the first missing epoch and the time missed. At 1 s spacing, a jump from 100
            // to 105 is a step of 5 and is kept as {101, 4}.
            gaps_.push_back({*last_epoch_ + interval_, step - interval_});
            if (gaps_.size() > kMaxGaps) gaps_.pop_front();
        }
    }
    last_epoch_ = t;
    last_epoch_ms_ = now;

    // Satellite counts describe the current epoch only, so they are built anew each time.
    systems_.clear();
    // The counts size the list and bound the loops; clamping keeps a negative or huge one from
    // doing harm there.
    const int n = std::clamp(epoch.GetSatCount(), 0, 255);
    const int types = std::clamp(epoch.GetObsTypeCount(), 0, 64);
    // The satellites' entries are reused: their signal lists keep their room.
    satellites_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int number = epoch.GetSatNumber(i);
        Satellite& sat = satellites_[static_cast<std::size_t>(i)];
        sat.number = number;
        sat.name = SatelliteName(number);
        sat.system = output::SatelliteOf(number).system;
        sat.elevation = epoch.GetElevation(i);
        sat.azimuth = epoch.GetAzimuth(i);
        sat.signals.clear();
        // Counted by the first letter of the name, not by sat.system, so SBAS falls under 'S' and
        // unknown satellites under 'X'.
        ++systems_[sat.name[0]];
        for (int k = 0; k < types; ++k) {
            const ObsType type = epoch.GetObsType(k);
            if (!epoch.HasSignal(i, type)) continue;
            Signal s;
            s.type = type;
            const float snr = epoch.GetSNR(i, type);
            // A float 45.1 widens to 45.09999847; rounding to two decimals makes it 45.1 again.
            // Zero or less means no value: the JSON shows null and the metrics leave it out.
            s.snr = snr > 0.0f ? std::round(static_cast<double>(snr) * 100.0) / 100.0 : NAN;
            const unsigned char status = epoch.GetSignalStatus(i, type);
            // Creates the counter at 0 on first sight. It runs on across epochs until Prune drops
            // the satellite's track.
            long& slips = slips_[SlipKey(number, type)];
            // 255 also has bit 0 set, so it is ruled out first and counts as no slip.
            if (status != 255 && (status & 1)) ++slips;
            s.slips = slips;
            sat.signals.push_back(s);
        }
        auto track = tracks_.find(number);
        // At the bound a new satellite gets no track, but it still appears in the current epoch's
        // detail.
        if (track == tracks_.end() && tracks_.size() < kMaxSatellites)
            track = tracks_.emplace(number, std::deque<TrackPoint>()).first;
        // At most one point per kTrackStep. A time before the last point is let in as well, or the
        // track would stand still until a clock set back had caught up.
        if (track != tracks_.end() &&
            (track->second.empty() || t - track->second.back().t >= kTrackStep || t < track->second.back().t)) {
            // The first signal stands for the satellite in the SNR history.
            const double snr = sat.signals.empty() ? NAN : sat.signals.front().snr;
            track->second.push_back(
                {t, static_cast<float>(sat.azimuth), static_cast<float>(sat.elevation), static_cast<float>(snr)});
        }
    }
    // The history moves by the minute: pruned when a point was added.
    if (timeline_.empty() || t - timeline_.back().first >= kTrackStep || t < timeline_.back().first) {
        // Prune runs only when a point is added here, so the lists can reach a little beyond the
        // hour. Detail and SummaryLocked therefore filter again when they read.
        timeline_.push_back({t, n});
        Prune(t);
    }
}

// Keeps the last hour before t; a clock that went back starts the history
// again.
void StationMonitor::Prune(double t) {
    const double from = t - kHour;
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        // Only the front is tested, which relies on the oldest point standing first.
        auto& points = it->second;
        while (!points.empty() && (points.front().t < from || points.front().t > t)) points.pop_front();
        if (points.empty()) {
            // The satellite fills the key's upper 16 bits, so all its signals lie side by side
            // from satellite << 16. Erasing them with the track makes slips count from 0 when the
            // satellite returns.
            const std::uint32_t satellite = SlipKey(it->first, ObsType{}) >> 16;
            for (auto s = slips_.lower_bound(satellite << 16); s != slips_.end() && s->first >> 16 == satellite;)
                s = slips_.erase(s);
            it = tracks_.erase(it);
        } else {
            ++it;
        }
    }
    while (!timeline_.empty() && (timeline_.front().first < from || timeline_.front().first > t)) timeline_.pop_front();
    while (!gaps_.empty() && (gaps_.front().first < from || gaps_.front().first > t)) gaps_.pop_front();
    const auto minute = static_cast<std::int64_t>(std::floor(t / 60.0));
    // At minute 100 the buckets 41 to 100 stay, which is 60 of them.
    while (!buckets_.empty() && (buckets_.front().minute <= minute - 60 || buckets_.front().minute > minute))
        buckets_.pop_front();
    while (!positions_.empty() && (positions_.front()[0] < from || positions_.front()[0] > t)) positions_.pop_front();
}

void StationMonitor::HandlePosition(const APositionBlock& block) {
    const double* p = block.Pos();
    if (!p || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return;
    // A point on the ground is some 6.4e6 m from the Earth's centre, so anything within 1e6 m,
    // such as all zeros, is no position.
    if (std::hypot(p[0], p[1], p[2]) < 1e6) return;  // no fix
    // The last position follows every fix, while the list below is thinned to one per
    // kPositionStep.
    last_position_ = std::array<double, 3>{p[0], p[1], p[2]};
    // Without a week of its own the position takes the last epoch's time, or 0 before any epoch.
    const double t = block.Week() > 0 ? block.Week() * 604800.0 + block.Sec() : last_epoch_.value_or(0.0);
    // The size cap after this is needed because Prune runs only from HandleEpoch: a station
    // sending positions but no epochs would otherwise grow the list.
    if (positions_.empty() || t - positions_.back()[0] >= kPositionStep || t < positions_.back()[0])
        positions_.push_back({t, p[0], p[1], p[2]});
    while (positions_.size() > static_cast<std::size_t>(kHour / kPositionStep)) positions_.pop_front();
}

void StationMonitor::OnReport(const Report& report) {
    const int level = std::clamp(report.level, 0, 4);
    std::lock_guard<std::mutex> lock(mutex_);
    ++reports_total_;
    ++by_level_[static_cast<std::size_t>(level)];
    // Level 0 is counted but does not displace the last text of a real note or warning.
    if (level >= 1) last_report_ = Cut(report.text);
    // Codes beyond the bound share one entry, code -1.
    auto it = by_code_.find(report.code);
    if (it == by_code_.end()) {
        // The shared entry is left out of the count. With a bound of 4, three codes get entries of
        // their own and the next new one goes to -1, so the map never exceeds 4.
        const std::size_t named = by_code_.size() - by_code_.count(-1);
        const int key = named < kMaxReportCodes - 1 ? report.code : -1;
        it = by_code_.try_emplace(key).first;
    }
    ++it->second.count;
    // Level and text are those of the code's latest report, not of its worst.
    it->second.level = level;
    it->second.last = Cut(report.text);
    Touch();
}

void StationMonitor::SetLink(const LinkFigures& link) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tick calls this after each pump with a moving byte count; only a link going up or down
    // counts as a change.
    if (link.up != link_.up) Touch();
    link_ = link;
}

void StationMonitor::SetStage(Stage stage) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stage != stage_) Touch();
    stage_ = stage;
}

void StationMonitor::SetIdentity(const Identity& identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = identity;
    Touch();
}

void StationMonitor::SetSilenceMs(std::uint64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The silence after which StateLocked calls the station down.
    silence_ms_ = ms;
}

std::string StationMonitor::State() const {
    const std::uint64_t now = clock_.NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    return StateLocked(now);
}

// Needs mutex_ held. Although const, it records the state and when it changed, so state_since is
// the moment a reader first saw the new state.
std::string StationMonitor::StateLocked(std::uint64_t now) const {
    std::string state;
    if (!last_epoch_ms_) {
        state = "never";
    } else {
        const std::uint64_t age = now - *last_epoch_ms_;
        // At 1 s spacing an epoch is late after 5 s, at 30 s after 90 s. The floor also covers a
        // station whose interval is not known yet.
        const auto late = std::max<std::uint64_t>(5000, static_cast<std::uint64_t>(3000.0 * interval_));
        // Down is tested first: a silence limit shorter than the late bound takes the station from
        // ok straight to down.
        state = !link_.up || age > silence_ms_ ? "down" : age > late ? "late" : "ok";
    }
    if (state != state_) {
        state_ = state;
        state_since_ms_ = now;
    }
    return state;
}

// Turns a clock_ moment into wall time through its age: with now at 10000, 7000 is printed as 3 s
// ago. The signed cast keeps a moment slightly after now correct as well.
std::string StationMonitor::WallTime(std::uint64_t ms, std::uint64_t now) const {
    return IsoTime(WallNowMs() - static_cast<std::int64_t>(now - ms));
}

Json StationMonitor::Summary() const {
    const std::uint64_t now = clock_.NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    return SummaryLocked(now);
}

// Needs mutex_ held. Detail builds on this form because Summary would lock the mutex a second
// time.
Json StationMonitor::SummaryLocked(std::uint64_t now) const {
    Json j;
    j["id"] = id_;
    j["source"] = source_;
    j["state"] = StateLocked(now);
    j["state_since"] = WallTime(state_since_ms_, now);
    j["link"] = link_.up ? "up" : "down";
    j["stage"] = StageName(stage_);
    Json r;
    r["type_id"] = identity_.type_id ? Json(*identity_.type_id) : Json(nullptr);
    const auto text = [](const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); };
    r["model"] = text(identity_.model);
    r["serial"] = text(identity_.serial);
    r["firmware"] = text(identity_.firmware);
    r["options"] = text(identity_.options);
    r["antenna"] = text(identity_.antenna);
    j["receiver"] = std::move(r);
    j["last_epoch"] = last_epoch_ ? Json(IsoGpsTime(*last_epoch_, leap_seconds_)) : Json(nullptr);
    // The same moment as last_epoch but in raw GPS seconds, the scale of tracks, timeline and
    // gaps.
    j["last_epoch_gps_s"] = last_epoch_ ? Json(*last_epoch_) : Json(nullptr);
    j["last_epoch_age_s"] = last_epoch_ms_ ? Json(static_cast<double>(now - *last_epoch_ms_) / 1000.0) : Json(nullptr);
    j["epoch_rate_hz"] = interval_ > 0.0 ? Json(Round3(1.0 / interval_)) : Json(nullptr);
    // The history is pruned by the minute; what is shown is the hour.
    long epochs = 0, gaps = 0;
    // The hour ends at the last epoch, not at the present, so a silent station keeps showing its
    // final hour.
    const auto minute = last_epoch_ ? static_cast<std::int64_t>(std::floor(*last_epoch_ / 60.0)) : 0;
    for (const Bucket& b : buckets_)
        if (b.minute > minute - 60) {
            epochs += b.epochs;
            gaps += b.gaps;
        }
    j["epochs_last_hour"] = epochs;
    j["gaps_last_hour"] = gaps;
    j["epochs_total"] = epochs_total_;
    j["gaps_total"] = gaps_total_;
    // An explicit object, so that no satellites gives {} and not null.
    Json sats = Json::object();
    for (const auto& [system, count] : systems_) sats[std::string(1, system)] = count;
    j["satellites"] = std::move(sats);
    j["voltage_v"] = power_ ? Number((*power_)[0]) : Json(nullptr);
    j["temperature_c"] = power_ ? Number((*power_)[1]) : Json(nullptr);
    Json reports;
    reports["total"] = reports_total_;
    Json levels;
    for (std::size_t i = 0; i < 5; ++i) levels[kLevels[i]] = by_level_[i];
    reports["by_level"] = std::move(levels);
    reports["last"] = last_report_.empty() ? Json(nullptr) : Json(last_report_);
    j["reports"] = std::move(reports);
    j["qc_completeness_pct"] = qc_ ? Json(Round3(qc_->completeness_pct)) : Json(nullptr);
    return j;
}

void StationMonitor::SetQc(const QcFigures& figures) {
    const std::uint64_t now = clock_.NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    qc_ = figures;
    qc_ms_ = now;
    Touch();
}

// None until a check has named a file. The path is only built from that name; whether the report
// exists is left to the caller.
std::optional<std::string> StationMonitor::QcReportPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!qc_ || qc_->file.empty()) return std::nullopt;
    return qc_->file + ".qc.html";
}

void StationMonitor::SetBus(const BusFigures& figures) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The bus figures go out through Metrics alone, so no change is announced.
    bus_ = figures;
}

Json StationMonitor::Detail() const {
    const std::uint64_t now = clock_.NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    Json j = SummaryLocked(now);
    // Before any epoch this is negative and lets every entry through.
    const double from = last_epoch_.value_or(0.0) - kHour;
    Json detail = Json::array();
    for (const Satellite& s : satellites_) {
        Json d;
        d["sat"] = s.name.data();
        d["elevation_deg"] = Number(s.elevation);
        d["azimuth_deg"] = Number(s.azimuth);
        Json signals = Json::array();
        for (const Signal& g : s.signals)
            signals.push_back(
                Json{{"code", SignalCode(s.system, g.type)}, {"snr_dbhz", Number(g.snr)}, {"slips", g.slips}});
        d["signals"] = std::move(signals);
        detail.push_back(std::move(d));
    }
    j["satellites_detail"] = std::move(detail);
    if (qc_) {
        const auto rms = [](const std::optional<double>& v) { return v ? Json(Round3(*v)) : Json(nullptr); };
        Json snr_mean = Json::object();
        for (const auto& [signal, v] : qc_->snr_mean) snr_mean[signal] = Round3(v);
        j["qc"] = Json{{"file", qc_->file},
                       {"nav_file", qc_->nav_file.empty() ? Json(nullptr) : Json(qc_->nav_file)},
                       {"completeness_pct", Round3(qc_->completeness_pct)},
                       {"epochs_expected", qc_->epochs_expected},
                       {"epochs_present", qc_->epochs_present},
                       {"slips", qc_->slips},
                       {"mp1_rms_m", rms(qc_->mp1_rms_m)},
                       {"mp2_rms_m", rms(qc_->mp2_rms_m)},
                       {"snr_mean_dbhz", std::move(snr_mean)},
                       {"elevations", qc_->elevations},
                       {"elevation_note", qc_->elevations ? Json(nullptr) : Json(qc_->elevation_note)},
                       {"checked", WallTime(qc_ms_, now)}};
    } else {
        j["qc"] = nullptr;
    }
    Json tracks = Json::object(), snr = Json::object();
    // Listed by name, as a reader sorts satellites.
    std::vector<std::pair<SatName, const std::deque<TrackPoint>*>> named;
    // The pointers lead into tracks_ and hold only while mutex_ is held, which it is to the end of
    // this method.
    for (const auto& [number, points] : tracks_) named.emplace_back(SatelliteName(number), &points);
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return std::strcmp(a.first.data(), b.first.data()) < 0; });
    for (const auto& [name, list] : named) {
        const std::string sat = name.data();
        const auto& points = *list;
        Json t = Json::array(), s = Json::array();
        for (const TrackPoint& p : points) {
            if (p.t < from) continue;
            t.push_back(Json{p.t, Round3(p.azimuth), Round3(p.elevation)});
            s.push_back(Json{p.t, Number(Round3(p.snr))});
        }
        // A satellite whose points are all older than the hour is left out entirely.
        if (t.empty()) continue;
        tracks[sat] = std::move(t);
        snr[sat] = std::move(s);
    }
    j["tracks"] = std::move(tracks);
    j["snr_history"] = std::move(snr);
    if (last_position_) {
        Json pos;
        pos["last"] = Json{(*last_position_)[0], (*last_position_)[1], (*last_position_)[2]};
        // Scatter is measured about the mean of the hour's own fixes, not about a known position.
        // Two fixes 2 m apart in height give up values of about -1 and 1, hence an RMS of 1.
        std::vector<std::array<double, 4>> hour;
        for (const auto& p : positions_)
            if (p[0] >= from) hour.push_back(p);
        std::array<double, 3> mean{};
        for (const auto& p : hour)
            for (std::size_t k = 0; k < 3; ++k) mean[k] += p[k + 1] / static_cast<double>(hour.size());
        Json scatter = Json::array();
        std::array<double, 3> sum2{};
        for (const auto& p : hour) {
            const auto enu = Enu(mean, {p[1] - mean[0], p[2] - mean[1], p[3] - mean[2]});
            for (std::size_t k = 0; k < 3; ++k) sum2[k] += enu[k] * enu[k];
            scatter.push_back(Json{p[0], Round3(enu[0]), Round3(enu[1]), Round3(enu[2])});
        }
        pos["enu_scatter_m"] = std::move(scatter);
        // Fixes may all be too old while the last one is still known; this also avoids dividing by
        // zero.
        if (hour.empty()) {
            pos["rms_m"] = nullptr;
        } else {
            const double n = static_cast<double>(hour.size());
            pos["rms_m"] =
                Json{Round3(std::sqrt(sum2[0] / n)), Round3(std::sqrt(sum2[1] / n)), Round3(std::sqrt(sum2[2] / n))};
        }
        j["position"] = std::move(pos);
    } else {
        j["position"] = nullptr;
    }
    if (met_)
        j["met"] = Json{{"pressure_hpa", Number((*met_)[0])},
                        {"temperature_c", Number((*met_)[1])},
                        {"humidity_pct", Number((*met_)[2])},
                        {"time", WallTime(met_ms_, now)}};
    else
        j["met"] = nullptr;
    if (waas_prn_) {
        // An age of exactly 60 s still counts as receiving.
        const bool receiving = static_cast<double>(now - waas_ms_) <= kWaasLostS * 1000.0;
        j["waas"] = Json{{"state", receiving ? "receiving" : "lost"}, {"prn", *waas_prn_}};
    } else {
        j["waas"] = nullptr;
    }
    if (power_)
        j["power"] = Json{{"voltage_v", Number((*power_)[0])},
                          {"temperature_c", Number((*power_)[1])},
                          {"time", WallTime(power_ms_, now)}};
    else
        j["power"] = nullptr;
    Json codes = Json::array();
    for (const auto& [code, r] : by_code_)
        codes.push_back(Json{{"code", code}, {"count", r.count}, {"last", r.last}, {"level", kLevels[r.level]}});
    j["reports_by_code"] = std::move(codes);
    Json timeline = Json::array();
    for (const auto& [t, n] : timeline_)
        if (t >= from) timeline.push_back(Json{t, n});
    j["timeline"] = std::move(timeline);
    Json gaps = Json::array();
    // A gap is judged by its start, so one that began before the hour is left out even if it ended
    // within it.
    for (const auto& [start, length] : gaps_)
        if (start >= from) gaps.push_back(Json{start, Round3(length)});
    j["gaps"] = std::move(gaps);
    return j;
}

// Copies plain figures, so the caller can format them without holding the lock.
MetricFigures StationMonitor::Metrics() const {
    const std::uint64_t now = clock_.NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    MetricFigures m;
    m.link_up = link_.up;
    m.epochs_total = epochs_total_;
    m.gaps_total = gaps_total_;
    if (last_epoch_ms_) m.seconds_since_last_epoch = static_cast<double>(now - *last_epoch_ms_) / 1000.0;
    m.satellites = systems_;
    // Means run per signal code over all satellites of the last epoch: C1C at 40 and 45 gives
    // 42.5. An entry arises only with a finite value, so the count is never 0.
    std::map<std::string, std::pair<double, int>> sums;
    for (const Satellite& s : satellites_)
        for (const Signal& g : s.signals)
            if (std::isfinite(g.snr)) {
                auto& [sum, count] = sums[SignalCode(s.system, g.type)];
                sum += g.snr;
                ++count;
            }
    for (const auto& [code, sc] : sums) m.snr_mean[code] = Round3(sc.first / sc.second);
    m.reports_by_level = by_level_;
    m.received_bytes = link_.bytes_in;
    m.reconnects = link_.reconnects;
    m.qc = qc_;
    m.bus = bus_;
    return m;
}

// Stations keep a reference to this clock, so a clock passed in, or the registry with its own,
// must outlive them.
Registry::Registry(platform::Clock* clock) : clock_(clock ? clock : &system_clock_) {}

std::shared_ptr<StationMonitor> Registry::Add(const std::string& id, const std::string& source) {
    if (id.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // The first holder of an id keeps it; a second is refused, not merged or replaced.
    if (stations_.count(id)) return nullptr;
    auto station = std::make_shared<StationMonitor>(id, source, *clock_);
    stations_.emplace(id, station);
    return station;
}

void Registry::Remove(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    stations_.erase(id);
}

std::shared_ptr<StationMonitor> Registry::Find(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = stations_.find(id);
    return it == stations_.end() ? nullptr : it->second;
}

// Returns copies of the pointers, so callers read the stations without holding the registry's
// lock.
std::vector<std::shared_ptr<StationMonitor>> Registry::All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<StationMonitor>> all;
    all.reserve(stations_.size());
    for (const auto& [id, s] : stations_) all.push_back(s);
    return all;
}

std::size_t Registry::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stations_.size();
}

}  // namespace quevlan::monitor
