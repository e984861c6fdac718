// quevlan: the host program for Quevlan reference-station receivers. It loads
// the decoder plug-in, connects a receiver (live line, recording or the
// built-in simulator) and writes what it decodes as RINEX and JSON lines.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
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

#include "app/cli.h"
#include "app/crx_commands.h"
#include "app/qc_command.h"
#include "app/recording_scan.h"
#include "app/session.h"
#include "bus/bus_check_command.h"
#include "common/exit_codes.h"
#include "common/malloc_arenas.h"
#include "host/time_servers.h"
#include "hostlib/application.h"
#include "hostlib/select_decoder_type.h"
#include "kernel/byte_server.h"
#include "kernel/error_handler.h"
#include "kernel/simulator_file_server.h"
#include "monitor/service.h"
#include "output/output_file.h"
#include "platform/clock.h"
#include "service/bus_archive.h"
#include "service/bus_monitor.h"
#include "service/commands.h"
#include "simrx/model.h"
#include "simrx/serve.h"
#include "streams/link.h"
#include "streams/replay_group.h"

namespace {

namespace exit_code = quevlan::exit_code;

// The handler only sets this flag. The live and replay loops poll it and leave in the ordinary
// way, so sessions are still finished and outputs closed after Ctrl-C.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// The option values as the parser stores them. Some go straight into decoder and outputs; the
// others stay as text or flags until Finalise checks and converts them. The parser holds
// references to these fields, so the object must not move between AddCommon and the parse.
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
    // Negative stands for no week given; the replays set a week on their time server only from 0
    // up.
    int week = -1;
    bool sync = false;
    double duration = 30.0;
    double silence_s = 0.0;  // 0: the session's default
    std::string monitor, monitor_token_file;
};

namespace cli = quevlan::cli;

std::array<double, 3> TripleOf(const std::string& v) {
    std::vector<double> n;
    quevlan::ParseNumbers(v, n);
    // at() throws when fewer than three numbers were parsed, instead of reading past the end of
    // the vector.
    return {n.at(0), n.at(1), n.at(2)};
}

// Station metadata of the RINEX observation headers (docs/rinex-output.md).
void AddStationMetadata(CLI::App& app, Common& c) {
    // The lambdas below keep this reference and run during the parse, so it has to name the Common
    // that lives as long as the parser, not a local copy.
    quevlan::OutputOptions& o = c.outputs;
    // get_option throws for an option that is not registered yet, so AddCommon must have added
    // these names, and --antenna-height, before this function is called.
    app.get_option("--marker")->check(cli::Check("marker"));
    app.get_option("--observer")->check(cli::Check("observer"));
    app.get_option("--agency")->check(cli::Check("agency"));
    app.get_option("--antenna")->check(cli::Check("antenna"));
    app.add_option("--marker-number", o.marker_number, "RINEX MARKER NUMBER (e.g. the DOMES number)")
        ->check(cli::Check("marker-number"));
    app.add_option("--marker-type", o.marker_type, "RINEX MARKER TYPE (default GEODETIC)")
        ->check(cli::Check("marker-type"));
    app.add_option("--receiver-serial", o.receiver_serial, "RINEX receiver number (default: the receiver's)")
        ->check(cli::Check("receiver-serial"));
    app.add_option("--receiver-model", o.receiver_model, "RINEX receiver type (default: the receiver's model)")
        ->check(cli::Check("receiver-model"));
    app.add_option("--receiver-firmware", o.receiver_firmware, "RINEX receiver version (default: the receiver's)")
        ->check(cli::Check("receiver-firmware"));
    app.add_option("--antenna-number", o.antenna_number,
                   "RINEX antenna number (default: the serial number the receiver reports)")
        ->check(cli::Check("antenna-number"));
    app.add_option_function<std::string>(
           "--antenna-delta", [&o](const std::string& v) { o.antenna_delta = TripleOf(v); },
           "antenna height and east/north eccentricity H,E,N, metres (default: --antenna-height,0,0)")
        ->check(cli::Check("antenna-delta"));
    app.add_option_function<std::string>(
           "--approx-position", [&o](const std::string& v) { o.approx_position = TripleOf(v); },
           "approximate marker position X,Y,Z (ECEF, metres) for the RINEX header")
        ->check(cli::Check("approx-position"));
    // The height sent with the corrections is the header's delta H too.
    app.get_option("--antenna-height")->each([&o](const std::string& v) {
        // This runs beside the option's binding to c.decoder.antenna_height, so one argument fills
        // both structures. A text that std::stod cannot read leaves the header's height as it was,
        // instead of throwing out of the parser.
        try {
            o.antenna_height = std::stod(v);
        } catch (const std::exception&) {
        }
    });
}

// Registers one set of options for connect, replay and demo, all bound to the same Common. That
// works because exactly one subcommand is accepted per run. With replay set, --interval gets
// another meaning, --week and --sync are added, and the settings meant for a receiver are marked
// for refusal.
void AddCommon(CLI::App& app, Common& c, bool replay) {
    app.add_option("--interval", c.decoder.interval,
                   replay ? "keep only the epochs on multiples of SECONDS of GPS time (30: 30 s files from 1 s data)"
                          : "sample interval the receiver is asked for, seconds")
        ->check(cli::Check("interval"));
    app.add_option("--elevation-mask", c.decoder.elevation_mask, "elevation mask, degrees")
        ->check(cli::Check("elevation-mask"));
    app.add_option("--enable-sat", c.enable, "satellite to track (repeatable)")->check(cli::Check("enable-sat"));
    app.add_option("--disable-sat", c.disable, "satellite to ignore (repeatable)")->check(cli::Check("disable-sat"));
    app.add_flag("--waas", c.waas, "enable WAAS/SBAS tracking");
    app.add_option("--tracking-modes", c.tracking, "five tracking modes a,b,c,d,e, each 0-2")
        ->check(cli::Check("tracking-modes"));
    app.add_flag("--phase-smoothing", c.phase_smoothing, "enable carrier-phase smoothing");
    app.add_flag("--clock-steering", c.clock_steering, "enable receiver clock steering");
    // Has no check here, because the value is a list whose fields follow different rules; Finalise
    // splits it and checks them one by one.
    app.add_option("--met", c.met, "met sensor: PORT,TEXT1,TEXT2[,SPEED,BITS,PARITY,STOP]");
    app.add_option("--rtcm-port", c.decoder.rtcm_port, "start RTCM output on receiver port N (0: its default)")
        ->check(cli::Check("rtcm-port"));
    app.add_option("--rtcm-station", c.decoder.rtcm_station, "RTCM reference station ID")
        ->check(cli::Check("rtcm-station"));
    // Each TYPE:RATE text is kept as given and parsed in Finalise, which names the one it refuses.
    app.add_option("--rtcm-message", c.rtcm_messages, "RTCM message TYPE:RATE to send (repeatable)");
    app.add_option("--rtcm-version", c.decoder.rtcm_version, "RTCM output version code")
        ->check(cli::Check("rtcm-version"));
    app.add_option("--rtcm-text", c.decoder.rtcm_text, "RTCM message 16 text (up to 63 characters)")
        ->check(cli::Check("rtcm-text"));
    app.add_option("--cmr-port", c.decoder.cmr_port, "start CMR output on receiver port N (0: its default)")
        ->check(cli::Check("cmr-port"));
    app.add_option("--cmr-station", c.decoder.cmr_station, "CMR reference station ID")
        ->check(cli::Check("cmr-station"));
    app.add_option("--cmr-version", c.decoder.cmr_version, "CMR output version code")->check(cli::Check("cmr-version"));
    app.add_option("--cmr-delay", c.decoder.cmr_delay_ms, "CMR message delay, milliseconds")
        ->check(cli::Check("cmr-delay"));
    app.add_option("--antenna-height", c.decoder.antenna_height, "antenna height sent with corrections, metres")
        ->check(cli::Check("antenna-height"));
    app.add_option("--antenna-code", c.decoder.antenna_code, "antenna type code sent with corrections")
        ->check(cli::Check("antenna-code"));
    app.add_option("--antenna-serial", c.decoder.antenna_serial,
                   "antenna serial number sent with corrections (up to 31 characters)")
        ->check(cli::Check("antenna-serial"));
    // Checked in Finalise, which also pairs the position with the marker name; both options must
    // have been read by then, whatever their order on the command line.
    app.add_option("--reference-position", c.reference_position,
                   "station reference position X,Y,Z (ECEF, metres), named by --marker");
    // A negative type means none was given. The code tests for 0 and above wherever it asks
    // whether a type is known.
    app.add_option("--receiver-type", c.decoder.receiver_type, "receiver type id (no interactive list)")
        ->check(cli::Check("receiver-type"));
    app.add_flag("--single-frequency", c.decoder.single_frequency, "use L1 only");
    app.add_option("--rinex", c.outputs.rinex_dir, "write RINEX observation/navigation/met files into DIR");
    app.add_option("--marker", c.outputs.marker, "RINEX marker name (its first four letters name the files)");
    app.add_option("--country", c.outputs.country, "ISO 3166 country code of the file names (default XXX)")
        ->check(cli::Check("country"));
    app.add_option("--observer", c.outputs.observer, "RINEX observer");
    app.add_option("--agency", c.outputs.agency, "RINEX agency");
    app.add_option("--antenna", c.outputs.antenna, "RINEX antenna type");
    app.add_option("--split", c.split, "RINEX file split: none, hourly or daily")
        ->check(CLI::IsMember({"none", "hourly", "daily"}));
    app.add_option("--jsonl", c.outputs.jsonl, "write JSON lines to PATH (- for standard output)");
    app.add_option("--record", c.record, "archive every received byte into FILE");
    app.add_option("--line-speed", c.decoder.line_speed, "switch the receiver's port and the line to SPEED")
        ->check(cli::Check("line-speed"));
    // Kept as seconds in a double; RunLive turns it into whole milliseconds, and 0 leaves the
    // choice to the session.
    app.add_option("--silence", c.silence_s,
                   "report a receiver that sends nothing usable for SECONDS (1 to 3600; default 10 or five "
                   "intervals, whichever is longer) and run its start-up again")
        ->check(cli::Check("silence"));
    app.add_flag("--quiet", c.quiet, "no summary or progress");
    app.add_option("--log-level", c.log_level, "show reports of this level and above (1-3)")->check(CLI::Range(0, 9));
    app.add_option("--log-file", c.log_file, "write every report to FILE");
    app.add_option("--monitor", c.monitor,
                   "serve the station monitor (web page, JSON API, /metrics) on ADDR:PORT; port 0: any free "
                   "one; an address other than loopback needs a token (docs/monitor-api.md)");
    app.add_option("--monitor-token-file", c.monitor_token_file,
                   "the monitor's token, the first line of FILE (default: one made at start-up and shown once)")
        ->check(CLI::ExistingFile);
    if (replay) app.add_option("--week", c.week, "GPS week of the recording")->check(CLI::Range(0, 9999));
    if (replay) app.add_flag("--sync", c.sync, "replay the files side by side, their epochs in time order");
    // Comes after the options above, since it looks several of them up by name to attach their
    // checks.
    AddStationMetadata(app, c);
    // A replay has no receiver to send settings to: it refuses them (CommandLine::Parse).
    if (replay) quevlan::cli::MarkLiveOnly(app);
}

// Turns the text options into decoder options; false with a message.
bool Finalise(Common& c, std::string& why) {
    // Call this once per parse. It works on c in place: a second call would append the RTCM
    // messages again and split an already split receiver type. On a false return c may be
    // converted in part and should not be run with.
    c.decoder.enable_sats = c.enable;
    c.decoder.disable_sats = c.disable;
    // The flags can only switch a setting on. Without the flag the decoder option keeps its
    // default, rather than being set to false.
    if (c.waas) c.decoder.waas = true;
    if (c.phase_smoothing) c.decoder.phase_smoothing = true;
    if (c.clock_steering) c.decoder.clock_steering = true;
    if (!c.tracking.empty()) {
        // Parsed into a local array first, so the decoder options change only when all of the text
        // was accepted.
        std::array<int, 5> modes{};
        if (!quevlan::cli::ParseTrackingModes(c.tracking, modes, why)) {
            why = "--tracking-modes: " + why;
            return false;
        }
        c.decoder.tracking_modes = modes;
    }
    // The number on the command line can carry an L1-only choice besides the type. Only the type
    // proper stays in receiver_type, and the choice is added to --single-frequency, never taken
    // away from it.
    if (c.decoder.receiver_type >= 0) {
        const auto [id, l1_only] = quevlan::cli::SplitReceiverType(c.decoder.receiver_type);
        c.decoder.receiver_type = id;
        if (l1_only) c.decoder.single_frequency = true;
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
        // The check comes before the parse because the three elements are then read without a
        // bounds test.
        if (const std::string bad = cli::Checked("reference-position", c.reference_position); !bad.empty()) {
            why = "--reference-position " + bad;
            return false;
        }
        quevlan::ParseNumbers(c.reference_position, v);
        c.decoder.reference_position = std::array<double, 3>{v[0], v[1], v[2]};
        // The position goes to the decoder under the marker name, so an absent --marker leaves the
        // name at whatever outputs.marker holds by default.
        c.decoder.reference_name = c.outputs.marker;
    }
    if (!c.met.empty()) {
        std::vector<std::string> parts;
        // getline gives no field after a trailing comma, so "1,A,B," counts as three parts, while
        // an empty field between two commas is kept as an empty part.
        std::stringstream in(c.met);
        std::string p;
        while (std::getline(in, p, ',')) parts.push_back(p);
        if (parts.size() < 3 || parts.size() > 7) {
            why = "--met takes PORT,TEXT1,TEXT2 and up to four line settings";
            return false;
        }
        // Port, then speed, data bits, parity code (none, odd, even) and stop bits.
        static const char* const kCheck[] = {"met-port", "met-speed", "met-bits", "met-parity", "met-stop"};
        static const char* const kWhat[] = {"port", "speed", "data bits", "parity", "stop bits"};
        // Parts 1 and 2 are free text and skip the numeric check. For 1,A,B,9600,8,0,1 part 0 uses
        // entry 0 of the tables and becomes the port; part 3 uses entry 1 and goes to met_line[0];
        // part 6 uses entry 4 and goes to met_line[3].
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i == 1 || i == 2) continue;
            const std::size_t k = i == 0 ? 0 : i - 2;
            std::string value = parts[i];
            if (const std::string bad = cli::Checked(kCheck[k], value); !bad.empty()) {
                why = std::string("--met: the ") + kWhat[k] + " " + bad;
                return false;
            }
            // std::stoi throws on text that is no number, so it runs only after the check for this
            // field has passed.
            const int n = std::stoi(parts[i]);
            if (i == 0)
                c.decoder.met_port = n;
            else
                c.decoder.met_line[i - 3] = n;
        }
        c.decoder.met_text1 = parts[1];
        c.decoder.met_text2 = parts[2];
    }
    // The parser has already limited the text to three words, so the last branch stands for "none"
    // and not for a misspelling.
    c.outputs.split = c.split == "hourly"  ? output::Split::kHourly
                      : c.split == "daily" ? output::Split::kDaily
                                           : output::Split::kNone;
    return true;
}

// Routes the kernel's reports: counted by the session, shown by level. A
// flood of one kind is summarised by the session before it gets here.
// Several sessions in one process say whose turn it is with Route.
class ReportRouter {
public:
    // A report travels from Error_Handler through the sink to the current session's Note, which
    // counts it, and from there through the outlet set in Route to the log and the terminal. The
    // session must outlive the router, which keeps its address.
    ReportRouter(quevlan::Session& session, const Common& c) : session_(&session), level_(c.log_level) {
        // Appended, so a restart keeps the log of the runs before.
        if (!c.log_file.empty() && !log_.OpenAppend(c.log_file))
            std::cerr << "quevlan: " << log_.error() << ": check the folder and its rights\n";
        // The outlet is in place before the sink, so the first report that arrives already has
        // somewhere to go.
        Route(session);
        // The sink belongs to the whole process. The one it replaces is kept for the destructor,
        // so routers have to be destroyed in the reverse order of their construction.
        old_ = Error_Handler::SetSink([this](const Report& r) { session_.load()->Note(r); });
    }
    ~ReportRouter() {
        // The sink and the outlets both capture this object. They are taken away first, and the
        // log is closed only when no report can be routed here through them.
        Error_Handler::SetSink(old_);
        for (quevlan::Session* s : routed_) s->SetReportOutlet(nullptr);
        if (log_.IsOpen() && !log_.Close()) std::cerr << "quevlan: " << log_.error() << "\n";
    }
    bool LogOk() const {
        // The outlet writes the log under this mutex, so its state is read under it too.
        std::lock_guard<std::mutex> lock(mutex_);
        return !log_.failed();
    }
    void Route(quevlan::Session& session) {
        // Changing the session is only a pointer store, cheap enough to do before every pump. The
        // sink loads the same pointer, which is why it is atomic.
        session_ = &session;
        // A session seen before already has its outlet; setting another and listing it twice would
        // gain nothing.
        if (std::find(routed_.begin(), routed_.end(), &session) != routed_.end()) return;
        routed_.push_back(&session);
        session.SetReportOutlet([this](const Report& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The log gets every report that reaches the outlet; the level below limits only what
            // the terminal shows.
            if (log_.IsOpen() && !log_.Write(FormatReport(r) + "\n")) {
                std::cerr << "quevlan: " << log_.error() << "; reports go on to this terminal only\n";
                // Closed at the first failed write, so later reports pass the log by and the
                // message is not repeated for each of them.
                log_.Close();
            }
            if (r.level >= level_) std::cerr << FormatReport(r) << '\n';
        });
    }

private:
    std::atomic<quevlan::Session*> session_;
    std::vector<quevlan::Session*> routed_;
    int level_;
    mutable std::mutex mutex_;
    output::OutputFile log_;
    Error_Handler::Sink old_;
};

// Standard output carries the JSON lines when --jsonl is -; the summary and
// the progress then go to standard error.
std::ostream& Info(const Common& c) { return c.outputs.jsonl == "-" ? std::cerr : std::cout; }
// Has to pick the same stream as Info. Otherwise the progress line with its control characters
// could end up in a redirected file, or be missing on a terminal.
bool Terminal(const Common& c) { return ::isatty(c.outputs.jsonl == "-" ? STDERR_FILENO : STDOUT_FILENO) == 1; }

// The first line is always written; each later one appears only when its count is above zero, so
// an uneventful run stays short. Call it after Finish, when the counts no longer change.
void Summary(const quevlan::Session& s, bool replay, std::ostream& out) {
    const quevlan::SessionStats& st = s.stats();
    out << "quevlan: " << st.epochs << " epochs (" << st.last_satellites << " satellites in the last), "
        << st.ephemerides << " ephemerides, " << st.positions << " positions, " << st.weather
        << " met readings, " << st.blocks << " blocks\n";
    if (s.reports() > 0) {
        // Indexed by report level, 0 to 4, the same range the loop below walks.
        static const char* const kLevel[] = {"info", "note", "warning", "error", "fatal"};
        out << "quevlan: " << s.reports() << " reports (";
        const char* sep = "";
        // Goes from the gravest level down and skips empty ones: two errors and one note give "(2
        // errors, 1 note)".
        for (int level = 4; level >= 0; --level)
            if (s.reports(level) > 0) {
                // Only note, warning and error take an s; "info" and "fatal" read the same for one
                // or several.
                const bool plural = s.reports(level) != 1 && level >= 1 && level <= 3;
                out << sep << s.reports(level) << " " << kLevel[level] << (plural ? "s" : "");
                sep = ", ";
            }
        out << ")\n";
    }
    if (s.withheld() > 0)
        out << "quevlan: epochs were held back " << s.withheld() << (s.withheld() == 1 ? " time" : " times")
            << " for want of the GPS week" << (replay ? "; give --week N" : "") << "\n";
    if (s.held_reports() > 0)
        out << "quevlan: " << s.held_reports()
            << " repeated reports were counted and summarised, not shown one by one\n";
    if (s.silences() > 0)
        out << "quevlan: the receiver fell silent " << s.silences() << (s.silences() == 1 ? " time" : " times")
            << "; its start-up ran again " << s.restarts() << (s.restarts() == 1 ? " time" : " times") << "\n";
    if (s.stale_epochs() > 0)
        out << "quevlan: " << s.stale_epochs()
            << " epochs not later than one before them (the receiver's time went back) were left out of RINEX\n";
    if (s.thinned() > 0) out << "quevlan: " << s.thinned() << " epochs between the --interval marks left out\n";
    for (const std::string& f : s.Files()) out << "  wrote " << f << "\n";
}

// Blocks still alive once the session has finished: a leak.
void LiveBlocks(quevlan::Session& s, std::ostream& out) {
    // The counts come from the session's own host object. RunReplay installs that object for each
    // recording before anything else is created, so the blocks of one recording are not mixed with
    // another's.
    const std::map<std::string, long> live = s.host().Counts();
    if (live.empty()) {
        out << "quevlan: no live blocks\n";
        return;
    }
    out << "quevlan: live blocks left:";
    for (const auto& [name, n] : live) out << " " << name << " " << n;
    out << "\n";
}

// What one run is given. The functions below also write to it: RunLive fills in a default
// interval, RunDemo default output names, and RunSyncReplay swaps output names in and out for each
// file.
struct Run {
    Common c;
    std::string plugin;
    // Borrowed: main owns the service behind it and keeps it until the run has returned.
    quevlan::monitor::Registry* monitor = nullptr;  // null: no monitor
};

// Turns the negative "not given" value into an empty optional, the form in which the monitor feed
// takes the type.
std::optional<int> ReceiverType(const quevlan::DecoderOptions& d) {
    return d.receiver_type >= 0 ? std::optional<int>(d.receiver_type) : std::nullopt;
}

// Loads the plug-in and then opens the outputs, so a missing or unusable plug-in is reported
// before any output is opened. It returns 0 to go on; any other value is the exit code, with the
// message already written.
int Prepare(quevlan::Session& session, Run& run, ATimeServer* time) {
    if (run.plugin.empty()) {
        std::cerr << "quevlan: the decoder plug-in libquevlan-plugin.so was not found; set QUEVLAN_PLUGIN "
                     "to its path or reinstall quevlan\n";
        return exit_code::kInput;
    }
    if (!session.Load(run.plugin, time)) {
        std::cerr << "quevlan: " << session.error() << "\n";
        return exit_code::kInput;
    }
    // A separate exit code from the plug-in's, so a script can tell an output that could not be
    // opened from an input problem.
    if (!session.OpenOutputs(run.c.outputs)) {
        std::cerr << "quevlan: " << session.error() << "\n";
        return exit_code::kOutput;
    }
    return 0;
}

// A live link until a signal (or the duration, for the demo).
int RunLive(Run& run, const std::string& uri, double duration, bool demo) {
    quevlan::Session session;
    // Declared after the session so that it is destroyed first and takes its outlet off a session
    // that still exists.
    ReportRouter router(session, run.c);
    // A log file that was asked for but failed ends the run before the receiver is touched.
    if (!router.LogOk()) return exit_code::kOutput;
    SystemTimeServer time;
    if (int rc = Prepare(session, run, &time)) return rc;
    streams::LinkOptions lo;
    lo.record_path = run.c.record;
    // Holds the session by reference; the link that keeps this observer is declared later and so
    // is destroyed before the session.
    lo.observer = [&session](const streams::LinkEvent& e) {
        if (e.kind == streams::LinkEvent::Kind::kRestored) session.NoteLinkRestored();
        if (e.kind == streams::LinkEvent::Kind::kLost) session.NoteLinkLost();
    };
    std::unique_ptr<streams::Link> link;
    const streams::Status st = streams::OpenLink(uri, lo, link);
    if (!st) {
        std::cerr << "quevlan: " << st.text << "\n";
        // The link also opens the recording. When that file is what failed, the fault is on the
        // output side and gets its exit code.
        return st.error == streams::Error::kRecordFile ? exit_code::kOutput : exit_code::kLink;
    }
    // Before the connection: its reports are the station's too.
    quevlan::monitor::Feed feed(run.monitor, session,
                                quevlan::monitor::StationId(run.c.outputs.marker, run.c.outputs.country),
                                link->Describe(), ReceiverType(run.c.decoder), run.c.outputs.antenna);
    // With the type known beforehand, the connection need not ask for it on the console.
    if (run.c.decoder.receiver_type >= 0) CSelectDecoderType::SetPreset(run.c.decoder.receiver_type);
    // A live receiver sends observations once asked for an interval.
    if (!run.c.decoder.interval) run.c.decoder.interval = 1.0;
    const bool show = !run.c.quiet && Terminal(run.c);
    std::ostream& info = Info(run.c);
    if (!run.c.quiet) std::cerr << "quevlan: connecting to the receiver on " << link->Describe() << "\n";
    if (!session.Connect(&link->Input(), &link->Output(), run.c.decoder, link->Describe())) {
        std::cerr << "quevlan: " << session.error() << ": check the receiver's power and cable\n";
        // The session was given the link's input and output, so it is finished while the link is
        // still there, and the link closes after it. The end of this function keeps the same
        // order.
        session.Finish();
        link->Close();
        return exit_code::kLink;
    }
    for (const std::string& w : session.warnings()) std::cerr << "quevlan: warning: " << w << "\n";
    // Rounded to whole milliseconds: 2.5 s becomes 2500. Without --silence it passes 0, for which
    // the session uses its own default.
    session.WatchForSilence(std::chrono::milliseconds(std::llround(run.c.silence_s * 1000.0)));
    // "Connected" once the receiver has answered; until then the line may be
    // up with nothing at its end.
    bool answered = false;
    if (!run.c.quiet && !session.Answered())
        std::cerr << "quevlan: waiting for the receiver on " << link->Describe() << " to answer; Ctrl-C ends\n";
    const auto start = std::chrono::steady_clock::now();
    // Each turn moves the session on, tells the monitor, and sleeps 50 ms at the end. A signal is
    // seen at the next turn, so the loop needs no wake-up of its own.
    while (!g_stop) {
        session.Pump();
        feed.Tick(link.get());
        if (!answered && session.Answered()) {
            answered = true;
            if (!run.c.quiet)
                std::cerr << "quevlan: receiver " << session.ReceiverName() << " connected; Ctrl-C ends\n";
        }
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A duration of 0, as connect passes it, means no limit.
        if (duration > 0 && t >= duration) break;
        if (show) {
            std::string last = session.LastReport();
            // Keeps the status on one terminal line: a report of 55 characters is cut to 37 and
            // three dots, 40 in all.
            if (last.size() > 40) last = last.substr(0, 37) + "...";
            // Goes back to the first column and erases the line, so a shorter status leaves no
            // remains of a longer one.
            info << "\r\033[K" << session.stats().epochs << " epochs, " << session.stats().last_satellites
                 << " satellites, " << session.reports() << " reports" << (last.empty() ? "" : "; last: ") << last
                 << std::flush;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (show) info << "\n";
    // Read before the link is closed, so the message below tells how the line stood when the loop
    // ended.
    const bool link_up = link->IsUp();
    session.Finish();
    link->Close();
    if (!run.c.quiet || demo) Summary(session, false, info);
    // A failed output or log outranks the other results, because what was written cannot be relied
    // on.
    if (session.OutputFailed() || !router.LogOk()) return exit_code::kOutput;
    // Names the nearest cause first: a link that is down, then a receiver that answered without
    // observations, then one that never answered. This comes before the test for a signal, so
    // Ctrl-C before the first epoch also ends with the link's exit code.
    if (session.stats().epochs == 0) {
        std::cerr << "quevlan: no epoch: "
                  << (!link_up   ? "the link to " + link->Describe() + " is down"
                      : answered ? "the receiver answered but sent no observations"
                                 : "the receiver on " + link->Describe() + " never answered")
                  << "; check the receiver's power, cable and port\n";
        return exit_code::kLink;
    }
    return g_stop ? exit_code::kInterrupted : exit_code::kSuccess;
}

// The decoder options for one recording, its receiver type taken from it
// when there is no terminal to choose one; the type is preset for the next
// connection.
quevlan::DecoderOptions ReplayOptions(const Run& run, const std::string& path) {
    // Works on a copy, so a type found in one recording does not carry over to the next file of
    // the same command.
    quevlan::DecoderOptions decoder = run.c.decoder;
    // Looks into the file only when no type was given and standard input is no terminal; with a
    // terminal the choice is left to the interactive list.
    if (decoder.receiver_type < 0 && ::isatty(STDIN_FILENO) != 1) {
        if (auto id = quevlan::ReceiverIdInRecording(path)) {
            decoder.receiver_type = *id;
            if (!run.c.quiet) std::cerr << "quevlan: the recording names receiver type " << *id << "; using it\n";
        } else {
            std::cerr << "quevlan: warning: no receiver type in " << path
                      << " and no terminal to choose one; give --receiver-type ID\n";
        }
    }
    // Called for a negative type too, so each recording passes on its own value and does not lean
    // on the one before.
    CSelectDecoderType::SetPreset(decoder.receiver_type);
    // A replay's interval thins the epochs in the host (Session::ThinTo);
    // there is no receiver to ask.
    decoder.interval.reset();
    return decoder;
}

// Refuses what is not a recording before the decoder sees it.
bool IsRecording(const std::string& path) {
    // The text is a verb phrase that completes "it ..." in the message; an empty one means the
    // file is accepted.
    const std::string what = quevlan::NotARecording(path);
    if (what.empty()) return true;
    std::cerr << "quevlan: " << path << " is not a recording of receiver packets: it " << what
              << "; replay takes what quevlan connect --record or quevlan-sim --file wrote\n";
    return false;
}

// Why a replay that read packets gave no epoch; false when it gave some.
bool NoEpoch(const quevlan::Session& s, const std::string& path, const quevlan::DecoderOptions& decoder) {
    // Epochs dropped by --interval were decoded all the same, so a replay that thinned all of them
    // away is not one without epochs. Ask after Finish, which may still hand on the last one.
    if (s.stats().epochs > 0 || s.thinned() > 0) return false;
    std::cerr << "quevlan: no epoch in " << path << ": ";
    // Withheld epochs come first, as they prove that decoding worked and only the week is lacking.
    // A missing type is tried next, and only then is the given type itself in doubt.
    if (s.withheld() > 0)
        std::cerr << "its epochs wait for the GPS week, which it does not carry; give --week N\n";
    else if (decoder.receiver_type < 0)
        std::cerr << "it names no receiver type; give --receiver-type ID\n";
    else
        std::cerr << "none of its packets is an observation record of receiver type " << decoder.receiver_type << " ("
                  << s.stats().blocks << " other data blocks)\n";
    return true;
}

// PATH.jsonl becomes PATH.N.jsonl for the N-th of several recordings.
std::string Numbered(const std::string& path, std::size_t n) {
    // An empty path and standard output have no name to number and stay as they are.
    if (path.empty() || path == "-") return path;
    const std::filesystem::path p(path);
    // Only the last extension moves behind the number: out/a.b.jsonl with 2 becomes
    // out/a.b.2.jsonl, and a name without an extension simply ends in .2.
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
    // The elements are held by pointer because sessions keep the addresses of their time server
    // and line, and a growing vector would move the objects themselves.
    std::vector<std::unique_ptr<FixedTimeServer>> times;
    std::vector<std::unique_ptr<Collecting_Byte_Client>> lines;
    std::vector<std::unique_ptr<quevlan::Session>> sessions;
    // All sessions are made before the router, which starts with the first one. Being declared
    // later, the router is also destroyed before any of them.
    for (std::size_t i = 0; i < files.size(); ++i) sessions.push_back(std::make_unique<quevlan::Session>());
    // Kept by file number, so the closing messages can name the receiver type each recording was
    // replayed with.
    std::vector<quevlan::DecoderOptions> decoders;
    ReportRouter router(*sessions[0], run.c);
    if (!router.LogOk()) return exit_code::kOutput;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!IsRecording(files[i])) return exit_code::kInput;
        // Files are added in order, so the group's number for a replay is the same i that indexes
        // sessions, times and lines.
        if (const streams::Status st = group.AddFile(files[i]); !st) {
            std::cerr << "quevlan: " << st.text << "\n";
            return exit_code::kInput;
        }
        times.push_back(std::make_unique<FixedTimeServer>());
        if (run.c.week >= 0) times.back()->SetWeek(run.c.week);
        quevlan::OutputOptions outputs = run.c.outputs;
        outputs.jsonl = Numbered(outputs.jsonl, i + 1);
        if (!outputs.rinex_dir.empty())
            outputs.rinex_dir = (std::filesystem::path(outputs.rinex_dir) / std::to_string(i + 1)).string();
        // Prepare reads its outputs from run.c, so this file's names are swapped in for the call
        // and swapped back before its result is tested. With --rinex out, the second file gets
        // out/2; without the swap back it would get out/1/2.
        run.c.outputs.jsonl.swap(outputs.jsonl);
        run.c.outputs.rinex_dir.swap(outputs.rinex_dir);
        const int rc = Prepare(*sessions[i], run, times.back().get());
        run.c.outputs.jsonl.swap(outputs.jsonl);
        run.c.outputs.rinex_dir.swap(outputs.rinex_dir);
        if (rc) return rc;
        // Set before Connect, so that reports made while connecting count for this session and not
        // for the file before.
        router.Route(*sessions[i]);
        const quevlan::DecoderOptions decoder = ReplayOptions(run, files[i]);
        decoders.push_back(decoder);
        if (run.c.decoder.interval) sessions[i]->ThinTo(*run.c.decoder.interval);
        // Takes what the decoder would send to a receiver. Nobody reads it, and it is emptied
        // after every pump so that it does not pile up.
        lines.push_back(std::make_unique<Collecting_Byte_Client>("replay line"));
        if (!sessions[i]->Connect(&group.Replay(i), lines.back().get(), decoder, files[i])) {
            std::cerr << "quevlan: " << sessions[i]->error() << "\n";
            return exit_code::kInput;
        }
        for (const std::string& w : sessions[i]->warnings()) std::cerr << "quevlan: warning: " << w << "\n";
    }
    group.SetBeforePump([&](std::size_t i, Simulator_File_Server&) { router.Route(*sessions[i]); });
    group.SetAfterPump([&](std::size_t i, Simulator_File_Server&) {
        // Gathers what the pump decoded, but the epoch stays pending in the session. flush_oldest
        // decides when it is handed on, and that is what keeps the files in time order.
        sessions[i]->Collect();
        lines[i]->Take();
        if (g_stop) group.Stop();
    });
    // Hands on the oldest pending epochs; false when none is left.
    auto flush_oldest = [&](streams::ReplayGroup& g, bool& released) {
        // Finds the earliest pending time, then flushes every session that has exactly that time.
        // With 100, 101 and 100 pending, the first and third go on and the second stays held until
        // 101 is the oldest.
        std::optional<double> oldest;
        for (const auto& s : sessions)
            if (s->PendingEpoch() && (!oldest || *s->PendingEpoch() < *oldest)) oldest = s->PendingEpoch();
        if (!oldest) return false;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            // A session with nothing pending holds an empty optional, which differs from any time,
            // so it is passed over here as well.
            if (sessions[i]->PendingEpoch() != oldest) continue;
            sessions[i]->Flush();
            // A finished replay has nothing more to read, so only its epoch is handed on; it does
            // not count as released.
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
        // Goes on until some replay has been let go or nothing is pending. If the oldest epochs
        // belonged only to finished files, stopping after one turn would leave the whole group
        // still held.
        bool released = false;
        while (!released && flush_oldest(g, released)) {
        }
    });
    group.Run();
    // The last epochs are still pending when the group stops, after a signal too. They go out
    // oldest first; released no longer matters, as nothing is pumped after this.
    for (bool released = false; flush_oldest(group, released);) {
    }
    int rc = router.LogOk() ? exit_code::kSuccess : exit_code::kOutput;
    // The loop does not stop at a failure, so each session is finished and gets its own messages.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        sessions[i]->Finish();
        if (sessions[i]->OutputFailed()) rc = exit_code::kOutput;
        if (!run.c.quiet) {
            Info(run.c) << files[i] << ":\n";
            Summary(*sessions[i], true, Info(run.c));
        }
        if (NoEpoch(*sessions[i], files[i], decoders[i])) rc = exit_code::kInput;
    }
    // The interrupt code is used only when nothing else went wrong; a failure keeps its own code.
    return rc == exit_code::kSuccess && g_stop ? exit_code::kInterrupted : rc;
}

int RunReplay(Run& run, const std::vector<std::string>& files) {
    // No receiver listens to a replay: the decoder's command pacing need not
    // wait, so the waits run on a clock that moves only when one sleeps.
    platform::VirtualClock clock;
    // Holds until this function returns, so it covers the synchronous replay below as well.
    platform::ScopedClock replay_time(clock);
    // One file has nothing to be kept in step with, so --sync then takes the ordinary path.
    if (run.c.sync && files.size() > 1) return RunSyncReplay(run, files);
    int rc = 0;
    for (const std::string& path : files) {
        // Each recording gets a session, router and time server of its own, all gone before the
        // next one starts, so no decoder state passes between files.
        quevlan::Session session;
        // The session's host counts the live blocks, so a leak shows in the summary.
        ScopedApplicationObject counting(&session.host());
        ReportRouter router(session, run.c);
        if (!router.LogOk()) return exit_code::kOutput;
        FixedTimeServer time;
        if (run.c.week >= 0) time.SetWeek(run.c.week);
        Simulator_File_Server replay(path.c_str());
        if (!replay.IsValid()) {
            std::cerr << "quevlan: cannot read " << path << ": check the name and its rights\n";
            return exit_code::kInput;
        }
        // Done before Prepare, so a wrong file is refused before the plug-in is loaded or an
        // output opened for it.
        if (!IsRecording(path)) return exit_code::kInput;
        if (int r = Prepare(session, run, &time)) return r;
        const quevlan::DecoderOptions decoder = ReplayOptions(run, path);
        // The interval is applied here because ReplayOptions removes it from the options the
        // decoder sees.
        if (run.c.decoder.interval) session.ThinTo(*run.c.decoder.interval);
        Collecting_Byte_Client line("replay line");
        if (!session.Connect(&replay, &line, decoder, path)) {
            std::cerr << "quevlan: " << session.error() << "\n";
            return exit_code::kInput;
        }
        for (const std::string& w : session.warnings()) std::cerr << "quevlan: warning: " << w << "\n";
        quevlan::monitor::Feed feed(run.monitor, session,
                                    quevlan::monitor::StationId(run.c.outputs.marker, run.c.outputs.country),
                                    "file:" + path, ReceiverType(decoder), run.c.outputs.antenna);
        const bool show = !run.c.quiet && Terminal(run.c);
        std::ostream& info = Info(run.c);
        // The standard clock, not the replay's virtual one, so the rate and the time left below
        // are in real seconds.
        const auto start = std::chrono::steady_clock::now();
        // A replay holds itself at each epoch; this host keeps no other
        // stream in step with it, so it is released at once.
        // The file may be read to its end while epochs of it are still
        // buffered; a rest that no step consumes (a cut packet) ends it.
        for (bool more = true; more && !g_stop;) {
            if (!replay.IsEnabled()) replay.Enable();
            // Taken before the step, to see afterwards whether it made any progress.
            const std::size_t before = replay.Buffered();
            const std::uint64_t read_before = replay.BytesRead();
            // Once Pump reports the end, the loop goes on only while data is buffered and the step
            // moved something. With 300 bytes left and 120 consumed, 180 differs from 300 and
            // another turn follows; if that leaves 180 and reads nothing, the loop ends.
            more = replay.Pump() ||
                   (replay.Buffered() > 0 && (replay.Buffered() != before || replay.BytesRead() != read_before));
            session.Pump();
            feed.Tick(nullptr);
            line.Take();
            if (show) {
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // An empty file counts as done, which avoids dividing by its size of zero.
                const double done = replay.FileSize() ? double(replay.BytesRead()) / double(replay.FileSize()) : 1;
                const double rate = t > 0 ? static_cast<double>(session.stats().epochs) / t : 0;
                // Assumes the speed so far holds: a quarter done after 2 s makes 8 s in all, so 6
                // s are left.
                const double left = done > 0 ? t / done - t : 0;
                info << "\r" << replay.BytesRead() << "/" << replay.FileSize() << " bytes, " << session.stats().epochs
                     << " epochs, " << static_cast<long>(rate) << " epochs/s, " << static_cast<long>(left)
                     << " s left   " << std::flush;
            }
        }
        if (show) info << "\n";
        // Comes before the summary and the block count, because blocks the session still holds
        // would otherwise be listed as left over.
        session.Finish();
        if (session.OutputFailed() || !router.LogOk()) rc = exit_code::kOutput;
        if (!run.c.quiet) {
            Summary(session, true, info);
            LiveBlocks(session, info);
        }
        // With --quiet there is no summary to carry this hint, so it is given here, and only when
        // no week was set.
        if (session.withheld() > 0 && run.c.week < 0 && run.c.quiet)
            std::cerr << "quevlan: epochs were held back " << session.withheld()
                      << (session.withheld() == 1 ? " time" : " times") << " for want of the GPS week; give --week N\n";
        // An earlier failure keeps its code; only a success so far is turned into an input error.
        if (NoEpoch(session, path, decoder) && rc == exit_code::kSuccess) rc = exit_code::kInput;
    }
    return rc == exit_code::kSuccess && g_stop ? exit_code::kInterrupted : rc;
}

// Runs the simulator on a thread of its own behind a pseudo-terminal and connects to it through
// RunLive, as to any serial receiver. Only the options left open are filled in, so the user's own
// outputs and line speed are kept.
int RunDemo(Run& run, double duration) {
    simrx::ModelConfig mc;
    simrx::ObservationModel model(mc);
    simrx::ServeConfig sc;
    // Must agree with the speed at the end of the link address below, or the two ends would not
    // understand each other.
    sc.receiver.speed = 9600;
    simrx::Server server(sc, model);
    std::string error;
    if (!server.OpenPty(&error)) {
        std::cerr << "quevlan: the simulator could not open a pseudo-terminal: " << error << "\n";
        return exit_code::kLink;
    }
    // Refers to the server and model on this stack frame, so the thread has to be joined before
    // the function returns.
    std::thread serving([&] { server.Run(); });
    // The directory is settled first because the JSON file's default name is built from it: with
    // neither option given the file is demo-output/demo.jsonl, with --rinex out it is
    // out/demo.jsonl.
    if (run.c.outputs.rinex_dir.empty()) run.c.outputs.rinex_dir = "demo-output";
    if (run.c.outputs.jsonl.empty()) run.c.outputs.jsonl = run.c.outputs.rinex_dir + "/demo.jsonl";
    std::error_code ec;
    // The form with an error code does not throw. An exception leaving here would destroy a thread
    // not yet joined, and that ends the process.
    std::filesystem::create_directories(run.c.outputs.rinex_dir, ec);
    Info(run.c) << "quevlan demo: simulated receiver on " << server.PtyPath() << ", " << duration
                << " s of epochs into " << run.c.outputs.rinex_dir << "/\n";
    // The receiver starts at 9600 bit/s; once it answers, both ends move up.
    if (!run.c.decoder.line_speed) run.c.decoder.line_speed = 115200;
    const int rc = RunLive(run, "serial:" + server.PtyPath() + ":9600", duration, true);
    // Stop must come before join, which waits for Run to return.
    server.Stop();
    serving.join();
    return rc;
}

// The command line as main parses it (and the option fuzzer too).
struct CommandLine {
    // The options registered in the constructor refer to the members below, so the object is
    // filled where it stands and must not be copied or moved before the parse.
    CLI::App app{"quevlan: host for Quevlan GNSS reference-station receivers"};
    Run run;
    std::string uri;
    std::vector<std::string> files;
    double duration = 30.0;
    // These three point to subcommands that app owns; after the parse each tests true when it was
    // the one given.
    CLI::App* connect = nullptr;
    CLI::App* replay = nullptr;
    CLI::App* demo = nullptr;
    std::shared_ptr<quevlan::CrxCommands> crx;
    std::shared_ptr<quevlan::QcCommand> qc;
    std::shared_ptr<quevlan::BusCheckCommand> bus;
    std::shared_ptr<service::ServiceCommands> service;
    std::shared_ptr<service::BusArchiveCommand> bus_archive;
    std::shared_ptr<service::BusMonitorCommand> bus_monitor;

    CommandLine() {
        app.set_version_flag("--version", std::string("quevlan ") + QUEVLAN_VERSION);
        // Exactly one subcommand: main relies on this when it takes demo for granted after ruling
        // out all the others.
        app.require_subcommand(1);
        app.footer(exit_code::kTable);
        connect = app.add_subcommand("connect", "connect a live receiver");
        connect->add_option("URI", uri, "serial:/dev/ttyUSB0[:SPEED] or tcp:HOST:PORT")->required();
        AddCommon(*connect, run.c, false);
        replay = app.add_subcommand("replay", "replay recorded receiver streams");
        replay->add_option("FILE", files, "recordings")->required();
        AddCommon(*replay, run.c, true);
        demo = app.add_subcommand("demo", "run against the built-in simulated receiver");
        demo->add_option("--duration", duration, "seconds of epochs")
            ->check(quevlan::cli::Within(0.1, 86400.0, "seconds"));
        AddCommon(*demo, run.c, false);
        for (CLI::App* sub : {connect, replay, demo}) sub->footer(exit_code::kTable);
        crx = quevlan::AddCrxCommands(app);
        qc = quevlan::AddQcCommand(app);
        bus = quevlan::AddBusCheckCommand(app);
        service = service::AddServiceCommands(app);
        bus_archive = service::AddBusArchiveCommand(app);
        bus_monitor = service::AddBusMonitorCommand(app);
    }

    // -1 to go on and run; otherwise the exit code, the message written.
    int Parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
        // The parser reports --help and --version by exception as well, so both take the catch
        // branch, and app.exit writes their text or the error.
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            // --help and --version are successes; every other is bad usage.
            return app.exit(e, out, err) == 0 ? exit_code::kSuccess : exit_code::kUsage;
        }
        std::string why;
        // Asked before Finalise, so a receiver setting given to replay is refused as such, even
        // when its value is wrong as well.
        if (*replay) {
            if (const std::string live = quevlan::cli::LiveOnlyGiven(*replay); !live.empty())
                why = live + " acts only on a live receiver and its line (connect, demo): a replay has neither";
        }
        // Finalise is skipped when a message is already there. It also runs for the commands that
        // do not use these options, and then sees only the defaults.
        if (!why.empty() || !Finalise(run.c, why)) {
            err << "quevlan: " << why << "\n";
            return exit_code::kUsage;
        }
        return -1;
    }
};

}  // namespace

#ifndef QUEVLAN_NO_MAIN
int main(int argc, char** argv) {
    quevlan::LimitMallocArenas();
    CommandLine cl;
    if (const int rc = cl.Parse(argc, argv, std::cout, std::cerr); rc >= 0) return rc;
    // Each of these returns a negative number when its command was not the one given, so the first
    // result from 0 up ends the program. The three here take no plug-in and so run before it is
    // searched for.
    if (const int rc = quevlan::RunCrxCommands(*cl.crx); rc >= 0) return rc;
    if (const int rc = quevlan::RunQcCommand(*cl.qc); rc >= 0) return rc;
    if (const int rc = quevlan::RunBusCheckCommand(*cl.bus); rc >= 0) return rc;
    Run& run = cl.run;
    // An empty path is no error yet; Prepare reports it when a session needs the plug-in.
    run.plugin = quevlan::FindPlugin(argv[0]);
    if (const int rc = service::RunServiceCommands(*cl.service, run.plugin); rc >= 0) return rc;
    if (const int rc = service::RunBusArchiveCommand(*cl.bus_archive, run.plugin); rc >= 0) return rc;
    if (const int rc = service::RunBusMonitorCommand(*cl.bus_monitor, run.plugin); rc >= 0) return rc;
    // The receiver-type selection talks on standard error: standard output
    // may carry the JSON lines.
    CSelectDecoderType::SetConsole(&std::cin, &std::cerr, ::isatty(STDIN_FILENO) == 1);
    // Installed only now, so the commands that have already returned above did not run with these
    // handlers.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // With the signal ignored, writing to a closed pipe or socket fails with an error the writer
    // can report, instead of ending the process before the outputs are closed.
    std::signal(SIGPIPE, SIG_IGN);
    // Declared outside the block so that it outlives the run, which holds a plain pointer to its
    // registry.
    std::unique_ptr<quevlan::monitor::Service> monitor;
    if (!run.c.monitor.empty()) {
        std::string why;
        monitor = quevlan::monitor::StartService({run.c.monitor, run.c.monitor_token_file, ""}, std::cerr, &why);
        if (!monitor) {
            std::cerr << "quevlan: " << why << "\n";
            // Counts as bad usage, since the address and the token file come from the command
            // line.
            return exit_code::kUsage;
        }
        run.monitor = &monitor->registry();
    }

    // The duration of 0 lets a live connection run until a signal or a failure; only the demo
    // passes a limit.
    if (*cl.connect) return RunLive(run, cl.uri, 0.0, false);
    if (*cl.replay) return RunReplay(run, cl.files);
    return RunDemo(run, cl.duration);
}
#endif
