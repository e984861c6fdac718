/*
 * Writes weather readings as RINEX met files, one line per reading, in time order. Write rounds
 * the time to a second, asks periods_ whether it needs another file, and if so closes the open one
 * and calls Open, which continues a matching file of an earlier run or starts a new one with a
 * header. A failure sets broken_, which refuses the rest of that period's readings until Close
 * clears it. Close also hands each file that was closed whole to the closed callback.
 */
#include "output/rinex_met_writer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "blocks/abstract_blocks.h"

namespace output {

namespace {

// This order is shared by the header's type list, options_.accuracy and the values in Write;
// change them together.
constexpr const char* kTypes[3] = {"PR", "TD", "HR"};

}  // namespace

// periods_ reads options_.split after the move, which works because options_ is declared before
// periods_.
RinexMetWriter::RinexMetWriter(RinexMetOptions options) : options_(std::move(options)), periods_(options_.split) {}

RinexMetWriter::~RinexMetWriter() { Close(); }

std::string RinexMetWriter::Header() const {
    std::string h;
    auto add = [&h](const std::string& content, const char* label) {
        h += HeaderLine(content, label);
        h += '\n';
    };
    add(Left("     3.05", 20) + "METEOROLOGICAL DATA", "RINEX VERSION / TYPE");
    add(Left(options_.program, 20) + Left(options_.run_by, 20) +
            Left(options_.date.empty() ? CurrentUtcStamp() : options_.date, 20),
        "PGM / RUN BY / DATE");
    add(options_.marker_name, "MARKER NAME");
    if (!options_.marker_number.empty()) add(options_.marker_number, "MARKER NUMBER");
    std::string types = "     3";
    for (const char* t : kTypes) types += std::string("    ") + t;
    add(types, "# / TYPES OF OBSERV");
    for (int i = 0; i < 3; ++i) {
        // The columns add up to 60: 20 + 20 + 6, the accuracy in 7, 4 blanks, the two-letter type
        // and a blank.
        std::string line = Left(options_.sensor_model, 20) + Left(options_.sensor_type, 20) + std::string(6, ' ');
        AppendFixedOrBlank(line, options_.accuracy[static_cast<std::size_t>(i)], 7, 1);
        line += std::string(4, ' ') + kTypes[i] + ' ';
        add(line, "SENSOR MOD/TYPE/ACC");
    }
    std::string pos;
    for (double v : options_.sensor_xyz) AppendFixedOrBlank(pos, v, 14, 4);
    AppendFixedOrBlank(pos, options_.sensor_height, 14, 4);
    add(pos + " PR ", "SENSOR POS XYZ/H");
    add("", "END OF HEADER");
    return h;
}

namespace {

// The readings after a met header: the end of the last whole line and its
// time; false when a line is not a reading.
bool LastWholeReading(const std::string& text, std::size_t from, std::size_t& whole_end, double& last) {
    whole_end = from;
    last = -1.0;
    for (std::size_t at = from; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        // A line without its newline was cut off in writing. It stays outside whole_end, so the
        // caller can truncate it away.
        if (nl == std::string::npos) return true;
        int f[6] = {0};
        char tail = 0;
        const std::string line = text.substr(at, nl - at);
        if (std::sscanf(line.c_str(), " %4d %2d %2d %2d %2d %2d%c", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &tail) <
            6)
            return false;
        last = GpsSecondsOf(f[0], f[1], f[2], f[3], f[4], f[5]);
        whole_end = at = nl + 1;
    }
    return true;
}

}  // namespace

bool RinexMetWriter::Open(double t, double period_start) {
    const bool long_name = options_.split != Split::kNone || options_.file_name.empty();
    std::vector<std::string> names;
    if (long_name) {
        names.push_back(LongFileName(options_.station, period_start, options_.split, "", "MM"));
        // A second choice when the period's name is taken: a daily file begun at 10:17 may be
        // named by 1017 instead of 0000. Without splitting both names are the same and one is
        // kept.
        const std::string by_start =
            LongFileName(options_.station, std::floor(t / 60.0) * 60.0, options_.split, "", "MM");
        if (by_start != names.front()) names.push_back(by_start);
    } else {
        names.push_back(options_.file_name);
    }
    std::error_code ec;
    if (!options_.directory.empty()) std::filesystem::create_directories(options_.directory, ec);
    const std::string header = Header();
    // Continued when every header record but the date agrees and its
    // readings end before this one.
    const Continuable can_continue = [&](OutputFile& existing) {
        // A met file is small: a day of readings every ten seconds is 400 kB.
        std::string content;
        if (!existing.ReadAll(content)) return false;
        std::vector<HeaderRecord> theirs, ours;
        std::size_t data_at = 0, end = 0;
        if (!ParseHeader(content, theirs, data_at) || !ParseHeader(header, ours, end)) return false;
        std::vector<std::string> labels;
        for (const HeaderRecord& r : ours)
            if (r.label != "PGM / RUN BY / DATE") labels.push_back(r.label);
        // Records in their file under a label this header does not use are not compared.
        if (RecordsWith(theirs, labels) != RecordsWith(ours, labels)) return false;
        std::size_t whole_end = 0;
        double last = -1.0;
        // A file holding only a header leaves last at -1 and passes. One that ends at this very
        // second does not, as times must increase.
        if (!LastWholeReading(content, data_at, whole_end, last) || !(last < t)) return false;
        // The cut comes after every check, so a file turned down here is left unchanged.
        return whole_end == content.size() || existing.Truncate(whole_end);
    };
    // Marked open before the attempt, so that after a failure later readings of this period are
    // refused at once instead of trying again each time.
    periods_.Opened(period_start);
    bool continued = false;
    std::string why;
    if (!OpenPeriodFile(options_.directory, names, nullptr, can_continue, file_, continued, why)) {
        Fail(why);
        return false;
    }
    if (!continued && !WriteNewHeader(file_, header, failed_files_, why)) {
        Fail(why);
        return false;
    }
    files_.push_back(file_.Path());
    return true;
}

void RinexMetWriter::Fail(const std::string& why) {
    error_ = why;
    failures_.push_back(why);
    broken_ = true;
}

bool RinexMetWriter::Write(double time, double pressure, double temperature, double humidity) {
    if (!std::isfinite(time) || time <= 0.0) {
        error_ = "reading without a time";
        return false;
    }
    // Met epochs carry whole seconds.
    const double t = std::round(time);
    // 99.6 and 100.4 both round to 100, so the second of them is refused. This sets only error_;
    // the file stays in use.
    if (last_ >= 0.0 && t <= last_) {
        error_ = "reading not later than the last one written";
        return false;
    }
    if (const std::optional<double> start = periods_.NewFileFor(t)) {
        Close();
        if (!Open(t, *start)) return false;
    } else if (broken_) {
        return false;
    }
    const Calendar c = CalendarOf(t, 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, " %4d %2d %2d %2d %2d %2d", c.year, c.month, c.day, c.hour, c.minute,
                  static_cast<int>(c.second));
    std::string line = buf;
    for (double v : {pressure, temperature, humidity}) AppendFixedOrBlank(line, v, 7, 1);
    // A missing humidity leaves blanks at the end, which are trimmed. The date in front ensures
    // that something is found.
    const auto end = line.find_last_not_of(' ');
    line.erase(end + 1);
    line += '\n';
    if (!file_.Write(line)) {
        file_.Close();
        failed_files_.push_back(file_.Path());
        Fail(file_.error() + "; the file ends after its last whole reading");
        return false;
    }
    last_ = t;
    return true;
}

bool RinexMetWriter::Write(const AWeatherData& weather) {
    return Write(weather.RSec(), weather.GetPressure(), weather.GetTemperature(), weather.GetHumidity());
}

void RinexMetWriter::Close() {
    if (!periods_.open()) return;
    periods_.Closed();
    // A broken file was reported when it failed, so it is not passed to the callback.
    if (std::exchange(broken_, false)) return;
    if (!file_.Sync() || !file_.Close()) {
        // When Sync fails, the condition above skips its Close, so the file is closed here.
        file_.Close();
        failed_files_.push_back(file_.Path());
        Fail(file_.error());
        // Fail has just set this again; left set, it would refuse readings although no file is
        // open.
        broken_ = false;
        return;
    }
    if (options_.closed) options_.closed(file_.Path());
}

}  // namespace output
