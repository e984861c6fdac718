// RINEX 3.05 met files from weather readings.
#include "output/rinex_met_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "apps/output/output_rig.h"
#include "hostlib/host_blocks.h"
#include "output/rinex_format.h"
#include "support/rinex_validator.h"

using namespace output;
using testsupport::JoinProblems;
using testsupport::ReadLines;

namespace {

// Returns the lines after the header. The flag is set after the push, so the END OF HEADER line
// itself is left out; a file without that line gives an empty list.
std::vector<std::string> DataLines(const std::string& path) {
    std::vector<std::string> out;
    bool body = false;
    for (const std::string& l : ReadLines(path)) {
        if (body) out.push_back(l);
        if (l.find("END OF HEADER") != std::string::npos) body = true;
    }
    return out;
}

}  // namespace

// Times must advance by whole seconds as the file shows them: 0.4 s after a reading is the same
// second and is refused, as is a step backwards. A refused reading leaves no line and does not
// block the next good one.
TEST(RinexMetWriter, WritesOneLinePerReadingInOrder) {
    outputrig::ScratchDir dir;
    RinexMetOptions o;
    o.directory = dir.str();
    o.file_name = "met.rnx";
    o.date = "20200625 000000 UTC";
    o.sensor_model = "PTB330";
    o.sensor_type = "VAISALA";
    o.accuracy = {0.1, 0.2, 2.0};
    o.sensor_xyz = {3582105.291, 532589.7313, 5232754.8054};
    o.sensor_height = 51.2;
    RinexMetWriter w(o);
    const double t0 = GpsSecondsOf(2020, 6, 25, 0, 0, 0.0);
    // A missing element is passed as NaN. Its seven columns stay blank in the line, so humidity
    // keeps its place.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double time, pressure, temperature, humidity;
        bool written;
    };
    const std::vector<Case> cases = {
        {t0, 1013.25, 20.04, 55.0, true},
        {t0 + 0.4, 1013.2, 20.0, 55.0, false},  // the same second
        {t0 - 60.0, 1013.2, 20.0, 55.0, false},
        {t0 + 60.0, 1012.96, -3.04, 100.0, true},
        {t0 + 120.0, 1012.9, nan, 99.0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(w.Write(c.time, c.pressure, c.temperature, c.humidity), c.written) << c.time;
    // The block takes temperature, humidity, then pressure, whereas Write takes pressure first.
    // The line expected for 00:03 shows the values back in file order.
    const WeatherData block(t0 + 180.0, 21.5, 40.0, 1000.0);
    EXPECT_TRUE(w.Write(block));
    w.Close();

    const auto problems = testsupport::ValidateRinexMet(w.Files().at(0));
    EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
    EXPECT_EQ(DataLines(w.Files()[0]), (std::vector<std::string>{
                                           " 2020  6 25  0  0  0 1013.3   20.0   55.0",
                                           " 2020  6 25  0  1  0 1013.0   -3.0  100.0",
                                           " 2020  6 25  0  2  0 1012.9          99.0",
                                           " 2020  6 25  0  3  0 1000.0   21.5   40.0",
                                       }));
    const auto lines = ReadLines(w.Files()[0]);
    // The count and the three types fix the order of the columns in the data lines.
    EXPECT_EQ(lines[3], "     3    PR    TD    HR                                    # / TYPES OF OBSERV ");
    // A20,A20,6X,F7.1,4X,A2,1X
    EXPECT_EQ(lines[4].substr(0, 60), "PTB330              VAISALA                   " "    0.1" "    PR ");
}

// With a split and no file name, the names come from the station and the period.
TEST(RinexMetWriter, SplitsIntoDailyFiles) {
    outputrig::ScratchDir dir;
    RinexMetOptions o;
    o.directory = dir.str();
    o.split = Split::kDaily;
    o.station.site = "ESBC";
    o.station.country = "DNK";
    RinexMetWriter w(o);
    // Readings every 30 s from 23:59:00 put two before midnight and two from midnight on, hence
    // two lines per file.
    const double t0 = GpsSecondsOf(2020, 6, 25, 23, 59, 0.0);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(w.Write(t0 + 30.0 * k, 1013.0, 20.0, 50.0));
    w.Close();
    // Both names say 0000, the start of the day, although the first reading came at 23:59.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"ESBC00DNK_R_20201770000_01D_MM.rnx",
                                                     "ESBC00DNK_R_20201780000_01D_MM.rnx"}));
    for (const std::string& f : w.Files()) {
        EXPECT_TRUE(testsupport::ValidateRinexMet(f).empty()) << f;
        EXPECT_EQ(DataLines(f).size(), 2u) << f;
    }
}
