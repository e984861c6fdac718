// quevlan: the host program for Quevlan reference-station receivers. It loads
// the decoder plug-in, connects a receiver (live line, recording or the
// built-in simulator) and writes what it decodes as RINEX and JSON lines.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/recording_scan.h"
#include "app/session.h"
#include "host/time_servers.h"
#include "hostlib/application.h"
#include "hostlib/select_decoder_type.h"
#include "kernel/byte_server.h"
#include "kernel/error_handler.h"
#include "platform/clock.h"
#include "kernel/simulator_file_server.h"
#include "simrx/model.h"
#include "simrx/serve.h"
#include "streams/link.h"
#include "streams/replay_group.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitRun = 1;

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

struct Common {
    quevlan::DecoderOptions decoder;
    quevlan::OutputOptions outputs;
    std::string interval_text;
    std::string tracking;
    std::string met;
    std::vector<std::string> rtcm_messages;
    std::string reference_position;
    std::vector<int> enable, disable;
    bool waas = false, phase_smoothing = false, clock_steering = false;
    std::string split = "none";
    std::string record;
    bool quiet = false;
    int log_level = 2;
    std::string log_file;
    int week = -1;
    bool sync = false;
    double duration = 30.0;
};

// RINEX header texts are ASCII in fixed columns: a byte outside printable
// ASCII (a UTF-8 letter, a newline) would move the labels or end the line,
// and a text longer than its field would be cut.
CLI::Validator HeaderText(std::size_t width) {
    return CLI::Validator(
        [width](std::string& v) -> std::string {
            for (std::size_t i = 0; i < v.size(); ++i) {
                const auto ch = static_cast<unsigned char>(v[i]);
                if (ch < 0x20 || ch > 0x7E) {
                    char buf[128];
                    std::snprintf(buf, sizeof buf,
                                  "byte 0x%02X at position %zu is not printable ASCII, which RINEX headers take only",
                                  ch, i + 1);
                    return buf;
                }
            }
            if (v.size() > width)
                return "at most " + std::to_string(width) + " characters fit its RINEX field, not " +
                       std::to_string(v.size());
            return {};
        },
        "ASCII TEXT[" + std::to_string(width) + "]");
}

// Three comma-separated finite numbers, each within the limit.
CLI::Validator Triple(double limit) {
    return CLI::Validator(
        [limit](std::string& v) -> std::string {
            std::vector<double> n;
            if (!quevlan::ParseNumbers(v, n) || n.size() != 3) return "takes three numbers A,B,C";
            for (double x : n)
                if (!std::isfinite(x) || std::fabs(x) > limit)
                    return "each number must be finite and within +-" + std::to_string(static_cast<long>(limit));
            return {};
        },
        "A,B,C");
}

std::array<double, 3> TripleOf(const std::string& v) {
    std::vector<double> n;
    quevlan::ParseNumbers(v, n);
    return {n.at(0), n.at(1), n.at(2)};
}

// Station metadata of the RINEX observation headers (docs/rinex-output.md).
void AddStationMetadata(CLI::App& app, Common& c) {
    quevlan::OutputOptions& o = c.outputs;
    app.get_option("--marker")->check(HeaderText(60));
    app.get_option("--observer")->check(HeaderText(20));
    app.get_option("--agency")->check(HeaderText(40));
    app.get_option("--antenna")->check(HeaderText(20));
    app.add_option("--marker-number", o.marker_number, "RINEX MARKER NUMBER (e.g. the DOMES number)")
        ->check(HeaderText(20));
    app.add_option("--marker-type", o.marker_type, "RINEX MARKER TYPE (default GEODETIC)")->check(HeaderText(20));
    app.add_option("--receiver-serial", o.receiver_serial, "RINEX receiver number (default: the receiver's)")
        ->check(HeaderText(20));
    app.add_option("--receiver-model", o.receiver_model, "RINEX receiver type (default: the receiver's model)")
        ->check(HeaderText(20));
    app.add_option("--receiver-firmware", o.receiver_firmware, "RINEX receiver version (default: the receiver's)")
        ->check(HeaderText(20));
    app.add_option("--antenna-number", o.antenna_number,
                   "RINEX antenna number (default: the serial number the receiver reports)")
        ->check(HeaderText(20));
    app.add_option_function<std::string>(
           "--antenna-delta", [&o](const std::string& v) { o.antenna_delta = TripleOf(v); },
           "antenna height and east/north eccentricity H,E,N, metres (default: --antenna-height,0,0)")
        ->check(Triple(1000.0));
    app.add_option_function<std::string>(
           "--approx-position", [&o](const std::string& v) { o.approx_position = TripleOf(v); },
           "approximate marker position X,Y,Z (ECEF, metres) for the RINEX header")
        ->check(Triple(1.0e8));
    // The height sent with the corrections is the header's delta H too.
    app.get_option("--antenna-height")->each([&o](const std::string& v) {
        try {
            o.antenna_height = std::stod(v);
        } catch (const std::exception&) {
        }
    });
}

void AddCommon(CLI::App& app, Common& c, bool replay) {
    app.add_option("--interval", c.decoder.interval, "sample interval, seconds")->check(CLI::PositiveNumber);
    app.add_option("--elevation-mask", c.decoder.elevation_mask, "elevation mask, degrees")->check(CLI::Range(0, 90));
    app.add_option("--enable-sat", c.enable, "satellite to track (repeatable)")->check(CLI::Range(1, 64));
    app.add_option("--disable-sat", c.disable, "satellite to ignore (repeatable)")->check(CLI::Range(1, 64));
    app.add_flag("--waas", c.waas, "enable WAAS/SBAS tracking");
    app.add_option("--tracking-modes", c.tracking, "five tracking modes a,b,c,d,e");
    app.add_flag("--phase-smoothing", c.phase_smoothing, "enable carrier-phase smoothing");
    app.add_flag("--clock-steering", c.clock_steering, "enable receiver clock steering");
    app.add_option("--met", c.met, "met sensor: PORT,TEXT1,TEXT2[,SPEED,BITS,PARITY,STOP]");
    app.add_option("--rtcm-port", c.decoder.rtcm_port, "start RTCM output on receiver port N (0: its default)")
        ->check(CLI::Range(0, 255));
    app.add_option("--rtcm-station", c.decoder.rtcm_station, "RTCM reference station ID")->check(CLI::Range(0, 1023));
    app.add_option("--rtcm-message", c.rtcm_messages, "RTCM message TYPE:RATE to send (repeatable)");
    app.add_option("--rtcm-version", c.decoder.rtcm_version, "RTCM output version code")->check(CLI::Range(2, 20));
    app.add_option("--rtcm-text", c.decoder.rtcm_text, "RTCM message 16 text (up to 63 characters)");
    app.add_option("--cmr-port", c.decoder.cmr_port, "start CMR output on receiver port N (0: its default)")
        ->check(CLI::Range(0, 255));
    app.add_option("--cmr-station", c.decoder.cmr_station, "CMR reference station ID")->check(CLI::Range(0, 31));
    app.add_option("--cmr-version", c.decoder.cmr_version, "CMR output version code")->check(CLI::Range(0, 255));
    app.add_option("--cmr-delay", c.decoder.cmr_delay_ms, "CMR message delay, milliseconds")
        ->check(CLI::Range(0, 950));
    app.add_option("--antenna-height", c.decoder.antenna_height, "antenna height sent with corrections, metres")
        ->check(CLI::Range(0.0, 8.0));
    app.add_option("--antenna-code", c.decoder.antenna_code, "antenna type code sent with corrections")
        ->check(CLI::Range(0, 255));
    app.add_option("--antenna-serial", c.decoder.antenna_serial,
                   "antenna serial number sent with corrections (up to 31 characters)");
    app.add_option("--reference-position", c.reference_position,
                   "station reference position X,Y,Z (ECEF, metres), named by --marker");
    app.add_option("--receiver-type", c.decoder.receiver_type, "receiver type id (no interactive list)");
    app.add_flag("--single-frequency", c.decoder.single_frequency, "use L1 only");
    app.add_option("--rinex", c.outputs.rinex_dir, "write RINEX observation/navigation/met files into DIR");
    app.add_option("--marker", c.outputs.marker, "RINEX marker name (its first four letters name the files)");
    app.add_option("--country", c.outputs.country, "ISO 3166 country code of the file names (default XXX)")
        ->check([](const std::string& v) {
            const bool ok = v.size() == 3 && std::all_of(v.begin(), v.end(), [](unsigned char ch) {
                return std::isalpha(ch) != 0;
            });
            return ok ? std::string() : std::string("a country code is three letters, e.g. DNK");
        });
    app.add_option("--observer", c.outputs.observer, "RINEX observer");
    app.add_option("--agency", c.outputs.agency, "RINEX agency");
    app.add_option("--antenna", c.outputs.antenna, "RINEX antenna type");
    app.add_option("--split", c.split, "RINEX file split: none, hourly or daily")
        ->check(CLI::IsMember({"none", "hourly", "daily"}));
    app.add_option("--jsonl", c.outputs.jsonl, "write JSON lines to PATH (- for standard output)");
    if (!replay) app.add_option("--record", c.record, "archive every received byte into FILE");
    if (!replay)
        app.add_option("--line-speed", c.decoder.line_speed, "switch the receiver's port and the line to SPEED")
            ->check(CLI::IsMember({2400, 4800, 9600, 19200, 38400, 57600, 115200}));
    app.add_flag("--quiet", c.quiet, "no summary or progress");
    app.add_option("--log-level", c.log_level, "show reports of this level and above (1-3)")->check(CLI::Range(0, 9));
    app.add_option("--log-file", c.log_file, "write every report to FILE");
    if (replay) app.add_option("--week", c.week, "GPS week of the recording")->check(CLI::Range(0, 9999));
    if (replay) app.add_flag("--sync", c.sync, "replay the files side by side, their epochs in time order");
    AddStationMetadata(app, c);
}

// Turns the text options into decoder options; false with a message.
bool Finalise(Common& c, std::string& why) {
    c.decoder.enable_sats = c.enable;
    c.decoder.disable_sats = c.disable;
    if (c.waas) c.decoder.waas = true;
    if (c.phase_smoothing) c.decoder.phase_smoothing = true;
    if (c.clock_steering) c.decoder.clock_steering = true;
    if (!c.tracking.empty()) {
        std::vector<double> v;
        if (!quevlan::ParseNumbers(c.tracking, v) || v.size() != 5) {
            why = "--tracking-modes takes five numbers a,b,c,d,e";
            return false;
        }
        c.decoder.tracking_modes = std::array<int, 5>{int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4])};
    }
    for (const std::string& m : c.rtcm_messages) {
        std::pair<int, unsigned> message;
        if (!quevlan::ParseRtcmMessage(m, message)) {
            why = "--rtcm-message takes TYPE:RATE, a type 1-21 and a rate 0-255, not " + m;
            return false;
        }
        c.decoder.rtcm_messages.push_back(message);
    }
    if (!c.reference_position.empty()) {
        std::vector<double> v;
        if (!quevlan::ParseNumbers(c.reference_position, v) || v.size() != 3) {
            why = "--reference-position takes three numbers X,Y,Z in metres";
            return false;
        }
        c.decoder.reference_position = std::array<double, 3>{v[0], v[1], v[2]};
        c.decoder.reference_name = c.outputs.marker;
    }
    if (!c.met.empty()) {
        std::vector<std::string> parts;
        std::stringstream in(c.met);
        std::string p;
        while (std::getline(in, p, ',')) parts.push_back(p);
        if (parts.size() < 3 || parts.size() > 7) {
            why = "--met takes PORT,TEXT1,TEXT2 and up to four line settings";
            return false;
        }
        try {
            c.decoder.met_port = std::stoi(parts[0]);
            for (std::size_t i = 3; i < parts.size(); ++i) c.decoder.met_line[i - 3] = std::stoi(parts[i]);
        } catch (const std::exception&) {
            why = "--met: the port and line settings must be numbers";
            return false;
        }
        c.decoder.met_text1 = parts[1];
        c.decoder.met_text2 = parts[2];
    }
    c.outputs.split = c.split == "hourly"  ? output::Split::kHourly
                      : c.split == "daily" ? output::Split::kDaily
                                           : output::Split::kNone;
    return true;
}

// Routes the kernel's reports: counted by the session, shown by level.
// Several sessions in one process say whose turn it is with Route.
class ReportRouter {
public:
    ReportRouter(quevlan::Session& session, const Common& c) : session_(&session), level_(c.log_level) {
        if (!c.log_file.empty()) log_.open(c.log_file, std::ios::app);
        old_ = Error_Handler::SetSink([this](const Report& r) {
            session_.load()->Note(r);
            std::lock_guard<std::mutex> lock(mutex_);
            if (log_) log_ << FormatReport(r) << '\n' << std::flush;
            if (r.level >= level_) std::cerr << FormatReport(r) << '\n';
        });
    }
    ~ReportRouter() { Error_Handler::SetSink(old_); }
    bool LogOk() const { return static_cast<bool>(log_) || !log_.is_open(); }
    void Route(quevlan::Session& session) { session_ = &session; }

private:
    std::atomic<quevlan::Session*> session_;
    int level_;
    std::mutex mutex_;
    std::ofstream log_;
    Error_Handler::Sink old_;
};

bool Terminal() { return ::isatty(STDOUT_FILENO) == 1; }

void Summary(const quevlan::Session& s, bool replay, std::ostream& out) {
    const quevlan::SessionStats& st = s.stats();
    out << "quevlan: " << st.epochs << " epochs (" << st.last_satellites << " satellites in the last), "
        << st.ephemerides << " ephemerides, " << st.positions << " positions, " << st.weather
        << " met readings, " << st.blocks << " blocks\n";
    if (s.reports() > 0) {
        static const char* const kLevel[] = {"info", "note", "warning", "error", "fatal"};
        out << "quevlan: " << s.reports() << " reports (";
        const char* sep = "";
        for (int level = 4; level >= 0; --level)
            if (s.reports(level) > 0) {
                const bool plural = s.reports(level) != 1 && level >= 1 && level <= 3;
                out << sep << s.reports(level) << " " << kLevel[level] << (plural ? "s" : "");
                sep = ", ";
            }
        out << ")\n";
    }
    if (s.withheld() > 0)
        out << "quevlan: " << s.withheld() << " times epochs were withheld for want of the GPS week"
            << (replay ? "; give --week N" : "") << "\n";
    for (const std::string& f : s.Files()) out << "  wrote " << f << "\n";
}

// Blocks still alive once the session has finished: a leak.
void LiveBlocks(quevlan::Session& s, std::ostream& out) {
    const std::map<std::string, long> live = s.host().Counts();
    if (live.empty()) {
        out << "quevlan: no live blocks\n";
        return;
    }
    out << "quevlan: live blocks left:";
    for (const auto& [name, n] : live) out << " " << name << " " << n;
    out << "\n";
}

struct Run {
    Common c;
    std::string plugin;
};

int Prepare(quevlan::Session& session, Run& run, ATimeServer* time) {
    if (run.plugin.empty()) {
        std::cerr << "quevlan: the decoder plug-in libquevlan-plugin.so was not found; set QUEVLAN_PLUGIN "
                     "to its path or reinstall quevlan\n";
        return kExitRun;
    }
    if (!session.Load(run.plugin, time) || !session.OpenOutputs(run.c.outputs)) {
        std::cerr << "quevlan: " << session.error() << "\n";
        return kExitRun;
    }
    return 0;
}

// A live link until a signal (or the duration, for the demo).
int RunLive(Run& run, const std::string& uri, double duration, bool demo) {
    quevlan::Session session;
    ReportRouter router(session, run.c);
    SystemTimeServer time;
    if (int rc = Prepare(session, run, &time)) return rc;
    streams::LinkOptions lo;
    lo.record_path = run.c.record;
    lo.observer = [&session](const streams::LinkEvent& e) {
        if (e.kind == streams::LinkEvent::Kind::kRestored) session.NoteLinkRestored();
    };
    std::unique_ptr<streams::Link> link;
    const streams::Status st = streams::OpenLink(uri, lo, link);
    if (!st) {
        std::cerr << "quevlan: " << st.text << "\n";
        return kExitRun;
    }
    if (run.c.decoder.receiver_type >= 0) CSelectDecoderType::SetPreset(run.c.decoder.receiver_type);
    // A live receiver sends observations once asked for an interval.
    if (!run.c.decoder.interval) run.c.decoder.interval = 1.0;
    const bool show = !run.c.quiet && Terminal();
    if (!run.c.quiet) std::cerr << "quevlan: connecting to the receiver on " << link->Describe() << "\n";
    if (!session.Connect(&link->Input(), &link->Output(), run.c.decoder, link->Describe())) {
        std::cerr << "quevlan: " << session.error() << ": check the receiver's power and cable\n";
        session.Finish();
        link->Close();
        return kExitRun;
    }
    for (const std::string& w : session.warnings()) std::cerr << "quevlan: warning: " << w << "\n";
    if (!run.c.quiet)
        std::cerr << "quevlan: receiver " << session.ReceiverName() << " connected; Ctrl-C ends\n";
    const auto start = std::chrono::steady_clock::now();
    while (!g_stop) {
        session.Pump();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (duration > 0 && t >= duration) break;
        if (show) {
            std::string last = session.LastReport();
            if (last.size() > 40) last = last.substr(0, 37) + "...";
            std::cout << "\r\033[K" << session.stats().epochs << " epochs, " << session.stats().last_satellites
                      << " satellites, " << session.reports() << " reports" << (last.empty() ? "" : "; last: ")
                      << last << std::flush;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (show) std::cout << "\n";
    session.Finish();
    link->Close();
    if (!run.c.quiet || demo) Summary(session, false, std::cout);
    return 0;
}

// The decoder options for one recording, its receiver type taken from it
// when there is no terminal to choose one; the type is preset for the next
// connection.
quevlan::DecoderOptions ReplayOptions(const Run& run, const std::string& path) {
    quevlan::DecoderOptions decoder = run.c.decoder;
    if (decoder.receiver_type < 0 && ::isatty(STDIN_FILENO) != 1) {
        if (auto id = quevlan::ReceiverIdInRecording(path)) {
            decoder.receiver_type = *id;
            if (!run.c.quiet) std::cerr << "quevlan: the recording names receiver type " << *id << "; using it\n";
        } else {
            std::cerr << "quevlan: warning: no receiver type in " << path
                      << " and no terminal to choose one; give --receiver-type ID\n";
        }
    }
    CSelectDecoderType::SetPreset(decoder.receiver_type);
    return decoder;
}

// PATH.jsonl becomes PATH.N.jsonl for the N-th of several recordings.
std::string Numbered(const std::string& path, std::size_t n) {
    if (path.empty() || path == "-") return path;
    const std::filesystem::path p(path);
    return (p.parent_path() / (p.stem().string() + "." + std::to_string(n) + p.extension().string())).string();
}

// Several recordings in step. The decoders hold their replays at every
// epoch; when all are held, those whose last epoch is the oldest go on, so
// the epochs come out in time order. The kernel does not say which decoder
// made a report: one thread pumps the replays in turn, so a report belongs
// to the session being connected or pumped when it comes.
int RunSyncReplay(Run& run, const std::vector<std::string>& files) {
    // Declared so that the sessions go before the replays, lines and times
    // they use.
    streams::ReplayGroup group;
    std::vector<std::unique_ptr<FixedTimeServer>> times;
    std::vector<std::unique_ptr<Collecting_Byte_Client>> lines;
    std::vector<std::unique_ptr<quevlan::Session>> sessions;
    for (std::size_t i = 0; i < files.size(); ++i) sessions.push_back(std::make_unique<quevlan::Session>());
    ReportRouter router(*sessions[0], run.c);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (const streams::Status st = group.AddFile(files[i]); !st) {
            std::cerr << "quevlan: " << st.text << "\n";
            return kExitRun;
        }
        times.push_back(std::make_unique<FixedTimeServer>());
        if (run.c.week >= 0) times.back()->SetWeek(run.c.week);
        quevlan::OutputOptions outputs = run.c.outputs;
        outputs.jsonl = Numbered(outputs.jsonl, i + 1);
        if (!outputs.rinex_dir.empty())
            outputs.rinex_dir = (std::filesystem::path(outputs.rinex_dir) / std::to_string(i + 1)).string();
        run.c.outputs.jsonl.swap(outputs.jsonl);
        run.c.outputs.rinex_dir.swap(outputs.rinex_dir);
        const int rc = Prepare(*sessions[i], run, times.back().get());
        run.c.outputs.jsonl.swap(outputs.jsonl);
        run.c.outputs.rinex_dir.swap(outputs.rinex_dir);
        if (rc) return rc;
        router.Route(*sessions[i]);
        const quevlan::DecoderOptions decoder = ReplayOptions(run, files[i]);
        lines.push_back(std::make_unique<Collecting_Byte_Client>("replay line"));
        if (!sessions[i]->Connect(&group.Replay(i), lines.back().get(), decoder, files[i])) {
            std::cerr << "quevlan: " << sessions[i]->error() << "\n";
            return kExitRun;
        }
        for (const std::string& w : sessions[i]->warnings()) std::cerr << "quevlan: warning: " << w << "\n";
    }
    group.SetBeforePump([&](std::size_t i, Simulator_File_Server&) { router.Route(*sessions[i]); });
    group.SetAfterPump([&](std::size_t i, Simulator_File_Server&) {
        sessions[i]->Collect();
        lines[i]->Take();
        if (g_stop) group.Stop();
    });
    // Hands on the oldest pending epochs; false when none is left.
    auto flush_oldest = [&](streams::ReplayGroup& g, bool& released) {
        std::optional<double> oldest;
        for (const auto& s : sessions)
            if (s->PendingEpoch() && (!oldest || *s->PendingEpoch() < *oldest)) oldest = s->PendingEpoch();
        if (!oldest) return false;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (sessions[i]->PendingEpoch() != oldest) continue;
            sessions[i]->Flush();
            if (!g.Finished(i)) {
                g.Replay(i).Enable();
                released = true;
            }
        }
        return true;
    };
    // Every replay is held at an epoch of its own: the oldest go on. A
    // recording already read to its end only hands on its last epoch.
    group.SetStalled([&](streams::ReplayGroup& g) {
        bool released = false;
        while (!released && flush_oldest(g, released)) {
        }
    });
    group.Run();
    for (bool released = false; flush_oldest(group, released);) {
    }
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        sessions[i]->Finish();
        if (!run.c.quiet) {
            std::cout << files[i] << ":\n";
            Summary(*sessions[i], true, std::cout);
        }
    }
    return 0;
}

int RunReplay(Run& run, const std::vector<std::string>& files) {
    // No receiver listens to a replay: the decoder's command pacing need not
    // wait, so the waits run on a clock that moves only when one sleeps.
    platform::VirtualClock clock;
    platform::ScopedClock replay_time(clock);
    if (run.c.sync && files.size() > 1) return RunSyncReplay(run, files);
    int rc = 0;
    for (const std::string& path : files) {
        quevlan::Session session;
        // The session's host counts the live blocks, so a leak shows in the summary.
        ScopedApplicationObject counting(&session.host());
        ReportRouter router(session, run.c);
        FixedTimeServer time;
        if (run.c.week >= 0) time.SetWeek(run.c.week);
        Simulator_File_Server replay(path.c_str());
        if (!replay.IsValid()) {
            std::cerr << "quevlan: cannot read " << path << ": check the name and its rights\n";
            return kExitRun;
        }
        if (int r = Prepare(session, run, &time)) return r;
        const quevlan::DecoderOptions decoder = ReplayOptions(run, path);
        Collecting_Byte_Client line("replay line");
        if (!session.Connect(&replay, &line, decoder, path)) {
            std::cerr << "quevlan: " << session.error() << "\n";
            return kExitRun;
        }
        for (const std::string& w : session.warnings()) std::cerr << "quevlan: warning: " << w << "\n";
        const bool show = !run.c.quiet && Terminal();
        const auto start = std::chrono::steady_clock::now();
        // A replay holds itself at each epoch; this host keeps no other
        // stream in step with it, so it is released at once.
        // The file may be read to its end while epochs of it are still
        // buffered; a rest that no step consumes (a cut packet) ends it.
        for (bool more = true; more && !g_stop;) {
            if (!replay.IsEnabled()) replay.Enable();
            const std::size_t before = replay.Buffered();
            const std::uint64_t read_before = replay.BytesRead();
            more = replay.Pump() ||
                   (replay.Buffered() > 0 && (replay.Buffered() != before || replay.BytesRead() != read_before));
            session.Pump();
            line.Take();
            if (show) {
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double done = replay.FileSize() ? double(replay.BytesRead()) / double(replay.FileSize()) : 1;
                const double rate = t > 0 ? session.stats().epochs / t : 0;
                const double left = done > 0 ? t / done - t : 0;
                std::cout << "\r" << replay.BytesRead() << "/" << replay.FileSize() << " bytes, "
                          << session.stats().epochs << " epochs, " << static_cast<long>(rate) << " epochs/s, "
                          << static_cast<long>(left) << " s left   " << std::flush;
            }
        }
        if (show) std::cout << "\n";
        session.Finish();
        if (!run.c.quiet) {
            Summary(session, true, std::cout);
            LiveBlocks(session, std::cout);
        }
        if (session.withheld() > 0 && run.c.week < 0 && run.c.quiet)
            std::cerr << "quevlan: " << session.withheld()
                      << " times epochs were withheld for want of the GPS week; give --week N\n";
    }
    return rc;
}

int RunDemo(Run& run, double duration) {
    simrx::ModelConfig mc;
    simrx::ObservationModel model(mc);
    simrx::ServeConfig sc;
    sc.receiver.speed = 9600;
    simrx::Server server(sc, model);
    std::string error;
    if (!server.OpenPty(&error)) {
        std::cerr << "quevlan: the simulator could not open a pseudo-terminal: " << error << "\n";
        return kExitRun;
    }
    std::thread serving([&] { server.Run(); });
    if (run.c.outputs.rinex_dir.empty()) run.c.outputs.rinex_dir = "demo-output";
    if (run.c.outputs.jsonl.empty()) run.c.outputs.jsonl = run.c.outputs.rinex_dir + "/demo.jsonl";
    std::error_code ec;
    std::filesystem::create_directories(run.c.outputs.rinex_dir, ec);
    std::cout << "quevlan demo: simulated receiver on " << server.PtyPath() << ", " << duration
              << " s of epochs into " << run.c.outputs.rinex_dir << "/\n";
    // The receiver starts at 9600 bit/s; once it answers, both ends move up.
    if (!run.c.decoder.line_speed) run.c.decoder.line_speed = 115200;
    const int rc = RunLive(run, "serial:" + server.PtyPath() + ":9600", duration, true);
    server.Stop();
    serving.join();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"quevlan: host for Quevlan GNSS reference-station receivers"};
    app.set_version_flag("--version", std::string("quevlan ") + QUEVLAN_VERSION);
    app.require_subcommand(1);
    Run run;
    std::string uri;
    std::vector<std::string> files;
    double duration = 30.0;

    CLI::App* connect = app.add_subcommand("connect", "connect a live receiver");
    connect->add_option("URI", uri, "serial:/dev/ttyUSB0[:SPEED] or tcp:HOST:PORT")->required();
    AddCommon(*connect, run.c, false);
    CLI::App* replay = app.add_subcommand("replay", "replay recorded receiver streams");
    replay->add_option("FILE", files, "recordings")->required();
    AddCommon(*replay, run.c, true);
    CLI::App* demo = app.add_subcommand("demo", "run against the built-in simulated receiver");
    demo->add_option("--duration", duration, "seconds of epochs")->check(CLI::PositiveNumber);
    AddCommon(*demo, run.c, false);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    std::string why;
    if (!Finalise(run.c, why)) {
        std::cerr << "quevlan: " << why << "\n";
        return kExitUsage;
    }
    run.plugin = quevlan::FindPlugin(argv[0]);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    if (*connect) return RunLive(run, uri, 0.0, false);
    if (*replay) return RunReplay(run, files);
    return RunDemo(run, duration);
}
