// RINEX headers as the programs write them: the station metadata options,
// the receiver's identification, the approximate position, the declared
// observation types, and the navigation file of a live start-up. Runs the
// built quevlan and quevlan-sim and reads what they leave behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/rinex_obs_reader.h"
#include "support/rinex_validator.h"

namespace {

namespace fs = std::filesystem;
using testsupport::JoinProblems;
using testsupport::Quote;
using testsupport::ReadAll;
using testsupport::ReadLines;
using testsupport::RunProgram;

fs::path Scratch(const std::string& name) {
    // The process id keeps test runs at the same time apart; remove_all clears what an earlier
    // process with the same id may have left, so that Written cannot pick up an old file.
    const fs::path dir = fs::path(::testing::TempDir()) / ("station_header_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Gives the first match in directory order, which is unspecified, so the suffix should fit one
// file only. No match gives an empty path, which callers must check; a directory that does not
// exist throws.
fs::path Written(const fs::path& dir, const std::string& suffix) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().string().ends_with(suffix)) return e.path();
    return {};
}

// Header lines by label (columns 61-80), in order.
std::vector<std::string> Labelled(const std::vector<std::string>& lines, const std::string& label) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        // Index 60 is column 61. The size check comes first because compare throws when the
        // position lies past the end of the line. Only the label's own length is compared, so
        // blanks after it do not matter.
        if (l.size() > 60 && l.compare(60, label.size(), label) == 0) out.push_back(l);
        // Stops at the end of the header, so data records cannot match. Callers take at(0), which
        // throws and fails the test when a label is absent.
        if (l.find("END OF HEADER") != std::string::npos) break;
    }
    return out;
}

std::string Field(const std::string& line, std::size_t from, std::size_t width) {
    // Cuts a fixed-width field and drops only the blanks on its right, so a value that is wrongly
    // indented still shows up as a difference. A field of blanks gives an empty string.
    std::string f = line.substr(from, width);
    const auto end = f.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : f.substr(0, end + 1);
}

// WGS 84 geodetic to Earth-fixed, for the simulator's antenna position.
std::array<double, 3> Ecef(double lat_deg, double lon_deg, double h) {
    // Semi-major axis in metres, flattening, and the squared eccentricity derived from it.
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
    const double lat = lat_deg * M_PI / 180.0, lon = lon_deg * M_PI / 180.0;
    // Radius of curvature in the prime vertical, about 6392.5 km at latitude 55. The height is
    // added to it for x and y, while z first scales it by 1 - e2 for the flattened ellipsoid.
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
            (n * (1.0 - e2) + h) * std::sin(lat)};
}

#if defined(QUEVLAN_PROGRAM) && defined(QUEVLAN_SIM_PROGRAM)

// A recording without position records (the receiver's identification
// comes before its first epoch, as from a receiver).
fs::path Record(const fs::path& dir, const std::string& extra = "") {
    const fs::path rec = dir / "rec.qvl";
    const std::string sim = Quote(QUEVLAN_SIM_PROGRAM) + " --file " + Quote(rec.string()) +
                            " --epochs 30 --quiet --position-every 0 --position 55.0,12.0,50.0 " + extra;
    // EXPECT and not ASSERT, since the fatal form returns without a value and does not compile in
    // a function that returns a path. After a failure the caller goes on and its own ASSERT on the
    // replay ends the test.
    EXPECT_EQ(RunProgram(sim, dir / "sim.log"), 0) << sim << "\n" << ReadAll(dir / "sim.log");
    return rec;
}

#endif

}  // namespace

TEST(StationHeader, ReplayCopiesIdentificationAndComputesThePosition) {
#if !defined(QUEVLAN_PROGRAM) || !defined(QUEVLAN_SIM_PROGRAM)
    GTEST_SKIP() << "the quevlan and quevlan-sim programs are not built in this tree";
#else
    const fs::path dir = Scratch("replay");
    // Recorded at latitude 55, longitude 12 and height 50 m; the position check further down
    // relies on the same three numbers.
    const fs::path rec = Record(dir);
    const std::string replay = Quote(QUEVLAN_PROGRAM) + " replay " + Quote(rec.string()) + " --rinex " +
                               Quote((dir / "out").string()) +
                               " --marker ROOF --marker-number 10101M001 --observer 'A. Surveyor'"
                               " --agency 'Survey Agency' --antenna 'TRM59800.00     NONE' --antenna-height 1.25";
    ASSERT_EQ(RunProgram(replay, dir / "replay.log"), 0) << replay << "\n" << ReadAll(dir / "replay.log");
    const fs::path obs = Written(dir / "out", "_MO.rnx");
    ASSERT_FALSE(obs.empty()) << ReadAll(dir / "replay.log");
    const auto problems = testsupport::ValidateRinexObs(obs.string());
    EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
    const std::vector<std::string> lines = ReadLines(obs.string());

    EXPECT_EQ(Field(Labelled(lines, "MARKER NUMBER").at(0), 0, 20), "10101M001");
    EXPECT_EQ(Field(Labelled(lines, "OBSERVER / AGENCY").at(0), 0, 20), "A. Surveyor");
    EXPECT_EQ(Field(Labelled(lines, "OBSERVER / AGENCY").at(0), 20, 40), "Survey Agency");
    // The receiver's own identification, complete in its 20 columns.
    const std::string rec_line = Labelled(lines, "REC # / TYPE / VERS").at(0);
    EXPECT_EQ(Field(rec_line, 0, 20), "5050123456");
    EXPECT_EQ(Field(rec_line, 20, 20), "Quevlan QVLN44");
    // The decoder's form of this text, \"Nav  5.42 / Boot  3.10\", has 22 characters and would be
    // cut in a field of 20. The compact form has 18.
    EXPECT_EQ(Field(rec_line, 40, 20), "NAV 5.42 BOOT 3.10");
    const std::string ant = Labelled(lines, "ANT # / TYPE").at(0);
    EXPECT_EQ(Field(ant, 0, 20), "A1234567") << "the antenna serial number the receiver reported";
    EXPECT_EQ(Field(ant, 20, 20), "TRM59800.00     NONE");
    // Three numbers of 14 columns each, 42 in all, compared as text so that the alignment and the
    // four decimals are checked too.
    EXPECT_EQ(Labelled(lines, "ANTENNA: DELTA H/E/N").at(0).substr(0, 42), "        1.2500        0.0000        0.0000")
        << "--antenna-height is the delta H";

    // No position record in the stream: a code solution, said so.
    const std::string pos = Labelled(lines, "APPROX POSITION XYZ").at(0);
    const std::array<double, 3> truth = Ecef(55.0, 12.0, 50.0);
    // Sums the squared differences of x, y and z, read from columns starting at 0, 14 and 28. The
    // 30 m bound therefore applies to the distance in space, not to each axis.
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double v = std::stod(pos.substr(static_cast<std::size_t>(14 * i), 14));
        d2 += (v - truth[static_cast<std::size_t>(i)]) * (v - truth[static_cast<std::size_t>(i)]);
    }
    EXPECT_LT(std::sqrt(d2), 30.0) << pos;
    bool said = false;
    for (const std::string& c : Labelled(lines, "COMMENT")) said |= c.find("code solution") != std::string::npos;
    EXPECT_TRUE(said);

    // Every declared type carries values, each phase type a phase shift.
    testsupport::RinexObsFile file;
    std::string error;
    ASSERT_TRUE(file.Read(obs.string(), &error)) << error;
    std::set<std::string> phase_shifts;
    for (const std::string& l : Labelled(lines, "SYS / PHASE SHIFT")) {
        EXPECT_EQ(l.substr(6, 8), " 0.00000") << l;
        // Joins system and type without the blank between them, so a line starting \"G L1C\" is
        // stored as \"GL1C\", the same key that the loop over the types builds.
        phase_shifts.insert(l.substr(0, 1) + l.substr(2, 3));
    }
    for (char system : {'G', 'R'}) {
        const std::vector<std::string>& types = file.Types(system);
        // Without this stop an empty type list would skip the loop below and pass without checking
        // anything.
        ASSERT_FALSE(types.empty()) << system;
        for (const std::string& t : types) {
            // Counts over all epochs and satellites of the system. One value anywhere is enough,
            // since a single satellite need not carry each type.
            long filled = 0;
            for (const auto& e : file.epochs)
                for (const auto& s : e.satellites)
                    if (s.system == system && file.Value(s, t).present) ++filled;
            EXPECT_GT(filled, 0) << system << " " << t << " declared but never filled";
            if (t[0] == 'L') {
                EXPECT_EQ(phase_shifts.count(std::string(1, system) + t), 1u) << system << t;
            }
        }
    }
    // Looks at whole header lines, not only comments, and stops before the epochs.
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("kept for"), std::string::npos) << l;
        if (l.find("END OF HEADER") != std::string::npos) break;
    }
#endif
}

TEST(StationHeader, OptionsOverrideWhatTheReceiverReports) {
#if !defined(QUEVLAN_PROGRAM) || !defined(QUEVLAN_SIM_PROGRAM)
    GTEST_SKIP() << "the quevlan and quevlan-sim programs are not built in this tree";
#else
    const fs::path dir = Scratch("overrides");
    const fs::path rec = Record(dir);
    const std::string replay =
        Quote(QUEVLAN_PROGRAM) + " replay " + Quote(rec.string()) + " --rinex " + Quote((dir / "out").string()) +
        " --receiver-serial 4711 --receiver-model 'QUEVLAN Q44' --receiver-firmware 6.01 --antenna-number 99887"
        " --marker-type NON_GEODETIC --antenna-height 1.25 --antenna-delta 1.5,0.02,-0.03"
        " --approx-position 3500000.5,780000.25,5200000.125";
    ASSERT_EQ(RunProgram(replay, dir / "replay.log"), 0) << replay << "\n" << ReadAll(dir / "replay.log");
    const fs::path obs = Written(dir / "out", "_MO.rnx");
    ASSERT_FALSE(obs.empty());
    EXPECT_TRUE(testsupport::ValidateRinexObs(obs.string()).empty());
    const std::vector<std::string> lines = ReadLines(obs.string());
    // All three fields of 20 columns at once, padding included, so a value that spills into its
    // neighbour fails.
    EXPECT_EQ(Labelled(lines, "REC # / TYPE / VERS").at(0).substr(0, 60),
              "4711                QUEVLAN Q44         6.01                ");
    EXPECT_EQ(Field(Labelled(lines, "ANT # / TYPE").at(0), 0, 20), "99887");
    EXPECT_EQ(Field(Labelled(lines, "MARKER TYPE").at(0), 0, 20), "NON_GEODETIC");
    EXPECT_EQ(Labelled(lines, "ANTENNA: DELTA H/E/N").at(0).substr(0, 42), "        1.5000        0.0200       -0.0300")
        << "--antenna-delta wins over --antenna-height";
    // These coordinates lie more than 80 km from the simulated antenna, so a position computed
    // from the recording could not give this line.
    EXPECT_EQ(Labelled(lines, "APPROX POSITION XYZ").at(0).substr(0, 42), "  3500000.5000   780000.2500  5200000.1250");
    bool said = false;
    for (const std::string& c : Labelled(lines, "COMMENT"))
        said |= c.find("given by the operator") != std::string::npos;
    EXPECT_TRUE(said);
#endif
}

// Header texts are refused at the command line, before anything runs, with
// a message naming the option.
TEST(StationHeader, TextsThatAreNotPrintableAsciiAreRefused) {
#if !defined(QUEVLAN_PROGRAM)
    GTEST_SKIP() << "the quevlan program is not built in this tree";
#else
    const fs::path dir = Scratch("refused");
    const std::vector<std::string> options = {
        "--marker",      "--observer",        "--agency",         "--antenna",           "--marker-number",
        "--marker-type", "--receiver-serial", "--receiver-model", "--receiver-firmware", "--antenna-number"};
    // A line break that would start a header line of its own, a two-byte UTF-8 letter, a tab, and
    // 7Fh, the first code above the printable range. The second literal is split because a hex
    // escape takes in all hex digits after it, and the \"be\" that follows would become part of
    // \\xB8.
    const std::vector<std::string> values = {"a\nEND OF HEADER",
                                             "K\xC3\xB8"
                                             "benhavn",
                                             "tab\there", "\x7F"};
    for (const std::string& option : options)
        for (const std::string& value : values) {
            // Each of the ten options meets each of the four values, 40 runs. The test does not
            // create none.qvl, so a non-zero exit could also come from the recording; the checks
            // on the message show that the option was the cause.
            const std::string command = Quote(QUEVLAN_PROGRAM) + " replay none.qvl " + option + " " + Quote(value);
            const int rc = RunProgram(command, dir / "log");
            const std::string log = ReadAll(dir / "log");
            EXPECT_NE(rc, 0) << command;
            // The colon keeps options with a common beginning apart: \"--marker:\" does not occur
            // in \"--marker-number:\".
            EXPECT_NE(log.find(option + ":"), std::string::npos) << command << "\n" << log;
            EXPECT_NE(log.find("ASCII"), std::string::npos) << log;
        }
    // Arguments that are printable but break another rule: 21 characters where 20 fit, a NaN, two
    // numbers in place of three, and 1e300. The last is finite as a double, yet must be refused
    // with the same word.
    struct Bad {
        const char* args;
        const char* says;
    };
    const std::vector<Bad> bad = {
        {"--observer 123456789012345678901", "at most 20"},
        {"--antenna-delta nan,0,0", "finite"},
        {"--antenna-delta 1,2", "three numbers"},
        {"--approx-position 1e300,0,0", "finite"},
    };
    for (const Bad& b : bad) {
        const std::string command = Quote(QUEVLAN_PROGRAM) + " replay none.qvl " + b.args;
        EXPECT_NE(RunProgram(command, dir / "log"), 0) << command;
        EXPECT_NE(ReadAll(dir / "log").find(b.says), std::string::npos) << command << "\n" << ReadAll(dir / "log");
    }
#endif
}

// The live start-up against the simulator: the GPS week comes from the
// receiver a moment after the first data. Nothing in the navigation file is
// dated from an unknown week, its header has the ionosphere and UTC, every
// satellite observed has its ephemeris, and the GLONASS frequency numbers
// agree with the observation header.
TEST(StationHeader, LiveStartUpNavigationFileIsComplete) {
#if !defined(QUEVLAN_PROGRAM)
    GTEST_SKIP() << "the quevlan program is not built in this tree";
#else
    const fs::path dir = Scratch("live");
    const std::string demo = Quote(QUEVLAN_PROGRAM) + " demo --duration 10 --rinex " + Quote((dir / "out").string());
    ASSERT_EQ(RunProgram(demo, dir / "demo.log"), 0) << ReadAll(dir / "demo.log");
    const fs::path obs = Written(dir / "out", "_MO.rnx");
    const fs::path nav = Written(dir / "out", "_MN.rnx");
    // Stops if either file is missing, because both are read below and compared with each other.
    ASSERT_FALSE(obs.empty() || nav.empty()) << ReadAll(dir / "demo.log");
    const auto problems = testsupport::ValidateRinexNav(nav.string());
    EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
    testsupport::RinexNavContents n;
    std::string error;
    ASSERT_TRUE(testsupport::ReadRinexNavRecords(nav.string(), n, error)) << error;
    // RINEX 3 gives the GPS alpha and beta coefficients a line each, hence two.
    EXPECT_EQ(Labelled(n.header, "IONOSPHERIC CORR").size(), 2u);
    EXPECT_EQ(Labelled(n.header, "TIME SYSTEM CORR").size(), 1u);
    std::map<std::string, int> glonass_k;
    std::set<std::string> with_ephemeris;
    for (const auto& r : n.records) {
        // With the week unknown a GLONASS record would be dated 1980, so the year alone shows
        // whether the date was put right.
        EXPECT_EQ(r.year, 2020) << r.system << r.prn << ": dated without the week";
        char id[8];
        std::snprintf(id, sizeof id, "%c%02d", r.system, r.prn);
        with_ephemeris.insert(id);
        // Values are in file order: three on the epoch line, four on the first orbit line, and the
        // frequency number as the last of the second, so 3 + 4 + 3 = index 10. A shorter record
        // makes at() throw. With several records of one satellite the last one counts.
        if (r.system == 'R') glonass_k[id] = static_cast<int>(r.values.at(10));
    }
    testsupport::RinexObsFile o;
    ASSERT_TRUE(o.Read(obs.string(), &error)) << error;
    // With no epochs the loops below would pass without comparing a satellite.
    ASSERT_FALSE(o.epochs.empty());
    for (const auto& e : o.epochs)
        for (const auto& s : e.satellites) {
            char id[8];
            // The same form as the keys from the navigation file, such as \"R03\"; the lookups
            // depend on it.
            std::snprintf(id, sizeof id, "%c%02d", s.system, s.prn);
            EXPECT_EQ(with_ephemeris.count(id), 1u) << id << " observed without an ephemeris";
            int k = 0;
            // Compares only when both files have a number for the satellite. The count() test must
            // come before the subscript below, which would otherwise insert a 0 for an absent
            // satellite and compare against that.
            if (s.system == 'R' && o.GlonassFrequency(s.prn, &k) && glonass_k.count(id)) {
                EXPECT_EQ(glonass_k[id], k) << id;
            }
        }
#endif
}
