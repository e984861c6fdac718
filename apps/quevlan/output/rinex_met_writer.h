#pragma once
// RINEX 3.05 meteorological files (type M) from the weather blocks:
// pressure PR (mbar), dry temperature TD (degrees Celsius) and relative
// humidity HR (per cent), one line per reading (docs/rinex-output.md).

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "output/rinex_files.h"
#include "output/rinex_format.h"

class AWeatherData;

namespace output {

struct RinexMetOptions {
    std::string directory = ".";
    std::string file_name;  // without splitting; empty gives the long name
    Split split = Split::kNone;
    StationName station;
    std::string marker_name = "QVLN";
    std::string marker_number;
    std::string program = "quevlan";
    std::string run_by;
    std::string date;
    // SENSOR MOD/TYPE/ACC: model and type, and the accuracies of PR, TD, HR.
    std::string sensor_model;
    std::string sensor_type;
    std::array<double, 3> accuracy{0.0, 0.0, 0.0};
    // SENSOR POS XYZ/H of the barometer: XYZ and ellipsoidal height, metres.
    std::array<double, 3> sensor_xyz{0.0, 0.0, 0.0};
    double sensor_height = 0.0;
    // Told each file closed whole, after its last rename (an archive takes
    // it from there).
    std::function<void(const std::string& path)> closed;
};

class RinexMetWriter {
public:
    explicit RinexMetWriter(RinexMetOptions options);
    ~RinexMetWriter();
    RinexMetWriter(const RinexMetWriter&) = delete;
    RinexMetWriter& operator=(const RinexMetWriter&) = delete;

    // time: GPS seconds (week * kSecondsPerWeek + seconds of week). False for a
    // reading not later (to the second) than the last one written, or
    // when the file cannot be written.
    bool Write(double time, double pressure, double temperature, double humidity);
    bool Write(const AWeatherData& weather);
    void Close();
    // The start of the open file's period (GPS seconds), if one is open.
    std::optional<double> OpenPeriod() const {
        return periods_.open() ? std::optional<double>(periods_.start()) : std::nullopt;
    }

    const std::vector<std::string>& Files() const { return files_; }
    // As RinexObsWriter's: files that failed, and why, once each.
    const std::vector<std::string>& FailedFiles() const { return failed_files_; }
    const std::vector<std::string>& Failures() const { return failures_; }
    const std::string& last_error() const { return error_; }

private:
    bool Open(double t, double period_start);
    std::string Header() const;
    void Fail(const std::string& why);

    RinexMetOptions options_;
    OutputFile file_;
    FilePeriods periods_;
    bool broken_ = false;
    double last_ = -1.0;
    std::vector<std::string> files_;
    std::vector<std::string> failed_files_;
    std::vector<std::string> failures_;
    std::string error_;
};

}  // namespace output
