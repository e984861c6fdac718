// quevlan: the host program for Quevlan reference-station receivers. It loads
// the decoder plug-in, connects a receiver (live line, recording or the
// built-in simulator) and writes what it decodes as RINEX and JSON lines.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/recording_scan.h"
#include "app/session.h"
#include "host/time_servers.h"
#include "hostlib/select_decoder_type.h"
#include "kernel/byte_server.h"
#include "kernel/error_handler.h"
#include "kernel/simulator_file_server.h"
#include "simrx/model.h"
#include "simrx/serve.h"
#include "streams/link.h"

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
    std::vector<int> enable, disable;
    bool waas = false, phase_smoothing = false, clock_steering = false;
    std::string split = "none";
    std::string record;
    bool quiet = false;
    int log_level = 2;
    std::string log_file;
    int week = -1;
    double duration = 30.0;
};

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
    app.add_option("--receiver-type", c.decoder.receiver_type, "receiver type id (no interactive list)");
    app.add_flag("--single-frequency", c.decoder.single_frequency, "use L1 only");
    app.add_option("--rinex", c.outputs.rinex_dir, "write RINEX observation/navigation/met files into DIR");
    app.add_option("--marker", c.outputs.marker, "RINEX marker name");
    app.add_option("--observer", c.outputs.observer, "RINEX observer");
    app.add_option("--agency", c.outputs.agency, "RINEX agency");
    app.add_option("--antenna", c.outputs.antenna, "RINEX antenna type");
    app.add_option("--split", c.split, "RINEX file split: none, hourly or daily")
        ->check(CLI::IsMember({"none", "hourly", "daily"}));
    app.add_option("--jsonl", c.outputs.jsonl, "write JSON lines to PATH (- for standard output)");
    if (!replay) app.add_option("--record", c.record, "archive every received byte into FILE");
    app.add_flag("--quiet", c.quiet, "no summary or progress");
    app.add_option("--log-level", c.log_level, "show reports of this level and above (1-3)")->check(CLI::Range(0, 9));
    app.add_option("--log-file", c.log_file, "write every report to FILE");
    if (replay) app.add_option("--week", c.week, "GPS week of the recording")->check(CLI::Range(0, 9999));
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
class ReportRouter {
public:
    ReportRouter(quevlan::Session& session, const Common& c) : session_(session), level_(c.log_level) {
        if (!c.log_file.empty()) log_.open(c.log_file, std::ios::app);
        old_ = Error_Handler::SetSink([this](const Report& r) {
            session_.Note(r);
            std::lock_guard<std::mutex> lock(mutex_);
            if (log_) log_ << FormatReport(r) << '\n' << std::flush;
            if (r.level >= level_) std::cerr << FormatReport(r) << '\n';
        });
    }
    ~ReportRouter() { Error_Handler::SetSink(old_); }
    bool LogOk() const { return static_cast<bool>(log_) || !log_.is_open(); }

private:
    quevlan::Session& session_;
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
    if (s.withheld() > 0)
        out << "quevlan: " << s.withheld() << " times epochs were withheld for want of the GPS week"
            << (replay ? "; give --week N" : "") << "\n";
    for (const std::string& f : s.Files()) out << "  wrote " << f << "\n";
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
    if (!run.c.quiet)
        std::cerr << "quevlan: receiver " << session.ReceiverName() << " connected; Ctrl-C ends\n";
    const auto start = std::chrono::steady_clock::now();
    while (!g_stop) {
        session.Pump();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (duration > 0 && t >= duration) break;
        if (show)
            std::cout << "\r" << session.stats().epochs << " epochs, " << session.stats().last_satellites
                      << " satellites, " << session.reports() << " reports   " << std::flush;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (show) std::cout << "\n";
    session.Finish();
    link->Close();
    if (!run.c.quiet || demo) Summary(session, false, std::cout);
    return 0;
}

int RunReplay(Run& run, const std::vector<std::string>& files) {
    int rc = 0;
    for (const std::string& path : files) {
        quevlan::Session session;
        ReportRouter router(session, run.c);
        FixedTimeServer time;
        if (run.c.week >= 0) time.SetWeek(run.c.week);
        Simulator_File_Server replay(path.c_str());
        if (!replay.IsValid()) {
            std::cerr << "quevlan: cannot read " << path << ": check the name and its rights\n";
            return kExitRun;
        }
        if (int r = Prepare(session, run, &time)) return r;
        quevlan::DecoderOptions decoder = run.c.decoder;
        if (decoder.receiver_type < 0 && ::isatty(STDIN_FILENO) != 1) {
            if (auto id = quevlan::ReceiverIdInRecording(path)) {
                decoder.receiver_type = *id;
                if (!run.c.quiet)
                    std::cerr << "quevlan: the recording names receiver type " << *id << "; using it\n";
            } else {
                std::cerr << "quevlan: warning: no receiver type in " << path
                          << " and no terminal to choose one; give --receiver-type ID\n";
            }
        }
        CSelectDecoderType::SetPreset(decoder.receiver_type);
        Collecting_Byte_Client line("replay line");
        if (!session.Connect(&replay, &line, decoder, path)) {
            std::cerr << "quevlan: " << session.error() << "\n";
            return kExitRun;
        }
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
        if (!run.c.quiet) Summary(session, true, std::cout);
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
