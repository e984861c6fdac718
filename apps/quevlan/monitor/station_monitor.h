#pragma once
// What the station monitor shows of one station, and the registry of the
// stations one process serves (docs/monitor-api.md).
//
// A StationMonitor is fed on its station's pump thread (every block the
// session handles) and from any thread (reports, link figures); the HTTP
// server reads it from its own threads. One mutex per station, held only to
// copy figures in or to write them out, so a reader never holds the pump
// thread for long and readers of other stations never meet it.
//
// Memory per station is bounded, whatever the receiver sends and however
// long it runs: the history covers the last hour of GPS time at most.
//   tracks: one point (time, azimuth, elevation, SNR of the first signal)
//           per satellite per minute, at most 60 per satellite, at most
//           kMaxSatellites satellites (16 bytes a point);
//   timeline: one point per minute (60); epoch and gap counts in minute
//           buckets (61);
//   gaps: the last kMaxGaps gaps of the hour;
//   positions: one per 10 s (360), ECEF;
//   slip counters: per satellite and signal of the satellites kept;
//   reports: kMaxReportCodes codes, each its count and its last text
//           (texts cut to kMaxText bytes).
// With an hour of 30 satellites that is about 90 kB (bench/monitor).

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/daily_qc.h"
#include "app/session.h"
#include "host/obs_type.h"
#include "platform/clock.h"

class NotifyData;
class ObsData;
class APositionBlock;

namespace quevlan::monitor {

using Json = nlohmann::ordered_json;

enum class Stage { kConnecting, kStarting, kRunning, kRestarting };
const char* StageName(Stage stage);

struct Identity {
    std::optional<int> type_id;
    std::string model, serial, firmware, options, antenna;  // empty: unknown
};

// Figures of the link, as the stream layer counts them.
struct LinkFigures {
    bool up = false;
    std::uint64_t bytes_in = 0;
    std::uint64_t reconnects = 0;
};

// The station's messages to the bus (quevlan run with publish).
struct BusFigures {
    bool connected = false;
    std::uint64_t published = 0;  // acknowledged by the server
    std::uint64_t spooled = 0;
    std::uint64_t dropped = 0;  // its spool was full
    std::uint64_t pending_bytes = 0;  // in its spool, not acknowledged
};

// What /metrics shows of a station.
struct MetricFigures {
    bool link_up = false;
    long epochs_total = 0;
    long gaps_total = 0;
    std::optional<double> seconds_since_last_epoch;
    std::map<char, int> satellites;  // system, in the last epoch
    std::map<std::string, double> snr_mean;  // signal code, over the last epoch
    std::array<long, 5> reports_by_level{};
    std::uint64_t received_bytes = 0;
    std::uint64_t reconnects = 0;
    std::optional<quevlan::QcFigures> qc;  // the last daily check
    std::optional<BusFigures> bus;  // none: not published
};

class StationMonitor final : public SessionObserver {
public:
    static constexpr std::size_t kMaxSatellites = 160;
    static constexpr std::size_t kMaxGaps = 120;
    static constexpr std::size_t kMaxReportCodes = 256;
    static constexpr std::size_t kMaxText = 512;
    static constexpr double kHour = 3600.0;

    StationMonitor(std::string id, std::string source, platform::Clock& clock);

    // Pump thread.
    void OnBlock(const NotifyData& block) override;
    // Any thread.
    void OnReport(const Report& report) override;
    void SetLink(const LinkFigures& link);
    void SetStage(Stage stage);
    void SetIdentity(const Identity& identity);
    // After this long without an epoch the station is down (the session's
    // silence time).
    void SetSilenceMs(std::uint64_t ms);
    // The quality check of the station's last daily file (the archive's
    // finisher thread).
    void SetQc(const QcFigures& figures);
    // The HTML report the last check left beside its file (FILE.qc.html);
    // none before a check. Only ever this recorded name is served.
    std::optional<std::string> QcReportPath() const;
    // Any thread; only /metrics shows them (no version change).
    void SetBus(const BusFigures& figures);

    const std::string& id() const { return id_; }
    // Moves on every change of what the summary shows.
    std::uint64_t version() const { return version_.load(); }
    // "ok", "late", "down" or "never" now.
    std::string State() const;

    // The list form, and the list form with the detail.
    Json Summary() const;
    Json Detail() const;
    MetricFigures Metrics() const;

private:
    struct TrackPoint {
        double t;
        float azimuth, elevation, snr;  // snr NaN: none
    };
    struct Signal {
        ObsType type;
        double snr;  // NaN: none
        long slips;
    };
    struct Satellite {
        int number = 0;
        std::array<char, 8> name{};  // "G05"
        char system = 0;  // of the observation codes; 0: none
        double elevation = 0.0, azimuth = 0.0;
        std::vector<Signal> signals;
    };
    // Slip counters by satellite number, then signal: a satellite's are one
    // range.
    static std::uint32_t SlipKey(int number, ObsType type) {
        return (static_cast<std::uint32_t>(number) & 0xffffu) << 16 | static_cast<std::uint16_t>(type);
    }
    struct Bucket {
        std::int64_t minute;
        long epochs = 0, gaps = 0;
    };
    struct ReportCode {
        long count = 0;
        int level = 0;
        std::string last;
    };
    struct Timed {
        std::uint64_t ms;  // the monitor's clock
    };

    void HandleEpoch(const ObsData& epoch, std::uint64_t now);
    void HandlePosition(const APositionBlock& block);
    void Prune(double t);
    std::string StateLocked(std::uint64_t now) const;
    Json SummaryLocked(std::uint64_t now) const;
    std::string WallTime(std::uint64_t ms, std::uint64_t now) const;
    void Touch() { ++version_; }

    const std::string id_;
    const std::string source_;
    platform::Clock& clock_;
    std::atomic<std::uint64_t> version_{0};
    mutable std::mutex mutex_;

    LinkFigures link_;
    Stage stage_ = Stage::kConnecting;
    Identity identity_;
    std::uint64_t silence_ms_ = 10000;
    std::uint64_t created_ms_ = 0;
    // The state as last seen, and since when.
    mutable std::string state_ = "never";
    mutable std::uint64_t state_since_ms_ = 0;

    // Epochs.
    long epochs_total_ = 0;
    long gaps_total_ = 0;
    std::optional<double> last_epoch_;  // GPS seconds
    int leap_seconds_ = 18;
    std::optional<std::uint64_t> last_epoch_ms_;
    double interval_ = 0.0;  // the shortest step seen; 0: none yet
    std::map<char, int> systems_;
    std::vector<Satellite> satellites_;
    std::map<int, std::deque<TrackPoint>> tracks_;  // by satellite number
    std::map<std::uint32_t, long> slips_;  // by SlipKey
    std::deque<std::pair<double, int>> timeline_;
    std::deque<Bucket> buckets_;
    std::deque<std::pair<double, double>> gaps_;

    // Positions (GPS seconds, ECEF).
    std::deque<std::array<double, 4>> positions_;
    std::optional<std::array<double, 3>> last_position_;

    // Sensors.
    std::optional<std::array<double, 3>> met_;  // pressure, temperature, humidity
    std::uint64_t met_ms_ = 0;
    std::optional<std::array<double, 2>> power_;  // voltage, temperature
    std::uint64_t power_ms_ = 0;
    std::optional<int> waas_prn_;
    std::uint64_t waas_ms_ = 0;

    // Reports.
    long reports_total_ = 0;
    std::array<long, 5> by_level_{};
    std::string last_report_;
    std::map<int, ReportCode> by_code_;

    // The last daily quality check, and when it was made.
    std::optional<QcFigures> qc_;
    std::optional<BusFigures> bus_;
    std::uint64_t qc_ms_ = 0;
};

// The stations of a process. Any thread.
class Registry {
public:
    // The clock the monitors measure ages with: real time unless a test
    // gives another (a replay's virtual clock would stand still).
    explicit Registry(platform::Clock* clock = nullptr);

    // A new station; null when the id is taken or empty.
    std::shared_ptr<StationMonitor> Add(const std::string& id, const std::string& source);
    void Remove(const std::string& id);
    std::shared_ptr<StationMonitor> Find(const std::string& id) const;
    // Ordered by id.
    std::vector<std::shared_ptr<StationMonitor>> All() const;
    std::size_t size() const;
    platform::Clock& clock() { return *clock_; }

private:
    platform::SystemClock system_clock_;
    platform::Clock* clock_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<StationMonitor>> stations_;
};

// "2026-12-25T23:59:58.000Z" of milliseconds since 1970 (UTC).
std::string IsoTime(std::int64_t unix_ms);
// The GPS time (seconds since 1980-01-06) in UTC.
std::string IsoGpsTime(double gps_seconds, int leap_seconds);

}  // namespace quevlan::monitor
