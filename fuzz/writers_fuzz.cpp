// The RINEX and JSON lines writers fed station texts of any bytes and
// records of any values: every RINEX line is printable ASCII, every header
// line 80 columns, every JSON line one line that parses.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "hostlib/host_blocks.h"
#include "hostlib/raw_obs_block.h"
#include "kernel/error_handler.h"
#include "output/jsonl_writer.h"
#include "output/rinex_met_writer.h"
#include "output/rinex_nav_writer.h"
#include "output/rinex_obs_writer.h"
#include "time/gps_time.h"

namespace {

namespace fs = std::filesystem;

// The process id keeps fuzzers running side by side from clearing each other's files. The path is
// built once and stays the same for the life of the process.
const fs::path& Folder() {
    static const fs::path dir = fs::temp_directory_path() / ("quevlan_writers_fuzz_" + std::to_string(::getpid()));
    return dir;
}

// Traps rather than asserts, so the rules hold in a build with NDEBUG as well.
void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Every line printable ASCII ending in a newline; header lines 80 columns.
void CheckRinex(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    // This must come before the loop: with a newline at the very end, the find below succeeds for
    // each line and nl is never npos.
    Check(text.empty() || text.back() == '\n');
    bool header = true;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl - at);
        // A byte above 0x7F fails whether char is signed or not: it is either negative or too
        // large.
        for (char c : line) Check(c >= 0x20 && c < 0x7f);
        if (header) {
            // The length is tested first because compare throws when the line is shorter than 60
            // characters. The label starts at index 60, and the line that carries it is itself
            // still held to 80 columns.
            Check(line.size() == 80);
            if (line.compare(60, 13, "END OF HEADER") == 0) header = false;
        }
        at = nl + 1;
    }
}

// A double of any bits now and then, an ordinary value mostly.
double Value(FuzzedDataProvider& in, double scale) {
    // Three of the eight draws give special values, the other five a value within the scale.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity() * (in.ConsumeBool() ? 1 : -1);
        // This draw yields finite numbers of any size but no NaN or infinity, which is why those
        // two have cases of their own.
        case 2: return in.ConsumeFloatingPoint<double>();
        default: return in.ConsumeFloatingPointInRange<double>(-scale, scale);
    }
}

// Up to 120 bytes, more than a whole 80-column header line, so texts that cannot fit are tried as
// well.
std::string Text(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(120); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::error_code ec;
    // Files of the previous input would otherwise be checked again as if this one had written
    // them. The error code overloads keep a missing folder from throwing.
    fs::remove_all(Folder(), ec);
    fs::create_directories(Folder(), ec);
    const output::Split split = static_cast<output::Split>(in.ConsumeIntegralInRange<int>(0, 2));

    output::RinexObsOptions o;
    o.directory = Folder().string();
    o.split = split;
    o.station.site = Text(in);
    o.station.country = Text(in);
    o.marker_name = Text(in);
    o.marker_number = Text(in);
    o.marker_type = Text(in);
    o.observer = Text(in);
    o.agency = Text(in);
    o.antenna_number = Text(in);
    o.antenna_type = Text(in);
    o.run_by = Text(in);
    o.antenna_delta = {Value(in, 10), Value(in, 10), Value(in, 10)};
    // Left unset for about half the inputs, so headers with and without a position are tried.
    if (in.ConsumeBool()) o.approx_position = std::array<double, 3>{Value(in, 7e6), Value(in, 7e6), Value(in, 7e6)};
    o.interval = in.ConsumeBool() ? Value(in, 100) : 0.0;
    output::RinexNavOptions no;
    // The three RINEX writers share one folder and one split, so their files lie side by side for
    // the scan at the end.
    no.directory = o.directory;
    no.split = split;
    no.station = o.station;
    no.run_by = o.run_by;
    output::RinexMetOptions mo;
    mo.directory = o.directory;
    mo.split = split;
    mo.marker_name = o.marker_name;
    mo.marker_number = o.marker_number;
    mo.sensor_model = Text(in);
    mo.sensor_type = Text(in);

    std::ostringstream json;
    // Counts the writes that reported success; it must equal the number of lines found in the
    // stream at the end.
    long json_lines = 0;
    {
        // The writers live only in this block. Their destructors have run before the folder is
        // scanned and the JSON text is read, so nothing is checked while a writer is still at
        // work.
        output::RinexObsWriter obs(o);
        obs.SetReceiver(Text(in), Text(in), Text(in));
        output::RinexNavWriter nav(no);
        output::RinexMetWriter met(mo);
        output::JsonlWriter jsonl(json);
        // Week -1 is included, so times before the GPS epoch reach the writers.
        const int week = in.ConsumeIntegralInRange<int>(-1, 5000);
        double sow = in.ConsumeFloatingPointInRange<double>(0, Gps_Time::kSecondsPerWeek);
        // Each pass takes at least the byte that picks the record, so the loop ends with the
        // input.
        while (in.remaining_bytes() > 0) {
            switch (in.ConsumeIntegralInRange<int>(0, 5)) {
                case 0: {
                    RawObsBlock b;
                    b.SetWeek(week);
                    // The time of week carries over from epoch to epoch. It may step back by up to
                    // 1 s or forward by more than an hour, and it is not wrapped, so it can run
                    // past the end of the week.
                    sow += in.ConsumeFloatingPointInRange<double>(-1, 4000);
                    b.SetSeconds(sow);
                    b.SetClockOffset(Value(in, 1e-3));
                    const ObsType types[] = {OBS_L1_CA, OBS_L2_P, OBS_L2C_L, OBS_L5};
                    const int n_types = in.ConsumeIntegralInRange<int>(1, 4);
                    // Only the first n_types entries are used: 2 gives OBS_L1_CA and OBS_L2_P. The
                    // signal loop below stays within the same entries.
                    b.SetObsTypes(n_types, types);
                    const int sats = in.ConsumeIntegralInRange<int>(0, 40);
                    for (int k = 0; k < sats; ++k) {
                        // Numbers may be negative, far too high or the same in two slots; the
                        // writers have to cope with each.
                        b.SetSatNumber(k, in.ConsumeIntegralInRange<int>(-2, 300));
                        b.SetChannel(k, in.ConsumeIntegral<unsigned char>());
                        for (int t = 0; t < n_types; ++t) {
                            b.SetSignalStatus(k, types[t], in.ConsumeIntegral<unsigned char>());
                            b.SetSNR(k, types[t], static_cast<float>(Value(in, 60)));
                            b.SetPseudorange(k, types[t], Value(in, 3e7));
                            b.SetPhase(k, types[t], Value(in, 2e8));
                            b.SetDoppler(k, types[t], Value(in, 5e3));
                        }
                    }
                    // Slots 0 to sats - 1 have been filled by now; a count of 0 makes an epoch
                    // without satellites.
                    b.SetSatCount(sats);
                    obs.Write(b);
                    json_lines += jsonl.Write(b) ? 1 : 0;
                    break;
                }
                case 1: {
                    // Only some fields are drawn; the others keep what the type gives them at
                    // construction. Week may be -1 here too.
                    KeplerData e;
                    e.prn = in.ConsumeIntegralInRange<int>(0, 40);
                    e.week = week;
                    e.toe = Value(in, Gps_Time::kSecondsPerWeek);
                    e.toc = Value(in, Gps_Time::kSecondsPerWeek);
                    e.TOW = Value(in, Gps_Time::kSecondsPerWeek);
                    e.A = Value(in, 3e7);
                    e.e = Value(in, 1);
                    e.af0 = Value(in, 1e-3);
                    // IODE and ura take any int, negative ones included, not just what a broadcast
                    // message could hold.
                    e.IODE = in.ConsumeIntegral<int>();
                    e.ura = in.ConsumeIntegral<int>();
                    nav.Add(e);
                    break;
                }
                case 2: {
                    GlonassEph g;
                    g.prn = in.ConsumeIntegral<unsigned char>();
                    // Both times cover the full int range, so arithmetic on them is tried at the
                    // extremes.
                    g.ref_time = in.ConsumeIntegral<int>();
                    g.receipt_time = in.ConsumeIntegral<int>();
                    g.added_seconds = in.ConsumeIntegral<unsigned short>();
                    g.x = Value(in, 3e7);
                    g.raw101 = Value(in, 1e-3);
                    g.raw25 = in.ConsumeIntegral<signed char>();
                    nav.Add(g);
                    break;
                }
                case 3: {
                    IONOT iono;
                    for (double& a : iono.alpha) a = Value(in, 1e-6);
                    for (double& b : iono.beta) b = Value(in, 1e6);
                    nav.NoteIono(iono);
                    UTCT utc;
                    utc.A0 = Value(in, 1e-6);
                    utc.tot = Value(in, 1e6);
                    utc.WNt = in.ConsumeIntegral<int>();
                    utc.dtLS = in.ConsumeIntegral<int>();
                    nav.NoteUtc(utc);
                    // The UTC record goes to the observation writer as well as the navigation
                    // writer; the ionosphere record goes to the latter alone.
                    obs.NoteUtc(utc);
                    break;
                }
                case 4: {
                    // One running count of seconds from week and time of week: week 2000 and 100 s
                    // make 1209600100, before the shift of -10 to 100 s.
                    const double t =
                        week * Gps_Time::kSecondsPerWeek + sow + in.ConsumeFloatingPointInRange<double>(-10, 100);
                    met.Write(t, Value(in, 1100), Value(in, 50), Value(in, 100));
                    // Same time as the RINEX record but freshly drawn values, and in another
                    // order: the value scaled to 1100 comes last here and first above.
                    WeatherData w(t, Value(in, 50), Value(in, 100), Value(in, 1100));
                    json_lines += jsonl.Write(w) ? 1 : 0;
                    break;
                }
                case 5: {
                    Report r;
                    r.level = in.ConsumeIntegral<int>();
                    r.code = in.ConsumeIntegral<int>();
                    // Text and file may hold quotes, control characters, newlines and invalid
                    // UTF-8, which the JSON writer must turn into one valid line.
                    r.text = Text(in);
                    r.file = Text(in);
                    json_lines += jsonl.Write(r) ? 1 : 0;
                    break;
                }
            }
        }
    }
    // If the folder cannot be opened, the error code form gives an end iterator and the loop does
    // nothing.
    for (const auto& e : fs::directory_iterator(Folder(), ec))
        if (e.path().extension() == ".rnx") CheckRinex(e.path());

    // One line per write, each an object that parses.
    std::istringstream lines(json.str());
    long n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        // With exceptions off, bad JSON comes back as a discarded value, which the next line turns
        // into a trap.
        const auto j = nlohmann::json::parse(line, nullptr, false);
        Check(!j.is_discarded() && j.is_object());
    }
    // A raw newline inside a text would split one record into two lines, and a lost record would
    // leave too few; both break this equality.
    Check(n == json_lines);
    return 0;
}
