#include "app/session.h"

#include <algorithm>
#include <cmath>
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
#include "output/jsonl_writer.h"
#include "output/rinex_met_writer.h"
#include "output/rinex_nav_writer.h"
#include "output/rinex_obs_writer.h"

namespace quevlan {

namespace fs = std::filesystem;

// The kernel's report that epochs wait for the GPS week.
constexpr int kWeekUnknown = 55;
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
        // The long file names carry the marker's first four letters and digits.
        ro.station.site = o.marker;
        ro.station.country = o.country;
        obs_ = std::make_unique<output::RinexObsWriter>(ro);
        output::RinexNavOptions no;
        no.directory = o.rinex_dir;
        no.split = o.split;
        no.station = ro.station;
        nav_ = std::make_unique<output::RinexNavWriter>(no);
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
    if (!rd_->SetDataTarget(&target_)) {
        error_ = "the decoder took no data target";
        return false;
    }
    if (obs_) {
        char serial[65] = {0};
        char firmware[65] = {0};
        rd_->GetSerialNumber(serial);
        rd_->GetFirmwareVersion(firmware);
        obs_->SetReceiver(serial, std::string(rd_->GetReceiverName().GetString()), firmware);
    }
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

void Session::ThinTo(double seconds) { thin_ms_ = seconds > 0 ? std::llround(seconds * 1000.0) : 0; }

bool Session::Thinned(const NotifyData& block) {
    if (thin_ms_ <= 0) return false;
    const auto* epoch = dynamic_cast<const ObsData*>(&block);
    if (!epoch) return false;
    constexpr std::int64_t kMsPerWeek = 604800000;
    const std::int64_t ms = static_cast<std::int64_t>(epoch->GetWeek()) * kMsPerWeek +
                            std::llround(epoch->GetSeconds() * 1000.0);
    if (ms % thin_ms_ == 0) return false;
    ++thinned_;
    return true;
}

// Only virtual calls into the plug-in (see SendReferencePosition).
__attribute__((no_sanitize("vptr"))) bool Session::Answered() {
    if (stats_.blocks > 0) return true;
    Decoder* decoder = rd_ ? rd_->GetDecoder() : nullptr;
    if (!decoder) return false;
    Command_Server& commands = *decoder;
    return commands.Receiver_Ready();
}

void Session::Handle(NotifyData& block) {
    if (Thinned(block)) return;
    ++stats_.blocks;
    if (jsonl_) jsonl_->Write(block);
    if (const auto* epoch = dynamic_cast<const ObsData*>(&block)) {
        ++stats_.epochs;
        stats_.last_satellites = epoch->GetSatCount();
        stats_.last_epoch = epoch->GetWeek() * output::kSecondsPerWeek + epoch->GetSeconds();
        if (obs_ && obs_->Write(*epoch)) ++stats_.epochs_written;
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
    if (dynamic_cast<const ARawEphBlock*>(&block) || dynamic_cast<const ARawEphGloBlock*>(&block))
        ++stats_.ephemerides;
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
