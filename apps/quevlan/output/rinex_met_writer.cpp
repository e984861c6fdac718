#include "output/rinex_met_writer.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "blocks/abstract_blocks.h"

namespace output {

namespace {

constexpr const char* kTypes[3] = {"PR", "TD", "HR"};

}  // namespace

RinexMetWriter::RinexMetWriter(RinexMetOptions options) : options_(std::move(options)) {}

RinexMetWriter::~RinexMetWriter() { Close(); }

bool RinexMetWriter::Open(double period_start) {
    std::string name = options_.file_name;
    if (options_.split != Split::kNone || name.empty())
        name = LongFileName(options_.station, period_start, options_.split, "", "MM");
    std::error_code ec;
    if (!options_.directory.empty()) std::filesystem::create_directories(options_.directory, ec);
    const std::string path = UnusedPath(options_.directory, name);
    file_.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file_) {
        error_ = "cannot create " + path;
        file_.clear();
        return false;
    }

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
    file_.write(h.data(), static_cast<std::streamsize>(h.size()));
    file_.flush();
    if (!file_) {
        error_ = "cannot write " + path;
        file_.close();
        file_.clear();
        return false;
    }
    open_ = true;
    period_start_ = period_start;
    files_.push_back(path);
    return true;
}

bool RinexMetWriter::Write(double time, double pressure, double temperature, double humidity) {
    if (!std::isfinite(time) || time <= 0.0) {
        error_ = "reading without a time";
        return false;
    }
    // Met epochs carry whole seconds.
    const double t = std::round(time);
    if (last_ >= 0.0 && t <= last_) {
        error_ = "reading not later than the last one written";
        return false;
    }
    const double start = PeriodStart(t, options_.split);
    if (!open_ || (options_.split != Split::kNone && start != period_start_)) {
        Close();
        if (!Open(start)) return false;
    }
    const Calendar c = CalendarOf(t, 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, " %4d %2d %2d %2d %2d %2d", c.year, c.month, c.day, c.hour, c.minute,
                  static_cast<int>(c.second));
    std::string line = buf;
    for (double v : {pressure, temperature, humidity}) AppendFixedOrBlank(line, v, 7, 1);
    const auto end = line.find_last_not_of(' ');
    line.erase(end + 1);
    line += '\n';
    file_.write(line.data(), static_cast<std::streamsize>(line.size()));
    file_.flush();
    if (!file_) {
        error_ = "cannot write " + files_.back();
        return false;
    }
    last_ = t;
    return true;
}

bool RinexMetWriter::Write(const AWeatherData& weather) {
    return Write(weather.RSec(), weather.GetPressure(), weather.GetTemperature(), weather.GetHumidity());
}

void RinexMetWriter::Close() {
    if (!open_) return;
    file_.close();
    file_.clear();
    open_ = false;
}

}  // namespace output
