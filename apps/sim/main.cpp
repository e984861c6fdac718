// quevlan-sim: a simulated Quevlan reference-station receiver.
//
// It speaks the receiver's side of the packet protocol on a pseudo-terminal
// (--pty) or a TCP port (--tcp), or writes a recording of what a receiver
// sends (--file). Observations come from a built-in GPS and GLONASS
// constellation seen from a configurable site, or from RINEX 3 files.
//
// Exit codes: the table of apps/common/exit_codes.h (1 an input file that
// cannot be read, 2 a wrong command line, 3 a recording that cannot be
// written, 4 a pseudo-terminal or port that cannot be opened).

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/exit_codes.h"
#include "simrx/model.h"
#include "simrx/receiver_model.h"
#include "simrx/recording.h"
#include "simrx/responder.h"
#include "simrx/rinex_source.h"
#include "simrx/serve.h"

#ifndef QUEVLAN_SIM_VERSION
// Fallback used when the build does not define the version on the compiler's command line; it must
// stay a string literal, since main appends it to a std::string for --version.
#define QUEVLAN_SIM_VERSION "0"
#endif

namespace {

namespace exit_code = quevlan::exit_code;
constexpr int kExitUsage = exit_code::kUsage;

// CLI11 writes parsed values straight into these fields, so each initialiser is the default of an
// option that is not given. Several help texts repeat these defaults as words and have to change
// with them.
struct Options {
    bool pty = false;
    // Empty means the mode was not chosen; the same holds for file, and main counts the modes that
    // way.
    std::string tcp;
    std::string file;
    // -1 stands for "not given", which lets main pick 60 epochs for the model or the whole file
    // for RINEX. Zero and anything below -1 are refused.
    long epochs = -1;
    std::vector<std::string> rinex;

    int receiverId = 44;
    unsigned port = 1;
    unsigned long speed = 9600;
    bool ignoreLineSpeed = false;
    double interval = 1.0;
    // Kept as text because one option carries three numbers; ParsePosition turns it into
    // coordinates after the command line has been accepted.
    std::string position = "55.0,12.0,50.0";
    int startWeek = 2111;
    double startTow = 345600.0;
    bool now = false;
    double elevationMask = 10.0;
    int positionEvery = 1;
    bool met = false;
    double metInterval = 10.0;
    bool waas = false;
    bool rt17Expanded = false;
    bool outputAtStart = false;
    bool noSatelliteData = false;
    // One seed feeds the observation model, the stream and the line faults, so a repeated run with
    // the same options draws the same values in all three.
    std::uint64_t seed = 1;
    double slipRate = 1.0;

    // The three rates go into the fault settings of both a recording and a served line, while
    // disconnectAfter and ptyLink reach only the server.
    double byteErrorRate = 0.0;
    double dropRate = 0.0;
    double garbageRate = 0.0;
    double disconnectAfter = 0.0;
    std::string ptyLink;

    bool quiet = false;
    bool verbose = false;
};

// Returns the exit code rather than exiting, so that main can report and leave in one statement:
// return Usage(...).
int Usage(const std::string& what) {
    std::cerr << "quevlan-sim: " << what << "\n(see quevlan-sim --help)\n";
    return kExitUsage;
}

// Fills g only when the whole text is valid; on failure g is left as it was and why holds a
// message fit to print. It serves both as the option's check and as the later conversion, so the
// two cannot disagree.
bool ParsePosition(const std::string& text, simrx::Geodetic& g, std::string& why) {
    std::stringstream in(text);
    std::string part;
    std::vector<double> v;
    while (std::getline(in, part, ',')) {
        try {
            std::size_t used = 0;
            v.push_back(std::stod(part, &used));
            // stod stops at the first character it cannot use, so "12x" gives 12 with used = 2 of
            // 3 characters. Throwing here sends such leftovers to the same message as text with no
            // number at all, such as the empty middle part of "55,,50".
            if (used != part.size()) throw std::invalid_argument(part);
        } catch (const std::exception&) {
            why = "--position: '" + part + "' is not a number; give LAT,LON,H in degrees and metres";
            return false;
        }
    }
    if (v.size() != 3) {
        why = "--position needs three numbers LAT,LON,H (degrees, degrees, metres), such as 55.0,12.0,50";
        return false;
    }
    // Written so that a NaN fails too.
    if (!(std::fabs(v[0]) <= 90.0 && std::fabs(v[1]) <= 180.0 && v[2] >= -1000.0 && v[2] <= 10000.0)) {
        why = "--position " + text + " is outside the Earth: latitude -90 to 90, longitude -180 to 180, height -1000 to 10000 m";
        return false;
    }
    g = {v[0], v[1], v[2]};
    return true;
}

bool SplitHostPort(const std::string& text, std::string& host, std::uint16_t& port, std::string& why) {
    const auto colon = text.rfind(':');
    host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string p = colon == std::string::npos ? text : text.substr(colon + 1);
    try {
        std::size_t used = 0;
        const long v = std::stol(p, &used);
        // The range check comes before the cast to 16 bits, which would otherwise wrap 65536 to 0.
        // Zero is allowed and asks for any free port.
        if (used != p.size() || v < 0 || v > 65535) throw std::out_of_range(p);
        port = static_cast<std::uint16_t>(v);
    } catch (const std::exception&) {
        why = "--tcp: '" + p + "' is not a port number; give PORT or ADDRESS:PORT, such as 127.0.0.1:5017";
        return false;
    }
    if (host.empty()) host = "127.0.0.1";
    return true;
}

// Goes to stderr because stdout is kept for the device path or address that a script reads. Errors
// call this directly, so --quiet does not silence them.
void Log(const std::string& s) { std::cerr << "quevlan-sim: " << s << std::endl; }

// A number from lo to hi; unlike CLI::Range it refuses NaN (which compares
// false with both ends) and names the range in the message.
CLI::Validator Between(double lo, double hi, const std::string& unit) {
    // The text is built once and copied into the validator, which outlives this function. It
    // appears both in the help and in the error: Between(0.02, 3600.0, "s") reads "0.02 to 3600
    // s", and an empty unit leaves no trailing space.
    std::ostringstream range;
    range << lo << " to " << hi << (unit.empty() ? "" : " ") << unit;
    const std::string text = range.str();
    return CLI::Validator(
        [lo, hi, text](std::string& input) {
            double v = 0.0;
            if (!CLI::detail::lexical_cast(input, v) || !(v >= lo && v <= hi))
                return input + " is not a number from " + text;
            // An empty string is how a CLI11 validator says the value is accepted; any other text
            // is the error shown.
            return std::string();
        },
        text);
}

// Lets a bad position fail during parsing like any other option. The coordinates found here are
// thrown away, and main parses the text again to get them.
CLI::Validator PositionCheck() {
    return CLI::Validator(
        [](std::string& input) {
            simrx::Geodetic g;
            std::string why;
            return ParsePosition(input, g, why) ? std::string() : why;
        },
        "LAT,LON,H");
}

// The last second the receiver's time can show: the end of week kLastWeek.
const simrx::GpsTime kEndOfTime{simrx::kLastWeek, simrx::kSecondsPerWeek - 1.0};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{
        "A simulated Quevlan GNSS reference-station receiver.\n"
        "Serves the receiver's packet protocol on a pseudo-terminal or TCP port, or writes a recording.",
        "quevlan-sim"};
    app.set_version_flag("--version", std::string("quevlan-sim ") + QUEVLAN_SIM_VERSION);
    app.footer(exit_code::kTable);

    // The group only gathers the modes under one heading in the help; that exactly one is given is
    // enforced by modeCount after parsing.
    auto* modes = app.add_option_group("Mode", "exactly one of these");
    modes->add_flag("--pty", o.pty, "open a pseudo-terminal pair, print the device to connect to and serve it");
    modes->add_option("--tcp", o.tcp, "listen on [ADDRESS:]PORT (default address 127.0.0.1; port 0: any free one)");
    modes->add_option("--file", o.file, "write a recording of the receiver's start-up and epochs to OUT");

    app.add_option("--epochs", o.epochs, "epochs to record with --file (default 60; with --from-rinex all of the file)");
    app.add_option("--from-rinex", o.rinex, "play RINEX 3 observations OBS, with ephemerides from NAV")
        ->expected(1, 2)
        ->check(CLI::ExistingFile);
    // The model code, like --speed, has no check attached here; main tests both after parsing, so
    // that its message can list the accepted values.
    app.add_option("--receiver-id", o.receiverId,
                   "receiver model code (default 44): 38 44 45 63 68 send RT27 with GPS and GLONASS, 29 RT27 "
                   "with GPS, 17 19 24 25 26 30 31 34 37 RT17 with GPS");
    // The limit of 1 to 9 is also what makes the later casts to an 8-bit port lossless.
    app.add_option("--port", o.port, "receiver port the host is connected to, as the receiver reports it (default 1)")
        ->check(CLI::Range(1u, 9u));
    app.add_option("--speed", o.speed, "the port's line speed at start in bit/s (default 9600)");
    app.add_flag("--ignore-line-speed", o.ignoreLineSpeed,
                 "answer the speed probe at any line speed (for lines that carry no speed)");
    app.add_option("--interval", o.interval, "seconds between epochs until the host asks otherwise (default 1)")
        ->check(Between(0.02, 3600.0, "s"));
    app.add_option("--position", o.position,
                   "antenna position LAT,LON,H in degrees and metres (default 55.0,12.0,50.0): latitude -90 to 90, "
                   "longitude -180 to 180, height -1000 to 10000 m")
        ->check(PositionCheck());
    app.add_option("--start-week", o.startWeek,
                   "GPS week at start (default 2111); the receiver's time ends with week 9999")
        ->check(CLI::Range(1, simrx::kLastWeek));
    app.add_option("--start-tow", o.startTow, "GPS seconds of week at start (default 345600)")
        ->check(Between(0.0, 604799.0, "s"));
    app.add_flag("--now", o.now, "start at the system clock's time instead");
    app.add_option("--elevation-mask", o.elevationMask, "degrees until the host sets a mask (default 10)")
        ->check(Between(0.0, 90.0, "degrees"));
    app.add_option("--position-every", o.positionEvery, "a position record every N epochs; 0: none (default 1)")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--met", o.met, "send met sentences");
    app.add_option("--met-interval", o.metInterval, "seconds between met sentences (default 10)")
        ->check(Between(1.0, 86400.0, "s"));
    app.add_flag("--waas", o.waas, "send WAAS messages even when the host has not turned them on");
    app.add_flag("--rt17-expanded", o.rt17Expanded, "RT17 in the expanded layout (doubles) instead of the concise one");
    app.add_flag("--no-satellite-data", o.noSatelliteData,
                 "leave the ionosphere/UTC parameters, ephemerides and almanacs out of a --file recording");
    app.add_flag("--output-at-start", o.outputAtStart, "stream observations before the host asks for them");
    app.add_option("--seed", o.seed, "seed of every random value: same seed, same bytes (default 1)");
    app.add_option("--slip-rate", o.slipRate, "cycle slips per signal and hour (default 1)")
        ->check(Between(0.0, 3600.0, "per hour"));

    app.add_option("--byte-error-rate", o.byteErrorRate, "probability of a damaged byte on the line")
        ->check(Between(0.0, 1.0, ""));
    app.add_option("--drop-rate", o.dropRate, "probability of a lost byte")->check(Between(0.0, 1.0, ""));
    app.add_option("--garbage-rate", o.garbageRate, "probability of a burst of noise before a byte")
        ->check(Between(0.0, 1.0, ""));
    app.add_option("--disconnect-after", o.disconnectAfter,
                   "hang up on each host after SECONDS (a pseudo-terminal is then opened anew)")
        ->check(Between(0.0, 86400.0, "s"));
    app.add_option("--pty-link", o.ptyLink, "keep a symbolic link PATH pointing at the current pseudo-terminal");
    app.add_flag("-q,--quiet", o.quiet, "report nothing but errors");
    app.add_flag("-v,--verbose", o.verbose, "report every command the host sends");

    try {
        // --help and --version also leave parse by exception, as CLI::Success. That type derives
        // from ParseError, so it has to be caught first or asking for help would end with the
        // usage error code.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Called for the message it prints; the library's own code is dropped in favour of the one
        // in the shared exit code table.
        app.exit(e);
        return kExitUsage;
    }

    const int modeCount = (o.pty ? 1 : 0) + (o.tcp.empty() ? 0 : 1) + (o.file.empty() ? 0 : 1);
    if (modeCount != 1) return Usage("choose exactly one mode: --pty, --tcp [ADDRESS:]PORT or --file OUT");
    if (!simrx::KnownReceiverId(o.receiverId))
        return Usage("--receiver-id " + std::to_string(o.receiverId) + " is not a known model; use one of " +
                     simrx::kKnownReceiverIds);
    if (!simrx::ValidLineSpeed(o.speed))
        return Usage("--speed " + std::to_string(o.speed) +
                     " is not a port speed; use 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200");
    // From here on the interval is whole milliseconds. 0.0205 s is 20.5 ms, rounds to 21, differs
    // by 0.5 and is refused, while the 1e-6 tolerance lets through values that are off only by
    // floating-point error.
    const auto intervalMs = static_cast<std::int64_t>(std::llround(o.interval * 1000.0));
    if (intervalMs < 20 || intervalMs > 3600000 ||
        std::fabs(o.interval * 1000.0 - static_cast<double>(intervalMs)) > 1e-6)
        return Usage("--interval must be whole milliseconds from 0.02 to 3600 seconds");
    if (o.epochs == 0 || o.epochs < -1) return Usage("--epochs must be a positive number");
    if (o.epochs > 0 && o.file.empty()) return Usage("--epochs only applies to --file");
    if (!o.ptyLink.empty() && !o.pty) return Usage("--pty-link only applies to --pty");
    if (o.noSatelliteData && o.file.empty()) return Usage("--no-satellite-data only applies to --file");
    simrx::Geodetic site;
    std::string why;
    // Needed even after the option's check: it produces site, and it also covers the default text.
    if (!ParsePosition(o.position, site, why)) return Usage(why);

    simrx::GpsTime start{o.startWeek, o.startTow};
    if (o.now) {
        const double unix =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // Replaces --start-week and --start-tow altogether. The fraction is dropped so that the
        // first epoch falls on a whole second.
        start = simrx::FromUnixUtc(std::floor(unix));
    }
    // A recording of the model must end within the weeks the time packet can
    // name; a live receiver stops sending epochs there.
    if (!o.file.empty() && o.rinex.empty()) {
        // The default of 60 is repeated where the recording options are filled in below; the two
        // must agree, or this check would cover a different length from the one recorded.
        const long epochs = o.epochs > 0 ? o.epochs : 60;
        // The first epoch is at the start itself, so 60 epochs at 1000 ms end 59 s later. Starting
        // in week 9999 at second 604740, 60 epochs end on 604799 and pass, and a 61st would be
        // refused.
        const double last = static_cast<double>(epochs - 1) * static_cast<double>(intervalMs) / 1000.0;
        if (kEndOfTime < simrx::Add(start, last))
            return Usage("--start-week " + std::to_string(o.startWeek) + " --start-tow " +
                         CLI::detail::to_string(o.startTow) + " with " + std::to_string(epochs) +
                         " epochs runs past GPS week 9999, the last week the receiver's time holds: start earlier "
                         "or record fewer epochs");
    }

    // Progress messages, which --quiet turns off. It refers to o, and the server is given copies
    // of it, so o must live until Run has returned.
    const auto log = [&o](const std::string& s) {
        if (!o.quiet) Log(s);
    };
    // Both modes read epochs through this one interface. It is declared before the server, which
    // is built on a reference to the source, and so is destroyed after it.
    std::unique_ptr<simrx::EpochSource> source;
    if (!o.rinex.empty()) {
        std::string error;
        // The second file is optional and an empty name stands for none. A null result means the
        // input could not be used, with the reason in error. The start time, seed and slip rate
        // are not passed on this path.
        source = simrx::RinexSource::Open(o.rinex[0], o.rinex.size() > 1 ? o.rinex[1] : "", site, &error);
        if (!source) {
            Log(error);
            return exit_code::kInput;
        }
        if (o.rinex.size() < 2) log("no navigation file: satellite data requests go unanswered, elevations are 0");
    } else {
        simrx::ModelConfig mc;
        mc.site = site;
        mc.start = start;
        mc.seed = o.seed;
        mc.slipsPerHour = o.slipRate;
        source = std::make_unique<simrx::ObservationModel>(mc);
    }

    simrx::StreamOptions stream;
    stream.receiverId = o.receiverId;
    stream.rt17Expanded = o.rt17Expanded;
    stream.positionEvery = o.positionEvery;
    stream.met = o.met;
    stream.metIntervalS = o.metInterval;
    stream.waas = o.waas;
    stream.seed = o.seed;
    simrx::FaultConfig faults;
    faults.byteErrorRate = o.byteErrorRate;
    faults.dropRate = o.dropRate;
    faults.garbageRate = o.garbageRate;
    faults.seed = o.seed;

    if (!o.file.empty()) {
        simrx::RecordingOptions ro;
        ro.receiverId = o.receiverId;
        ro.port = static_cast<std::uint8_t>(o.port);
        ro.intervalMs = intervalMs;
        ro.elevationMask = o.elevationMask;
        // With RINEX input and no --epochs, 0 stands for all of the file.
        ro.epochs = o.epochs > 0 ? o.epochs : (o.rinex.empty() ? 60 : 0);
        ro.satelliteData = !o.noSatelliteData;
        ro.stream = stream;
        ro.faults = faults;
        // Written as it is made: a long recording never sits in memory.
        std::ofstream out(o.file, std::ios::binary | std::ios::trunc);
        simrx::RecordingCount count;
        // If the file did not open, the && skips the recording entirely. Otherwise each piece's
        // callback returns the state of the stream, so a full disk is reported back to the writer
        // at once.
        const bool written = out && simrx::WriteRecording(
                                        ro, *source,
                                        [&out](const sim::Bytes& piece) {
                                            out.write(reinterpret_cast<const char*>(piece.data()),
                                                      static_cast<std::streamsize>(piece.size()));
                                            return static_cast<bool>(out);
                                        },
                                        &count);
        // Closing flushes what is still buffered and can itself fail, so it has to come before the
        // stream is tested; otherwise a recording that lost its tail could be reported as written.
        if (out.is_open()) out.close();
        if (!written || !out) {
            Log("cannot write " + o.file + ": check that its folder exists, is writable and has room");
            return exit_code::kOutput;
        }
        log("wrote " + std::to_string(count.epochs) + " epochs, " + std::to_string(count.bytes) + " bytes, to " +
            o.file);
        return exit_code::kSuccess;
    }

    simrx::ServeConfig sc;
    sc.receiver.receiverId = o.receiverId;
    sc.receiver.port = static_cast<std::uint8_t>(o.port);
    sc.receiver.speed = o.speed;
    sc.receiver.ignoreLineSpeed = o.ignoreLineSpeed;
    sc.receiver.elevationMask = o.elevationMask;
    sc.receiver.intervalMs = intervalMs;
    sc.receiver.outputAtStart = o.outputAtStart;
    sc.receiver.stream = stream;
    // --quiet wins over --verbose; in all other cases the receiver's log stays unset.
    if (o.verbose && !o.quiet) sc.receiver.log = log;
    sc.faults = faults;
    sc.disconnectAfterS = o.disconnectAfter;
    sc.ptyLink = o.ptyLink;
    sc.stopOnSignals = true;
    sc.log = log;
    sc.ptyOpened = [](const std::string& path) {
        std::cout << path << std::endl;  // the one line a script reads
    };

    simrx::Server server(sc, *source);
    std::string error;
    if (o.pty) {
        if (!server.OpenPty(&error)) {
            Log(error);
            return exit_code::kLink;
        }
        log("receiver ID " + std::to_string(o.receiverId) + " at " + std::to_string(o.speed) +
            " bit/s on " + server.PtyPath() + (o.ptyLink.empty() ? "" : " (" + o.ptyLink + ")"));
    } else {
        std::string host;
        std::uint16_t port = 0;
        // The address is examined only once TCP mode is reached, after any RINEX input was loaded,
        // and a bad one still ends with the usage code.
        if (!SplitHostPort(o.tcp, host, port, why)) return Usage(why);
        if (!server.ListenTcp(host, port, &error)) {
            Log(error);
            return exit_code::kLink;
        }
        // Printed after listening has begun, because with port 0 only the server knows the number
        // it was given. endl flushes it, so a script waiting on a pipe gets the address before Run
        // blocks.
        std::cout << host << ":" << server.TcpPort() << std::endl;
        log("receiver ID " + std::to_string(o.receiverId) + " listening on " + host + ":" +
            std::to_string(server.TcpPort()) + ", one host at a time");
    }
    server.Run();
    log("stopped");
    return exit_code::kSuccess;
}
