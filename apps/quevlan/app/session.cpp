#include "app/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "DECODE/DECODER/decoder.h"
#include "blocks/abstract_blocks.h"
#include "blocks/clients.h"
#include "blocks/data_block.h"
#include "hostlib/obs_data.h"
#include "kernel/error_handler.h"
#include "kernel/mtime.h"
#include "kernel/simulator_file_server.h"
#include "output/code_position.h"
#include "output/jsonl_writer.h"
#include "output/rinex_met_writer.h"
#include "output/rinex_nav_writer.h"
#include "output/rinex_obs_writer.h"

namespace quevlan {

namespace fs = std::filesystem;

// The kernel's report that epochs wait for the GPS week.
constexpr int kWeekUnknown = 1121;
// The host starts a silent receiver again (next to the stream layer's 70x).
constexpr int kReceiverRestart = 710;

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

bool Session::OpenOutputs(const OutputOptions& o) {
    out_options_ = o;
    if (!o.rinex_dir.empty()) {
        std::error_code ec;
        fs::create_directories(o.rinex_dir, ec);
        if (!fs::is_directory(o.rinex_dir)) {
            error_ = "cannot make the RINEX folder " + o.rinex_dir + ": check the path and its rights";
            return false;
        }
        output::RinexObsOptions ro;
        ro.directory = o.rinex_dir;
        ro.split = o.split;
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
            auto file = std::make_unique<std::ofstream>(o.jsonl, std::ios::trunc);
            if (!*file) {
                error_ = "cannot write " + o.jsonl + ": check that its folder exists and is writable";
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
    Decoder* decoder = rd_->GetDecoder();
    if (!decoder) {
        warnings_.push_back("the decoder has no command interface: the station settings were not sent");
        return;
    }
    if (o.reference_position) SendReferencePosition(*decoder, o);
    ApplyCorrections(o);
}

// Only virtual calls: the command interface's type information lives in the
// plug-in and is not exported, which the sanitizer's dynamic-type check needs.
__attribute__((no_sanitize("vptr"))) void Session::SendReferencePosition(Decoder& decoder, const DecoderOptions& o) {
    Command_Server& commands = decoder;
    const auto& p = *o.reference_position;
    std::string name = o.reference_name;
    std::string description = o.reference_name;
    if (!commands.Set_Pos(p[0], p[1], p[2], name.data(), description.data()))
        warnings_.push_back("the receiver refused the reference position");
}

// The decoder tells the receiver first and then sets the host's line through
// the output client, so both ends change together.
__attribute__((no_sanitize("vptr"))) void Session::SwitchLineSpeed(unsigned long speed) {
    Decoder* decoder = rd_->GetDecoder();
    Command_Server* commands = decoder;
    if (!commands || !commands->Set_Speed(speed))
        warnings_.push_back("the line speed stays as it was: the receiver or the line refused " +
                            std::to_string(speed) + " bit/s");
}

void Session::RecoverIfSilent() {
    const auto now = std::chrono::steady_clock::now();
    if (restored_.exchange(false)) {
        restored_at_ = now;
        epochs_at_restore_ = stats_.epochs;
    }
    if (!restored_at_) return;
    // Answers to the decoder's requests may come; epochs say the output is on.
    if (stats_.epochs != epochs_at_restore_) {
        restored_at_.reset();  // the receiver kept its settings
        return;
    }
    // A slow receiver's next epoch is not silence.
    const auto quiet = std::max<std::chrono::steady_clock::duration>(
        quiet_after_restore_, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(3.0 * interval_s_)));
    if (now - *restored_at_ < quiet || !settings_.input) return;
    restored_at_.reset();
    Restart(*settings_.input);
}

// Only virtual calls into the plug-in (see SendReferencePosition). A TCP
// line has no speed (0): there only the start-up runs.
__attribute__((no_sanitize("vptr"))) void Session::Restart(Byte_Server& input) {
    ++restarts_;
    Error_Handler& reports = Error_Handler::Default();
    reports.Set(__FILE__, __LINE__);
    reports.Print_Out(2, kReceiverRestart, "no data since the link came back: starting the receiver again");
    Decoder* decoder = rd_->GetDecoder();
    if (!decoder) return;
    Command_Server& commands = *decoder;
    // The line's speed is the one the host wants; the search finds the
    // receiver's and switches it back to this one.
    const unsigned long speed = input.Get_Speed();
    if (speed != 0) commands.Init(input, static_cast<unsigned>(speed));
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
    // After the queue: epochs decoded before the link dropped are counted
    // before the watch starts.
    if (connected_) RecoverIfSilent();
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
}

// Placed here rather than at the connection: the receiver's identification
// packet comes after it. Taken until the first epoch is written.
__attribute__((no_sanitize("vptr"))) void Session::TakeIdentification() {
    if (!obs_ || !rd_) return;
    char serial[65] = {0};
    char firmware[65] = {0};
    rd_->GetSerialNumber(serial);
    rd_->GetFirmwareVersion(firmware);
    const OutputOptions& o = out_options_;
    obs_->SetReceiver(o.receiver_serial.empty() ? std::string(serial) : o.receiver_serial,
                      o.receiver_model.empty() ? std::string(rd_->GetReceiverName().GetString()) : o.receiver_model,
                      o.receiver_firmware.empty() ? CompactFirmware(firmware) : o.receiver_firmware);
    if (o.antenna_number.empty()) {
        std::lock_guard<std::mutex> lock(identification_mutex_);
        obs_->SetAntennaNumber(reported_antenna_serial_);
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
            for (const auto& [slot, eph] : undated_glonass_) nav_->Add(RedateGlonass(eph, stats_.last_epoch));
        }
        undated_glonass_.clear();
        if (live_) RequestAgain(true);
    }
    if (live_ && week_known_) AskForMissingEphemerides(epoch);
    if (!obs_) return;
    if (stats_.epochs_written == 0) TakeIdentification();
    if (code_position_ && !obs_->HasPosition())
        if (auto xyz = code_position_->Solve(epoch)) obs_->NoteCodePosition(*xyz);
    if (obs_->Write(epoch)) ++stats_.epochs_written;
}

// Straight to the command interface: the plug-in's ephemeris request is
// dropped within its hold-off after the start-up's own request, and these
// come seconds after it. Only virtual calls (see SendReferencePosition).
__attribute__((no_sanitize("vptr"))) void Session::RequestAgain(bool utc_iono) {
    Decoder* decoder = rd_ ? rd_->GetDecoder() : nullptr;
    if (!decoder) return;
    Command_Server& commands = *decoder;
    if (utc_iono) commands.Get_UTC_IONO();
    commands.Get_Ephemeris();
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
    if (number >= 1 && number < static_cast<int>(have_ephemeris_.size())) have_ephemeris_.set(static_cast<std::size_t>(number));
}

void Session::HandleGlonass(const NotifyData& block, const GlonassEph& eph) {
    if (!nav_) return;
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
    ++stats_.blocks;
    if (jsonl_) jsonl_->Write(block);
    if (const auto* epoch = dynamic_cast<const ObsData*>(&block)) {
        HandleEpoch(*epoch);
        return;
    }
    if (const auto* position = dynamic_cast<const APositionBlock*>(&block)) {
        ++stats_.positions;
        if (obs_) obs_->NotePosition(*position);
        return;
    }
    if (const auto* weather = dynamic_cast<const AWeatherData*>(&block)) {
        ++stats_.weather;
        if (!out_options_.rinex_dir.empty()) {
            if (!met_) {
                output::RinexMetOptions mo;
                mo.directory = out_options_.rinex_dir;
                mo.split = out_options_.split;
                mo.marker_name = out_options_.marker;
                mo.station.site = out_options_.marker;
                mo.station.country = out_options_.country;
                met_ = std::make_unique<output::RinexMetWriter>(mo);
            }
            met_->Write(*weather);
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
    if (nav_) nav_->Add(block);
}

void Session::Note(const Report& report) {
    ++reports_;
    ++by_level_[report.level < 0 ? 0 : report.level > 4 ? 4 : report.level];
    if (report.level >= 1) {
        std::lock_guard<std::mutex> lock(last_report_mutex_);
        last_report_ = report.text;
    }
    if (report.code == kWeekUnknown) ++withheld_;
    // The identification's antenna serial number reaches the host only in
    // the decoder's report of the identification packet.
    static const std::string kAntennaSerial = "antenna_serial    =\"";
    if (report.level == 0 && report.text.compare(0, kAntennaSerial.size(), kAntennaSerial) == 0) {
        std::string serial = report.text.substr(kAntennaSerial.size());
        serial = serial.substr(0, serial.find('"'));
        const auto first = serial.find_first_not_of(' ');
        serial = first == std::string::npos ? std::string() : serial.substr(first, serial.find_last_not_of(' ') - first + 1);
        std::lock_guard<std::mutex> lock(identification_mutex_);
        reported_antenna_serial_ = serial;
    }
    if (jsonl_) jsonl_->Write(report);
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
    if (obs_) obs_->Close();
    if (nav_) nav_->Close();
    if (met_) met_->Close();
    if (jsonl_file_) jsonl_file_->flush();
    if (loader_) loader_->Unload();
    loader_.reset();
}

std::vector<std::string> Session::Files() const {
    std::vector<std::string> files;
    for (const auto* list : {obs_ ? &obs_->Files() : nullptr, nav_ ? &nav_->Files() : nullptr,
                             met_ ? &met_->Files() : nullptr})
        if (list) files.insert(files.end(), list->begin(), list->end());
    if (jsonl_file_) files.push_back(out_options_.jsonl);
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
        const double t = output::GpsSecondsOf(y, 1, 1, 0, 0, 0.0) + (eph.day_number - 1) * 86400.0 + eph.ref_time_of_day;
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

}  // namespace quevlan
