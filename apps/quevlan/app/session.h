#pragma once
// One receiver as the quevlan host drives it: the plug-in loaded, a decoder
// instance connected to a byte stream, its data blocks taken from the data
// window and handed to the outputs.

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/report_throttle.h"
#include "host/host_app.h"
#include "host/module_loader.h"
#include "host/qh_interfaces.h"
#include "kernel/records.h"
#include "output/rinex_format.h"
#include "platform/window.h"

class Byte_Client;
class Decoder;
class Byte_Server;
class NotifyData;
class ObsData;
struct Report;

namespace archive {
class StationArchive;
}

namespace output {
class JsonlWriter;
class OutputFile;
class RinexMetWriter;
class RinexNavWriter;
class RinexObsWriter;
class CodePosition;
class GlonassFrequencies;
}  // namespace output

namespace quevlan {

// Settings handed to the decoder through its interface once connected.
struct DecoderOptions {
    std::optional<double> interval;
    std::optional<int> elevation_mask;
    std::vector<int> enable_sats;
    std::vector<int> disable_sats;
    std::optional<bool> waas;
    std::optional<std::array<int, 5>> tracking_modes;
    std::optional<bool> phase_smoothing;
    std::optional<bool> clock_steering;
    // Met sensor: port, the two texts, then line settings.
    std::optional<int> met_port;
    std::string met_text1, met_text2;
    std::array<int, 4> met_line{9600, 8, 0, 1};
    int receiver_type = -1;  // -1: the receiver's own, or the selection
    // Once started, the receiver's port and the host's line switch to this.
    std::optional<unsigned long> line_speed;
    bool single_frequency = false;
    // Correction output and the station's reference position.
    std::optional<unsigned> rtcm_port;
    std::optional<unsigned> rtcm_station;
    std::vector<std::pair<int, unsigned>> rtcm_messages;  // type, rate
    std::optional<int> rtcm_version;
    std::string rtcm_text;  // message 16
    std::optional<unsigned> cmr_port;
    std::optional<unsigned> cmr_station;
    std::optional<int> cmr_version;
    std::optional<unsigned> cmr_delay_ms;
    // The antenna as the correction messages describe it.
    std::optional<double> antenna_height;  // metres
    std::optional<int> antenna_code;
    std::string antenna_serial;
    std::optional<std::array<double, 3>> reference_position;  // ECEF, metres
    std::string reference_name;  // the marker name sent with the position

    bool operator==(const DecoderOptions&) const = default;
};

struct OutputOptions {
    std::string rinex_dir;  // empty: no RINEX
    std::string marker = "QVLN";
    std::string country = "XXX";  // ISO 3166 alpha-3, for the long file names
    std::string observer;
    std::string agency;
    std::string antenna;
    // Station metadata of the observation headers; empty or unset: what the
    // receiver reports (or the RINEX default).
    std::string marker_number;
    std::string marker_type;
    std::string receiver_serial;
    std::string receiver_model;
    std::string receiver_firmware;
    std::string antenna_number;
    std::optional<std::array<double, 3>> antenna_delta;  // H, E, N, metres
    std::optional<double> antenna_height;  // --antenna-height: delta H when no delta is given
    std::optional<std::array<double, 3>> approx_position;  // ECEF, metres
    output::Split split = output::Split::kNone;
    std::string jsonl;  // empty: none; "-": standard output
    // The same lines into a stream of the caller's too (the bus); it
    // outlives the session.
    std::ostream* jsonl_also = nullptr;
    // The station's archive (docs/archive.md): the products go into its
    // working folders and each file closed whole is handed to it; rinex_dir
    // and split are not used then. It outlives the session; the files the
    // session closes when it finishes stay in the working folders (the
    // owner calls StationArchive::Finish).
    archive::StationArchive* archive = nullptr;

    bool operator==(const OutputOptions&) const = default;
};

struct SessionStats {
    long blocks = 0;
    long epochs = 0;
    long epochs_written = 0;
    int last_satellites = 0;
    double last_epoch = -1.0;  // GPS seconds
    long ephemerides = 0;
    long positions = 0;
    long weather = 0;
};

// Told of every block the session handles (on the thread of Pump) and of
// every report (on the thread that made it): the station monitor.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    virtual void OnBlock(const NotifyData& block) = 0;
    virtual void OnReport(const Report& report) = 0;
};

// A data target whose window is the session's.
class WindowTarget final : public QHDataTarget {
public:
    WindowTarget() { window.Create(); }
    const char* GetTargetName() override { return "quevlan"; }
    CWnd* GetDataWindow() override { return &window; }
    CWnd window;
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the plug-in and makes a decoder instance; false with error().
    bool Load(const std::string& plugin_path, ATimeServer* time);
    // Opens the outputs; false with error().
    bool OpenOutputs(const OutputOptions& options);
    // Connects the receiver on the streams and applies the options.
    bool Connect(Byte_Server* input, Byte_Client* output, const DecoderOptions& options,
                 const std::string& title);
    // Takes every queued block, hands it to the outputs and releases it;
    // the number handled.
    int Pump();
    // For replays kept in step: takes the queued blocks without handling
    // them yet; Flush hands them on in order. The time (GPS seconds) of the
    // last epoch taken and not yet handed on, if any.
    void Collect();
    void Flush();
    std::optional<double> PendingEpoch() const { return pending_epoch_; }
    // The live link came back (any thread). A receiver that restarted has
    // forgotten its output settings and may be back at its start-up speed:
    // if no epoch comes for a while (5 s, or three intervals), Pump starts it again
    // (the speed search on a line with a speed, then the start-up handshake
    // and the data requests).
    void NoteLinkRestored() { restored_ = true; }
    // The live link dropped (any thread): no silence is reported until it
    // is back.
    void NoteLinkLost() { link_down_ = true; }
    void SetQuietAfterRestore(std::chrono::milliseconds quiet) { quiet_after_restore_ = quiet; }
    long restarts() const { return restarts_; }
    // A live receiver that sends nothing the decoder can make a block of for
    // this long (0: the default, 10 s or five intervals, whichever is
    // longer) is reported silent, once, and started again as after a
    // restart; while it stays silent it is started again at doubling waits
    // (up to five minutes). Off unless asked for (a replay has no receiver).
    void WatchForSilence(std::chrono::milliseconds after = std::chrono::milliseconds(0));
    std::chrono::milliseconds SilenceTimeout() const;
    // Times the receiver fell silent.
    long silences() const { return silences_; }
    // Epochs not later than one before them (a receiver restarted with an
    // earlier clock): left out of the RINEX files.
    long stale_epochs() const { return stale_epochs_; }
    // Hands the outputs only the epochs whose GPS time is a multiple of the
    // interval (whole milliseconds); every other block passes. 0: all.
    void ThinTo(double seconds);
    long thinned() const { return thinned_; }
    // The receiver answered the start-up (identified itself, its time
    // known) or has sent data.
    bool Answered();
    // A kernel report (any thread): counted, then, unless a flood of its
    // kind holds it back (ReportThrottle), written to the JSON lines and
    // handed to the outlet.
    void Note(const Report& report);
    // Where reports to be shown go besides the JSON lines (the terminal, a
    // log file); called on the thread of the report or of Pump and Finish.
    using ReportOutlet = std::function<void(const Report&)>;
    void SetReportOutlet(ReportOutlet outlet);
    // Null: none. Kept alive by the session while a report is handed to it.
    void SetObserver(std::shared_ptr<SessionObserver> observer);
    // Reports held back by the flood limit (each summarised).
    long held_reports() const { return throttle_.held(); }
    // Disconnects, drains the window and closes the outputs (valid files).
    void Finish();

    QHRawDecoder* decoder() const { return rd_; }
    HostApp& host() { return host_; }
    const SessionStats& stats() const { return stats_; }
    long withheld() const { return withheld_.load(); }
    long reports() const { return reports_.load(); }
    // Reports of a level (0 info to 4 fatal; above 4 counts as 4).
    long reports(int level) const { return by_level_[level < 0 ? 0 : level > 4 ? 4 : level].load(); }
    // The text of the latest report of level 1 or above, for the live view.
    std::string LastReport() const;
    const std::string& error() const { return error_; }
    // An output could not be made, written or closed (reported when it
    // happened): the run ends with the output error's exit code.
    bool OutputFailed() const { return output_failed_.load(); }
    // Settings the decoder refused while connecting (the run goes on).
    const std::vector<std::string>& warnings() const { return warnings_; }
    // The files written whole: those that failed are not among them.
    std::vector<std::string> Files() const;
    // An archive rebuilt from the bus (quevlan archive --from, docs/bus.md):
    // while held, blocks are decoded and every state kept, but no epoch,
    // ephemeris or met reading goes into the archive's files (they are
    // there already); an epoch or reading not later than its product's
    // floor (GPS seconds) is never written again.
    struct ArchiveFloor {
        double hourly = -1.0, daily = -1.0, met = -1.0;
    };
    void HoldArchive(bool hold);
    void SetArchiveFloor(const ArchiveFloor& floor) { archive_floor_ = floor; }
    std::string ReceiverName() const;

private:
    void Handle(NotifyData& block);
    bool Thinned(const NotifyData& block);
    void HandleEpoch(const ObsData& epoch);
    void HandleGlonass(const NotifyData& block, const GlonassEph& eph);
    void TakeIdentification();
    void RequestAgain(bool utc_iono);
    void AskForMissingEphemerides(const ObsData& epoch);
    void NoteEphemeris(int number);
    void ApplyStation(const DecoderOptions& options);
    void SendReferencePosition(QHQuevlanStation& station, const DecoderOptions& options);
    void SwitchLineSpeed(unsigned long speed);
    void RecoverIfSilent();
    void WatchSilence(int handled);
    void Restart(Byte_Server& input);
    void Show(const std::vector<Report>& reports);
    std::shared_ptr<SessionObserver> Observer() const;
    void ReportStale();
    void ApplyCorrections(QHQuevlanStation& station, const DecoderOptions& options);
    // The decoder instance's station interface, or null; the caller releases it.
    QHQuevlanStation* Station() const;
    // Reports each output failure not reported yet, once.
    void CheckOutputs();
    // The archive's writers (session_archive.cpp).
    bool OpenArchive(const OutputOptions& options);
    void ArchiveEpoch(const ObsData& epoch, double t);
    void CloseEndedPeriods();
    void ReportOutputFailure(const std::string& text);

    HostApp host_;
    std::unique_ptr<ModuleLoader> loader_;
    QHRawDecoder* rd_ = nullptr;
    DecoderSettings settings_;
    WindowTarget target_;
    bool connected_ = false;
    std::unique_ptr<output::OutputFile> jsonl_file_;
    bool jsonl_reported_ = false;
    std::size_t reported_[4] = {0, 0, 0, 0};  // failures reported: obs, nav, met, daily obs
    std::atomic<bool> output_failed_{false};
    std::unique_ptr<output::JsonlWriter> jsonl_;
    std::unique_ptr<output::JsonlWriter> jsonl_also_;
    std::unique_ptr<output::RinexObsWriter> obs_;
    std::unique_ptr<output::RinexNavWriter> nav_;
    std::unique_ptr<output::RinexMetWriter> met_;
    // The archive's daily observation file, its epochs on multiples of
    // daily_ms_ of GPS time; the hourly one is obs_.
    std::unique_ptr<output::RinexObsWriter> daily_;
    std::int64_t daily_ms_ = 0;
    // Files closed by Finish stay in the working folders (their period
    // may go on in the next run).
    bool finishing_ = false;
    std::optional<std::uint64_t> latest_epoch_ms_;  // project clock when latest_epoch_ came
    OutputOptions out_options_;
    SessionStats stats_;
    std::atomic<long> withheld_{0};
    std::atomic<long> reports_{0};
    std::atomic<bool> restored_{false};
    std::chrono::milliseconds quiet_after_restore_{5000};
    double interval_s_ = 1.0;
    std::optional<std::uint64_t> restored_at_;  // project clock, ms
    long epochs_at_restore_ = 0;
    long restarts_ = 0;
    // The silence watch (project clock, ms).
    bool watch_silence_ = false;
    std::chrono::milliseconds silence_after_{0};
    std::atomic<bool> link_down_{false};
    std::optional<std::uint64_t> last_data_ms_;
    std::uint64_t silence_wait_ms_ = 0;
    bool silent_ = false;
    long silences_ = 0;
    // Epochs whose time went back: counted, reported once per run of them.
    long stale_epochs_ = 0;
    long stale_unreported_ = 0;
    double stale_first_ = 0.0;
    double latest_epoch_ = -1.0;
    ReportThrottle throttle_;
    std::mutex outlet_mutex_;
    ReportOutlet outlet_;
    mutable std::mutex observer_mutex_;
    std::shared_ptr<SessionObserver> observer_;
    std::array<std::atomic<long>, 5> by_level_{};
    mutable std::mutex last_report_mutex_;
    std::string last_report_;
    std::string error_;
    std::vector<std::string> warnings_;
    std::deque<NotifyData*> pending_;
    std::optional<double> pending_epoch_;
    std::int64_t thin_ms_ = 0;
    long thinned_ = 0;
    bool live_ = false;
    bool week_known_ = false;
    // GLONASS ephemerides decoded before the GPS week was known (dated in
    // 1980): the latest of each slot, dated again once an epoch gives the
    // year.
    std::map<int, GlonassEph> undated_glonass_;
    // Satellites (1-64, the decoder's numbers) with an ephemeris received.
    std::bitset<65> have_ephemeris_;
    double ephemeris_asked_at_ = 0.0;  // GPS seconds of the last request
    bool asked_for_missing_ = false;
    // The receiver's antenna serial number, from its identification report
    // (any thread).
    mutable std::mutex identification_mutex_;
    std::string reported_antenna_serial_;
    std::unique_ptr<output::CodePosition> code_position_;
    bool hold_archive_ = false;
    ArchiveFloor archive_floor_;
    // GLONASS frequency numbers the held epochs showed, per writer: the
    // writers learn them from the epochs they write.
    std::unique_ptr<output::GlonassFrequencies> held_k_hourly_, held_k_daily_;
    bool ArchiveWanted(double t, double floor) const { return !hold_archive_ && (floor < 0.0 || t - floor > 0.0005); }
};

// The receiver's "Nav  5.42 / Boot  1.00" in the 20 columns of REC # / TYPE /
// VERS: "NAV 5.42 BOOT 1.00"; any other text as it is.
std::string CompactFirmware(const std::string& firmware);

// A GLONASS ephemeris dated while the GPS week was unknown, dated again
// from its day number in the year nearest to gps_seconds.
GlonassEph RedateGlonass(const GlonassEph& eph, double gps_seconds);

// Where the plug-in is: QUEVLAN_PLUGIN, next to the executable, in the build
// tree, or installed in ../lib/quevlan/; empty when none exists.
std::string FindPlugin(const std::string& argv0);

// TYPE:RATE of --rtcm-message; false for anything else.
bool ParseRtcmMessage(const std::string& text, std::pair<int, unsigned>& out);

// Whether a live receiver can take this sample interval (seconds); false
// with the range in why.
bool ValidInterval(double seconds, std::string* why);

// Comma-separated numbers; false for anything else.
bool ParseNumbers(const std::string& text, std::vector<double>& out);

}  // namespace quevlan
