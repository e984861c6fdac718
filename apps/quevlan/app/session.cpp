#include "app/session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "archive/station_archive.h"
#include "blocks/abstract_blocks.h"
#include "blocks/clients.h"
#include "blocks/data_block.h"
#include "hostlib/obs_data.h"
#include "kernel/error_handler.h"
#include "kernel/mtime.h"
#include "kernel/simulator_file_server.h"
#include "output/code_position.h"
#include "output/glonass_frequencies.h"
#include "output/jsonl_writer.h"
#include "output/output_file.h"
#include "output/rinex_met_writer.h"
#include "output/rinex_nav_writer.h"
#include "output/rinex_obs_writer.h"
#include "platform/clock.h"

namespace quevlan {

namespace fs = std::filesystem;

// The kernel's report that epochs wait for the GPS week.
constexpr int kWeekUnknown = 55;
// The host starts a silent receiver again (next to the stream layer's 70x).
constexpr int kReceiverRestart = 710;
// A live receiver sent nothing usable for the silence time.
constexpr int kReceiverSilent = 711;
// Epochs whose time went back were left out of the RINEX files.
constexpr int kTimeWentBack = 712;

// The sample interval's bounds: the shortest any model takes (20 ms) and the
// observation request's 16-bit count of whole seconds.
constexpr double kMinInterval = 0.02;
constexpr double kMaxInterval = 65535.0;

// Silence: at least this long, and at least this many intervals; while it
// lasts the start-up is tried again at doubling waits up to the last.
constexpr std::uint64_t kSilenceMinMs = 10000;
constexpr double kSilenceIntervals = 5.0;
constexpr std::uint64_t kSilenceMaxWaitMs = 300000;

std::uint64_t NowMs() { return platform::CurrentClock().NowMs(); }

void Place(const char* file, int line) { Error_Handler::Default().Set(file, line); }

std::string GpsText(double t) {
    const long week = static_cast<long>(std::floor(t / output::kSecondsPerWeek));
    char text[64];
    std::snprintf(text, sizeof text, "week %ld %.3f s", week, t - static_cast<double>(week) * output::kSecondsPerWeek);
    return text;
}
// An output file failed.
constexpr int kOutputFailed = 713;
// The stream layer's report that the raw archive failed (streams/link.h).
constexpr int kRecordFailed = 703;

Session::Session() : settings_(true) {}

Session::~Session() { Finish(); }

bool Session::Load(const std::string& plugin_path, ATimeServer* time) {
    loader_ = std::make_unique<ModuleLoader>(host_);
    if (!loader_->Load(plugin_path)) {
        error_ = loader_->GetError();
        loader_.reset();
        return false;
    }
    QHDecoderFactory* factory = loader_->GetFactory();
    rd_ = factory ? factory->CreateDecoder(0, time, 1) : nullptr;
    if (!rd_) {
        error_ = "the plug-in " + plugin_path + " made no decoder: reinstall quevlan";
        return false;
    }
    rd_->Create(&host_);
    return true;
}

namespace {

// The observation files' station metadata from the options.
output::RinexObsOptions ObsOptions(const OutputOptions& o) {
    output::RinexObsOptions ro;
    ro.marker_name = o.marker;
    ro.observer = o.observer;
    ro.agency = o.agency;
    ro.antenna_type = o.antenna;
    if (!o.marker_number.empty()) ro.marker_number = o.marker_number;
    if (!o.marker_type.empty()) ro.marker_type = o.marker_type;
    ro.antenna_number = o.antenna_number;
    // The height sent to the receiver is the marker-to-antenna height
    // unless the eccentricities are given in full.
    if (o.antenna_delta)
        ro.antenna_delta = *o.antenna_delta;
    else if (o.antenna_height)
        ro.antenna_delta = {*o.antenna_height, 0.0, 0.0};
    ro.approx_position = o.approx_position;
    // The long file names carry the marker's first four letters and digits.
    ro.station.site = o.marker;
    ro.station.country = o.country;
    return ro;
}

}  // namespace

bool Session::OpenOutputs(const OutputOptions& o) {
    out_options_ = o;
    if (o.jsonl_also) jsonl_also_ = std::make_unique<output::JsonlWriter>(*o.jsonl_also);
    if (o.archive) {
        if (!OpenArchive(o)) return false;
    } else if (!o.rinex_dir.empty()) {
        std::error_code ec;
        fs::create_directories(o.rinex_dir, ec);
        if (!fs::is_directory(o.rinex_dir)) {
            error_ = "cannot make the RINEX folder " + o.rinex_dir + ": " +
                     (ec ? ec.message() : std::string("a file of that name is in the way")) +
                     "; check the path and its rights";
            output_failed_ = true;
            return false;
        }
        // Said now rather than at the first epoch (root passes this test
        // and learns it when the first file is made).
        if (::access(o.rinex_dir.c_str(), W_OK | X_OK) != 0) {
            error_ = "cannot write into the RINEX folder " + o.rinex_dir + ": " + std::strerror(errno) +
                     "; check its rights or choose another";
            output_failed_ = true;
            return false;
        }
        output::RinexObsOptions ro = ObsOptions(o);
        ro.directory = o.rinex_dir;
        ro.split = o.split;
        obs_ = std::make_unique<output::RinexObsWriter>(ro);
        output::RinexNavOptions no;
        no.directory = o.rinex_dir;
        no.split = o.split;
        no.station = ro.station;
        nav_ = std::make_unique<output::RinexNavWriter>(no);
        code_position_ = std::make_unique<output::CodePosition>();
    }
    // After the RINEX folder, which the JSON lines may be written into.
    if (!o.jsonl.empty()) {
        if (o.jsonl == "-") {
            jsonl_ = std::make_unique<output::JsonlWriter>(std::cout);
        } else {
            // Appended: a restart keeps what the runs before wrote.
            auto file = std::make_unique<output::OutputFile>();
            if (!file->OpenAppend(o.jsonl)) {
                error_ = file->error() + ": check that its folder exists and is writable";
                output_failed_ = true;
                return false;
            }
            jsonl_ = std::make_unique<output::JsonlWriter>(*file);
            jsonl_file_ = std::move(file);
        }
    }
    return true;
}

bool Session::Connect(Byte_Server* input, Byte_Client* output, const DecoderOptions& o,
                      const std::string& title) {
    if (!rd_) return false;
    if (o.interval && !ValidInterval(*o.interval, &error_)) return false;
    settings_.input = input;
    settings_.output = output;
    settings_.title = title;
    settings_.type_id = o.receiver_type;
    settings_.single_frequency = o.single_frequency;
    if (!rd_->ConnectReceiver(&settings_)) {
        error_ = "the decoder could not start on " + title;
        return false;
    }
    connected_ = true;
    live_ = input && !input->IsInheritedFrom(Simulator_File_Server::ClassName());
    if (!rd_->SetDataTarget(&target_)) {
        error_ = "the decoder took no data target";
        return false;
    }
    // The identification is taken when the first epoch comes: a recording
    // or a receiver sends it after the connection.
    // First, so that every setting below goes out at the new speed.
    if (o.line_speed) SwitchLineSpeed(*o.line_speed);
    if (o.interval) rd_->SetSampleInterval(*o.interval);
    interval_s_ = o.interval.value_or(1.0);
    if (o.elevation_mask) rd_->SetElevationMask(*o.elevation_mask, 0);
    for (int s : o.enable_sats) rd_->EnableSatellite(s, 1);
    for (int s : o.disable_sats) rd_->DisableSatellite(s);
    if (o.waas) rd_->EnableWAAS(*o.waas);
    if (o.tracking_modes) {
        const auto& m = *o.tracking_modes;
        rd_->ConfigureTrackingModes(m[0], m[1], m[2], m[3], m[4]);
    }
    if (o.phase_smoothing) rd_->EnablePhaseSmoothing(*o.phase_smoothing);
    if (o.clock_steering) rd_->EnableClockSteering(*o.clock_steering);
    if (o.met_port)
        rd_->SetMetInterface(o.met_text1, o.met_text2, *o.met_port, o.met_line[0], o.met_line[1], o.met_line[2],
                             o.met_line[3]);
    ApplyStation(o);
    return true;
}

// The reference position goes first: the receiver computes its corrections
// from it.
void Session::ApplyStation(const DecoderOptions& o) {
    const bool any = o.reference_position || o.rtcm_station || o.rtcm_port || !o.rtcm_messages.empty() ||
                     o.rtcm_version || !o.rtcm_text.empty() || o.cmr_port || o.cmr_station || o.cmr_version ||
                     o.cmr_delay_ms || o.antenna_height || o.antenna_code || !o.antenna_serial.empty();
    if (!any) return;
    QHQuevlanStation* station = Station();
    if (!station) {
        warnings_.push_back("the decoder has no station interface: the station settings were not sent");
        return;
    }
    if (o.reference_position) SendReferencePosition(*station, o);
    ApplyCorrections(*station, o);
    station->Release();
}

void Session::SendReferencePosition(QHQuevlanStation& station, const DecoderOptions& o) {
    const auto& p = *o.reference_position;
    if (!station.SetReferencePosition(p[0], p[1], p[2], o.reference_name.c_str(), o.reference_name.c_str()))
        warnings_.push_back("the receiver refused the reference position");
}

// The decoder tells the receiver first and then sets the host's line through
// the output client, so both ends change together.
void Session::SwitchLineSpeed(unsigned long speed) {
    QHQuevlanStation* station = Station();
    const bool switched = station && station->SetLineSpeed(speed);
    if (station) station->Release();
    if (!switched)
        warnings_.push_back("the line speed stays as it was: the receiver or the line refused " +
                            std::to_string(speed) + " bit/s");
}

void Session::RecoverIfSilent() {
    const std::uint64_t now = NowMs();
    if (restored_.exchange(false)) {
        restored_at_ = now;
        epochs_at_restore_ = stats_.epochs;
        link_down_ = false;
        last_data_ms_ = now;  // the silence watch starts anew with the line
    }
    if (!restored_at_) return;
    // Answers to the decoder's requests may come; epochs say the output is on.
    if (stats_.epochs != epochs_at_restore_) {
        restored_at_.reset();  // the receiver kept its settings
        return;
    }
    // A slow receiver's next epoch is not silence.
    const auto quiet = std::max<std::uint64_t>(static_cast<std::uint64_t>(quiet_after_restore_.count()),
                                               static_cast<std::uint64_t>(3000.0 * interval_s_));
    if (now - *restored_at_ < quiet || !settings_.input) return;
    restored_at_.reset();
    Place(__FILE__, __LINE__);
    Error_Handler::Default().Print_Out(2, kReceiverRestart,
                                       "no data since the link came back: starting the receiver again");
    Restart(*settings_.input);
}

void Session::WatchForSilence(std::chrono::milliseconds after) {
    watch_silence_ = true;
    silence_after_ = after;
    silence_wait_ms_ = 0;
    last_data_ms_.reset();
}

std::chrono::milliseconds Session::SilenceTimeout() const {
    if (silence_after_.count() > 0) return silence_after_;
    const auto intervals = static_cast<std::uint64_t>(kSilenceIntervals * 1000.0 * interval_s_);
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::max(kSilenceMinMs, intervals)));
}

// Anything decoded is a sign of life; nothing for the silence time (bytes
// that make no packet included, as from a receiver at another speed) is
// reported once and answered by the start-up, which also finds the speed.
void Session::WatchSilence(int handled) {
    if (!watch_silence_ || !settings_.input) return;
    const std::uint64_t now = NowMs();
    const auto timeout = static_cast<std::uint64_t>(SilenceTimeout().count());
    if (handled > 0 || !last_data_ms_ || link_down_ || restored_at_) {
        last_data_ms_ = now;
        if (handled > 0 && silent_) {
            silent_ = false;
            Place(__FILE__, __LINE__);
            Error_Handler::Default().Print_Out(1, kReceiverSilent, "the receiver on %s sends data again",
                                               settings_.title.GetString());
        }
        if (handled > 0) silence_wait_ms_ = timeout;
        return;
    }
    if (silence_wait_ms_ == 0) silence_wait_ms_ = timeout;
    if (now - *last_data_ms_ < silence_wait_ms_) return;
    if (!silent_) {
        silent_ = true;
        ++silences_;
        Place(__FILE__, __LINE__);
        Error_Handler::Default().Print_Out(
            2, kReceiverSilent,
            "no data from the receiver on %s for %.0f s: starting it again, and again while it stays silent",
            settings_.title.GetString(), static_cast<double>(silence_wait_ms_) / 1000.0);
    }
    silence_wait_ms_ = std::min(silence_wait_ms_ * 2, std::max(kSilenceMaxWaitMs, timeout));
    Restart(*settings_.input);
    // The start-up's own waits are not silence.
    last_data_ms_ = NowMs();
}

// A TCP line has no speed (0): there only the start-up runs.
void Session::Restart(Byte_Server& input) {
    ++restarts_;
    QHQuevlanStation* station = Station();
    if (!station) return;
    // The line's speed is the one the host wants; the search finds the
    // receiver's and switches it back to this one.
    const unsigned long speed = input.Get_Speed();
    if (speed != 0) station->FindLineSpeed(&input, speed);
    station->Release();
    rd_->Reinitialise(0);
}

int Session::Pump() {
    int handled = 0;
    MSG m;
    while (target_.window.PeekMessage(m)) {
        if (m.message != WM_QUEVLAN_DATA_BLOCK) continue;
        auto* block = reinterpret_cast<NotifyData*>(m.wParam);
        if (!block) continue;
        Handle(*block);
        block->Delete();
        ++handled;
    }
    if (out_options_.archive) CloseEndedPeriods();
    CheckOutputs();
    // After the queue: epochs decoded before the link dropped are counted
    // before the watch starts.
    if (connected_) {
        RecoverIfSilent();
        WatchSilence(handled);
    }
    std::vector<Report> due;
    throttle_.Due(due);
    Show(due);
    return handled;
}

void Session::Collect() {
    MSG m;
    while (target_.window.PeekMessage(m)) {
        if (m.message != WM_QUEVLAN_DATA_BLOCK) continue;
        auto* block = reinterpret_cast<NotifyData*>(m.wParam);
        if (!block) continue;
        if (const auto* epoch = dynamic_cast<const ObsData*>(block))
            pending_epoch_ = epoch->GetWeek() * output::kSecondsPerWeek + epoch->GetSeconds();
        pending_.push_back(block);
    }
}

void Session::Flush() {
    for (NotifyData* block : pending_) {
        Handle(*block);
        block->Delete();
    }
    pending_.clear();
    pending_epoch_.reset();
    if (out_options_.archive) CloseEndedPeriods();
    CheckOutputs();
}

void Session::ReportOutputFailure(const std::string& text) {
    output_failed_ = true;
    Error_Handler& reports = Error_Handler::Default();
    reports.Set(__FILE__, __LINE__);
    reports.Print_Out(3, kOutputFailed, "%s; check the disk's free space and the folder's rights", text.c_str());
}

void Session::CheckOutputs() {
    if (jsonl_ && !jsonl_reported_ && jsonl_->failed()) {
        jsonl_reported_ = true;
        if (jsonl_file_)
            ReportOutputFailure(jsonl_->error() + "; the JSON lines end after their last whole line");
        else
            ReportOutputFailure("cannot write the JSON lines to standard output: " + jsonl_->error() +
                                "; no more lines go there");
    }
    const std::vector<std::string>* failures[4] = {
        obs_ ? &obs_->Failures() : nullptr, nav_ ? &nav_->Failures() : nullptr, met_ ? &met_->Failures() : nullptr,
        daily_ ? &daily_->Failures() : nullptr};
    for (int i = 0; i < 4; ++i) {
        if (!failures[i]) continue;
        while (reported_[i] < failures[i]->size()) ReportOutputFailure((*failures[i])[reported_[i]++]);
    }
}

void Session::ThinTo(double seconds) { thin_ms_ = seconds > 0 ? std::llround(seconds * 1000.0) : 0; }

bool Session::Thinned(const NotifyData& block) {
    if (thin_ms_ <= 0) return false;
    const auto* epoch = dynamic_cast<const ObsData*>(&block);
    if (!epoch) return false;
    constexpr auto kMsPerWeek = static_cast<std::int64_t>(output::kSecondsPerWeek) * 1000;
    const std::int64_t ms =
        static_cast<std::int64_t>(epoch->GetWeek()) * kMsPerWeek + std::llround(epoch->GetSeconds() * 1000.0);
    if (ms % thin_ms_ == 0) return false;
    ++thinned_;
    return true;
}

bool Session::Answered() {
    if (stats_.blocks > 0) return true;
    QHQuevlanStation* station = Station();
    if (!station) return false;
    const bool ready = station->IsReceiverReady();
    station->Release();
    return ready;
}

// Placed here rather than at the connection: the receiver's identification
// packet comes after it. Taken until the first epoch is written.
void Session::TakeIdentification() {
    if ((!obs_ && !daily_) || !rd_) return;
    char serial[65] = {0};
    char firmware[65] = {0};
    rd_->GetSerialNumber(serial);
    rd_->GetFirmwareVersion(firmware);
    const OutputOptions& o = out_options_;
    for (output::RinexObsWriter* w : {obs_.get(), daily_.get()}) {
        if (!w) continue;
        w->SetReceiver(o.receiver_serial.empty() ? std::string(serial) : o.receiver_serial,
                       o.receiver_model.empty() ? std::string(rd_->GetReceiverName().GetString()) : o.receiver_model,
                       o.receiver_firmware.empty() ? CompactFirmware(firmware) : o.receiver_firmware);
        if (o.antenna_number.empty()) {
            std::lock_guard<std::mutex> lock(identification_mutex_);
            w->SetAntennaNumber(reported_antenna_serial_);
        }
    }
}

void Session::HandleEpoch(const ObsData& epoch) {
    ++stats_.epochs;
    stats_.last_satellites = epoch.GetSatCount();
    stats_.last_epoch = epoch.GetWeek() * output::kSecondsPerWeek + epoch.GetSeconds();
    if (epoch.GetWeek() > 0 && !week_known_) {
        week_known_ = true;
        // What came before the week could not be dated: GLONASS ephemerides
        // are dated again, and a live receiver is asked once more for its
        // ephemerides and its ionosphere/UTC parameters (which it does not
        // send while the week is unknown).
        if (nav_) {
            nav_->NoteDataStart(stats_.last_epoch);
            if (!hold_archive_)
                for (const auto& [slot, eph] : undated_glonass_) nav_->Add(RedateGlonass(eph, stats_.last_epoch));
        }
        undated_glonass_.clear();
        if (live_) RequestAgain(true);
    }
    if (live_ && week_known_) AskForMissingEphemerides(epoch);
    // A receiver restarted with an earlier clock: its epochs up to the
    // latest one already seen cannot go into the RINEX files (the writer
    // would leave them out unseen); they are counted and reported once
    // per run of them. The JSON lines keep them, with their times.
    const double t = stats_.last_epoch;
    if (epoch.GetWeek() > 0 && latest_epoch_ >= 0.0 && std::round((t - latest_epoch_) * 1e7) <= 0.0) {
        if (stale_unreported_++ == 0) stale_first_ = t;
        ++stale_epochs_;
        return;
    }
    if (epoch.GetWeek() > 0) {
        ReportStale();
        latest_epoch_ = t;
        latest_epoch_ms_ = NowMs();
    }
    if (out_options_.archive) {
        ArchiveEpoch(epoch, t);
        return;
    }
    if (!obs_) return;
    if (stats_.epochs_written == 0) TakeIdentification();
    if (code_position_ && !obs_->HasPosition())
        if (auto xyz = code_position_->Solve(epoch)) obs_->NoteCodePosition(*xyz);
    if (obs_->Write(epoch)) ++stats_.epochs_written;
}

// Through the station interface: the plug-in's ephemeris request is
// dropped within its hold-off after the start-up's own request, and these
// come seconds after it.
void Session::RequestAgain(bool utc_iono) {
    QHQuevlanStation* station = rd_ ? Station() : nullptr;
    if (!station) return;
    if (utc_iono) station->RequestUtcIono();
    station->RequestEphemerides();
    station->Release();
    ephemeris_asked_at_ = stats_.last_epoch;
}

// A satellite observed without an ephemeris (an answer lost while the line
// changed speed, an upload missed) is asked for once its sweep had time to
// come, and then at most once a minute.
void Session::AskForMissingEphemerides(const ObsData& epoch) {
    constexpr double kSweepTime = 10.0;
    constexpr double kRepeat = 60.0;
    const double waited = stats_.last_epoch - ephemeris_asked_at_;
    if (waited < kSweepTime || (asked_for_missing_ && waited < kRepeat)) return;
    for (int i = 0; i < epoch.GetSatCount(); ++i) {
        const int n = epoch.GetSatNumber(i);
        // GPS 1-32 and GLONASS 38-64 broadcast ephemerides; other numbers
        // (SBAS) do not.
        const bool broadcasts = (n >= 1 && n <= 32) || (n >= 38 && n <= 64);
        if (broadcasts && !have_ephemeris_[static_cast<std::size_t>(n)]) {
            asked_for_missing_ = true;
            RequestAgain(false);
            return;
        }
    }
}

void Session::NoteEphemeris(int number) {
    if (number >= 1 && number < static_cast<int>(have_ephemeris_.size()))
        have_ephemeris_.set(static_cast<std::size_t>(number));
}

void Session::HandleGlonass(const NotifyData& block, const GlonassEph& eph) {
    if (!nav_) return;
    if (hold_archive_) return;
    if (output::RinexNavWriter::GlonassDated(eph)) {
        nav_->Add(block);
        return;
    }
    // Bounded: one per slot, the latest.
    if (!week_known_) {
        undated_glonass_[eph.prn] = eph;
    } else if (stats_.last_epoch > 0) {
        nav_->Add(RedateGlonass(eph, stats_.last_epoch));
    }
}

void Session::Handle(NotifyData& block) {
    if (Thinned(block)) return;
    ++stats_.blocks;
    if (jsonl_) jsonl_->Write(block);
    if (jsonl_also_) jsonl_also_->Write(block);
    if (auto observer = Observer()) observer->OnBlock(block);
    if (const auto* epoch = dynamic_cast<const ObsData*>(&block)) {
        HandleEpoch(*epoch);
        return;
    }
    if (const auto* position = dynamic_cast<const APositionBlock*>(&block)) {
        ++stats_.positions;
        if (obs_) obs_->NotePosition(*position);
        if (daily_) daily_->NotePosition(*position);
        return;
    }
    if (const auto* weather = dynamic_cast<const AWeatherData*>(&block)) {
        ++stats_.weather;
        if (!out_options_.rinex_dir.empty() || met_) {
            if (!met_) {
                output::RinexMetOptions mo;
                mo.directory = out_options_.rinex_dir;
                mo.split = out_options_.split;
                mo.marker_name = out_options_.marker;
                mo.station.site = out_options_.marker;
                mo.station.country = out_options_.country;
                met_ = std::make_unique<output::RinexMetWriter>(mo);
            }
            if (!out_options_.archive || ArchiveWanted(weather->RSec(), archive_floor_.met)) met_->Write(*weather);
        }
        return;
    }
    if (const auto* eph = dynamic_cast<const ARawEphBlock*>(&block)) {
        ++stats_.ephemerides;
        if (code_position_) code_position_->Add(eph->GetEphemeris());
        NoteEphemeris(eph->GetEphemeris().prn);
    }
    if (const auto* glonass = dynamic_cast<const ARawEphGloBlock*>(&block)) {
        ++stats_.ephemerides;
        HandleGlonass(block, glonass->GetEphemeris());
        NoteEphemeris(glonass->GetEphemeris().prn + 37);
        return;
    }
    // Held: the ephemerides are in the files already; the ionosphere and
    // UTC values only fill headers.
    if (nav_ && !(hold_archive_ && dynamic_cast<const ARawEphBlock*>(&block))) nav_->Add(block);
}

void Session::ReportStale() {
    if (stale_unreported_ == 0) return;
    const long n = stale_unreported_;
    stale_unreported_ = 0;
    Place(__FILE__, __LINE__);
    Error_Handler::Default().Print_Out(2, kTimeWentBack,
                                       "the receiver's time went back to %s, not later than the %s already "
                                       "written: %ld epochs left out of the RINEX files (a restarted receiver?)",
                                       GpsText(stale_first_).c_str(), GpsText(latest_epoch_).c_str(), n);
}

void Session::Note(const Report& report) {
    if (auto observer = Observer()) observer->OnReport(report);
    ++reports_;
    ++by_level_[report.level < 0 ? 0 : report.level > 4 ? 4 : report.level];
    if (report.level >= 1) {
        std::lock_guard<std::mutex> lock(last_report_mutex_);
        last_report_ = report.text;
    }
    if (report.code == kWeekUnknown) ++withheld_;
    if (report.code == kRecordFailed) output_failed_ = true;
    // The identification's antenna serial number reaches the host only in
    // the decoder's report of the identification packet.
    static const std::string kAntennaSerial = "antenna_serial    =\"";
    if (report.level == 0 && report.text.compare(0, kAntennaSerial.size(), kAntennaSerial) == 0) {
        std::string serial = report.text.substr(kAntennaSerial.size());
        serial = serial.substr(0, serial.find('"'));
        const auto first = serial.find_first_not_of(' ');
        serial =
            first == std::string::npos ? std::string() : serial.substr(first, serial.find_last_not_of(' ') - first + 1);
        std::lock_guard<std::mutex> lock(identification_mutex_);
        reported_antenna_serial_ = serial;
    }
    std::vector<Report> shown;
    throttle_.Admit(report, shown);
    Show(shown);
}

void Session::SetObserver(std::shared_ptr<SessionObserver> observer) {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    observer_ = std::move(observer);
}

std::shared_ptr<SessionObserver> Session::Observer() const {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    return observer_;
}

void Session::SetReportOutlet(ReportOutlet outlet) {
    std::lock_guard<std::mutex> lock(outlet_mutex_);
    outlet_ = std::move(outlet);
}

void Session::Show(const std::vector<Report>& reports) {
    if (reports.empty()) return;
    for (const Report& r : reports) {
        if (jsonl_) jsonl_->Write(r);
        if (jsonl_also_) jsonl_also_->Write(r);
    }
    std::lock_guard<std::mutex> lock(outlet_mutex_);
    if (outlet_)
        for (const Report& r : reports) outlet_(r);
}

void Session::Finish() {
    Flush();
    if (rd_) {
        if (connected_) {
            rd_->SetDataTarget(nullptr);
            rd_->DisconnectReceiver();
            connected_ = false;
        }
        Pump();
        rd_->Destroy();
        rd_ = nullptr;
    }
    Pump();
    ReportStale();
    std::vector<Report> held;
    throttle_.Drain(held);
    Show(held);
    finishing_ = true;
    if (daily_) daily_->Close();
    if (obs_) obs_->Close();
    if (nav_) nav_->Close();
    if (met_) met_->Close();
    if (jsonl_) jsonl_->Finish();
    if (jsonl_also_) jsonl_also_->Flush();
    CheckOutputs();
    if (loader_) loader_->Unload();
    loader_.reset();
}

std::vector<std::string> Session::Files() const {
    std::vector<std::string> files;
    auto add = [&files](const std::vector<std::string>& all, const std::vector<std::string>& failed) {
        for (const std::string& f : all)
            if (std::find(failed.begin(), failed.end(), f) == failed.end()) files.push_back(f);
    };
    if (obs_) add(obs_->Files(), obs_->FailedFiles());
    if (nav_) add(nav_->Files(), nav_->FailedFiles());
    if (met_) add(met_->Files(), met_->FailedFiles());
    if (daily_) add(daily_->Files(), daily_->FailedFiles());
    if (jsonl_file_ && !jsonl_reported_ && !jsonl_->failed()) files.push_back(out_options_.jsonl);
    return files;
}

std::string Session::LastReport() const {
    std::lock_guard<std::mutex> lock(last_report_mutex_);
    return last_report_;
}

std::string Session::ReceiverName() const { return rd_ ? std::string(rd_->GetReceiverName().GetString()) : ""; }

std::string FindPlugin(const std::string& argv0) {
    if (const char* env = std::getenv("QUEVLAN_PLUGIN"); env && *env) return env;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) exe = fs::absolute(argv0, ec);
    const fs::path dir = exe.parent_path();
    const char* name = "libquevlan-plugin.so";
    std::vector<fs::path> candidates = {dir / name, dir / "../lib/quevlan" / name};
#ifdef QUEVLAN_BUILD_PLUGIN
    candidates.emplace_back(QUEVLAN_BUILD_PLUGIN);
#endif
    for (const fs::path& p : candidates)
        if (fs::exists(p, ec)) return fs::weakly_canonical(p, ec).string();
    return "";
}

std::string CompactFirmware(const std::string& firmware) {
    double nav = 0.0, boot = 0.0;
    char rest = 0;
    if (std::sscanf(firmware.c_str(), "Nav %lf / Boot %lf%c", &nav, &boot, &rest) == 2 && nav >= 0.0 && nav < 100.0 &&
        boot >= 0.0 && boot < 100.0) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "NAV %.2f BOOT %.2f", nav, boot);
        return buf;
    }
    return firmware;
}

GlonassEph RedateGlonass(const GlonassEph& eph, double gps_seconds) {
    GlonassEph out = eph;
    const int year = output::CalendarOf(gps_seconds, 0).year;
    double best = 0.0;
    bool have = false;
    // The year whose day N lies nearest to the time (a day number of the
    // first days of January may belong to the next year).
    for (int y = year - 1; y <= year + 1; ++y) {
        const double t =
            output::GpsSecondsOf(y, 1, 1, 0, 0, 0.0) + (eph.day_number - 1) * 86400.0 + eph.ref_time_of_day;
        if (!have || std::fabs(t - gps_seconds) < std::fabs(best - gps_seconds)) best = t;
        have = true;
    }
    out.ref_time = static_cast<int>(best - mTime::kGpsToRogue);
    return out;
}

bool ParseRtcmMessage(const std::string& text, std::pair<int, unsigned>& out) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    const std::string type = text.substr(0, colon);
    const std::string rate = text.substr(colon + 1);
    if (type.find_first_not_of("0123456789") != std::string::npos ||
        rate.find_first_not_of("0123456789") != std::string::npos || type.size() > 3 || rate.size() > 3)
        return false;
    const int t = std::stoi(type);
    const int r = std::stoi(rate);
    if (t < 1 || t > 21 || r > 255) return false;
    out = {t, static_cast<unsigned>(r)};
    return true;
}

bool ValidInterval(double seconds, std::string* why) {
    if (std::isfinite(seconds) && seconds >= kMinInterval && seconds <= kMaxInterval) return true;
    if (why) {
        char text[160];
        std::snprintf(text, sizeof text, "the sample interval %g s is not one a receiver takes: give %g to %g seconds",
                      seconds, kMinInterval, kMaxInterval);
        *why = text;
    }
    return false;
}

bool ParseNumbers(const std::string& text, std::vector<double>& out) {
    out.clear();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0') return false;
        out.push_back(v);
    }
    return !out.empty();
}

void Session::HoldArchive(bool hold) {
    if (hold && !hold_archive_) {
        held_k_hourly_ = std::make_unique<output::GlonassFrequencies>();
        held_k_daily_ = std::make_unique<output::GlonassFrequencies>();
    }
    if (!hold && hold_archive_) {
        if (obs_) obs_->SetGlonassFrequencies(held_k_hourly_->Map());
        if (daily_) daily_->SetGlonassFrequencies(held_k_daily_->Map());
    }
    hold_archive_ = hold;
}

// A file whose receiver went quiet is closed once the session's time is
// this far past its period's end: navigation records of the period that
// come late still go into it.
constexpr double kArchiveGrace = 60.0;

bool Session::OpenArchive(const OutputOptions& o) {
    archive::StationArchive& a = *o.archive;
    const archive::ArchiveOptions& ao = a.options();
    output::StationName station;
    if (!archive::ParseStation(ao.station, station.site, station.monument, station.receiver, station.country,
                               &error_)) {
        output_failed_ = true;
        return false;
    }
    out_options_.rinex_dir.clear();
    auto closed = [this, &a](archive::Product product) {
        return [this, &a, product](const std::string& path) {
            if (!finishing_) a.FileClosed(product, path);
        };
    };
    output::RinexObsOptions ro = ObsOptions(o);
    ro.station = station;
    if (ao.products & archive::kHourly) {
        ro.directory = a.WorkingDirectory(archive::kHourly);
        ro.split = output::Split::kHourly;
        ro.closed = closed(archive::kHourly);
        obs_ = std::make_unique<output::RinexObsWriter>(ro);
    }
    if (ao.products & archive::kDaily) {
        ro.directory = a.WorkingDirectory(archive::kDaily);
        ro.split = output::Split::kDaily;
        ro.interval = ao.daily_interval;
        ro.closed = closed(archive::kDaily);
        daily_ = std::make_unique<output::RinexObsWriter>(ro);
        daily_ms_ = ao.daily_interval > 0 ? std::llround(ao.daily_interval * 1000.0) : 0;
    }
    if (ao.products & archive::kNav) {
        output::RinexNavOptions no;
        no.directory = a.WorkingDirectory(archive::kNav);
        no.split = output::Split::kDaily;
        no.station = station;
        no.closed = closed(archive::kNav);
        nav_ = std::make_unique<output::RinexNavWriter>(no);
    }
    if (ao.products & archive::kMet) {
        output::RinexMetOptions mo;
        mo.directory = a.WorkingDirectory(archive::kMet);
        mo.split = output::Split::kDaily;
        mo.marker_name = o.marker;
        mo.station = station;
        mo.closed = closed(archive::kMet);
        met_ = std::make_unique<output::RinexMetWriter>(mo);
    }
    if (obs_ || daily_) code_position_ = std::make_unique<output::CodePosition>();
    return true;
}

void Session::ArchiveEpoch(const ObsData& epoch, double t) {
    if (epoch.GetWeek() > 0) out_options_.archive->NoteEpochTime(t);
    if (!obs_ && !daily_) return;
    if (stats_.epochs_written == 0) TakeIdentification();
    if (code_position_ && ((obs_ && !obs_->HasPosition()) || (daily_ && !daily_->HasPosition())))
        if (auto xyz = code_position_->Solve(epoch)) {
            if (obs_) obs_->NoteCodePosition(*xyz);
            if (daily_) daily_->NoteCodePosition(*xyz);
        }
    if (hold_archive_ && obs_) held_k_hourly_->Learn(epoch);
    bool written = obs_ && ArchiveWanted(t, archive_floor_.hourly) && obs_->Write(epoch);
    // The daily file from the same stream, thinned as ThinTo thins.
    if (daily_) {
        constexpr auto kMsPerWeek = static_cast<std::int64_t>(output::kSecondsPerWeek) * 1000;
        const std::int64_t ms =
            static_cast<std::int64_t>(epoch.GetWeek()) * kMsPerWeek + std::llround(epoch.GetSeconds() * 1000.0);
        const bool on_grid = daily_ms_ <= 0 || ms % daily_ms_ == 0;
        if (on_grid && hold_archive_) held_k_daily_->Learn(epoch);
        if (on_grid && ArchiveWanted(t, archive_floor_.daily) && daily_->Write(epoch)) written = true;
    }
    if (written) ++stats_.epochs_written;
}

// The session's time: the latest epoch, moved on by the project clock's
// time since it came when the receiver is live (a quiet receiver's files
// still close); a replay's time is its epochs'.
void Session::CloseEndedPeriods() {
    if (latest_epoch_ < 0.0) return;
    double now = latest_epoch_;
    if (live_ && latest_epoch_ms_) now += static_cast<double>(NowMs() - *latest_epoch_ms_) / 1000.0;
    auto ended = [now](std::optional<double> start, double length) {
        return start && now >= *start + length + kArchiveGrace;
    };
    if (obs_ && ended(obs_->OpenPeriod(), 3600.0)) obs_->Close();
    if (daily_ && ended(daily_->OpenPeriod(), 86400.0)) daily_->Close();
    if (nav_ && ended(nav_->OpenPeriod(), 86400.0)) nav_->Close();
    if (met_ && ended(met_->OpenPeriod(), 86400.0)) met_->Close();
}

}  // namespace quevlan
