// The RINEX writers across a restart and on a full disk: a file of an
// earlier run is continued or left alone, never overwritten; a file that
// cannot be written ends on a whole epoch and says so once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/output/full_disk.h"
#include "apps/output/output_rig.h"
#include "output/rinex_met_writer.h"
#include "output/rinex_nav_writer.h"
#include "output/rinex_obs_writer.h"
#include "support/rinex_obs_reader.h"
#include "support/rinex_validator.h"
#include "time/gps_time.h"

using namespace output;
using outputrig::Epoch;
using outputrig::Sat;
using outputrig::Sig;
using testsupport::JoinProblems;
using testsupport::ReadLines;

namespace {

namespace fs = std::filesystem;

constexpr int kWeek = 2111;
constexpr double kJune25 = 4 * 86400.0;  // 2020-06-25 00:00:00 GPS
const std::string kHour = "QVLN00XXX_R_20201770000_01H_";

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class OutputRestartTest : public ::testing::Test {
protected:
    RinexObsOptions Obs() const {
        RinexObsOptions o;
        o.directory = dir.str();
        o.split = Split::kHourly;
        o.receiver_number = "5023K67889";
        o.receiver_type = "QUEVLAN R7";
        o.receiver_version = "4.12";
        return o;
    }
    // Epochs first..last-1, one a second, two GPS satellites.
    static void WriteEpochs(RinexObsWriter& w, int first, int last) {
        for (int i = first; i < last; ++i)
            ASSERT_TRUE(w.Write(*Epoch(kWeek, kJune25 + i, {OBS_L1_CA},
                                       {Sat{3, {Sig{OBS_L1_CA, 2.2e7 + i, 1.1e8 + i, 1.0, 45.0f, 0}}},
                                        Sat{12, {Sig{OBS_L1_CA, 2.3e7 + i, 1.2e8 + i, 2.0, 42.0f, 0}}}})))
                << i << ": " << w.last_error();
    }
    testsupport::RinexObsFile Read(const std::string& path) const {
        const auto problems = testsupport::ValidateRinexObs(path);
        EXPECT_TRUE(problems.empty()) << path << "\n" << JoinProblems(problems);
        testsupport::RinexObsFile f;
        std::string error;
        EXPECT_TRUE(f.Read(path, &error)) << error;
        return f;
    }

    outputrig::ScratchDir dir;
};

KeplerData Ephemeris(int prn, double toe) {
    KeplerData e;
    e.prn = prn;
    e.week = kWeek;
    e.toe = toe;
    e.toc = toe;
    e.A = 5153.7 * 5153.7;
    e.e = 0.01;
    e.i0 = 0.98;
    e.IODE = e.IODC = 58;
    e.TOW = toe - 3600.0;
    return e;
}

}  // namespace

// Stop and start inside one hour: the hour's file goes on, one header, the
// epochs of both runs, the standard name.
TEST_F(OutputRestartTest, ARestartInsideThePeriodContinuesItsFile) {
    {
        RinexObsWriter w(Obs());
        WriteEpochs(w, 0, 10);
    }
    const std::string first = dir / (kHour + "01S_MO.rnx");
    ASSERT_TRUE(fs::exists(first)) << testing::PrintToString(dir.Names());
    {
        RinexObsWriter w(Obs());
        WriteEpochs(w, 20, 30);
        w.Close();
        EXPECT_TRUE(w.Failures().empty());
        EXPECT_EQ(w.Files(), std::vector<std::string>{first});
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{kHour + "01S_MO.rnx"});
    const std::string text = Slurp(first);
    EXPECT_EQ(Count(text, "END OF HEADER"), 1);
    EXPECT_NE(text.find("  2020     6    25     0     0    0.0000000     GPS         TIME OF FIRST OBS"),
              std::string::npos);
    EXPECT_EQ(Read(first).epochs.size(), 20u);
}

// A run stopped after one epoch left INTERVAL's place as a comment: the run
// that continues the file measures it, fills the place and names the file.
TEST_F(OutputRestartTest, AContinuedFileGetsTheIntervalItsFirstRunCouldNotMeasure) {
    {
        RinexObsWriter w(Obs());
        WriteEpochs(w, 0, 1);
    }
    ASSERT_EQ(dir.Names(), std::vector<std::string>{kHour + "00U_MO.rnx"});
    {
        RinexObsWriter w(Obs());
        WriteEpochs(w, 20, 30);
        w.Close();
        EXPECT_TRUE(w.Failures().empty()) << w.Failures().front();
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{kHour + "01S_MO.rnx"});
    const std::string text = Slurp(dir / (kHour + "01S_MO.rnx"));
    EXPECT_EQ(Count(text, "END OF HEADER"), 1);
    EXPECT_NE(text.find("     1.000                                                  INTERVAL"), std::string::npos)
        << text.substr(0, text.find("END OF HEADER"));
    EXPECT_EQ(Count(text, "not measured"), 0);
    EXPECT_EQ(Read(dir / (kHour + "01S_MO.rnx")).epochs.size(), 11u);
}

// What makes the earlier file another file: its header differs or its
// epochs reach past the new ones. Then the new file is named by the minute
// its data start, and the earlier one stays as it was.
TEST_F(OutputRestartTest, AnEarlierFileOfOtherDataIsLeftAloneAndTheNewOneNamedByItsStart) {
    struct Case {
        const char* what;
        const char* receiver_type;
        int first;  // of the second run
        const char* second_name;
    };
    const Case cases[] = {
        {"another receiver", "QUEVLAN R9", 20, "QVLN00XXX_R_20201770000_01H_01S_MO.rnx~"},
        {"epochs of the same time", "QUEVLAN R7", 5, "QVLN00XXX_R_20201770000_01H_01S_MO.rnx~"},
        {"another receiver a minute on", "QUEVLAN R9", 75, "QVLN00XXX_R_20201770001_01H_01S_MO.rnx"},
    };
    for (const Case& c : cases) {
        for (const std::string& n : dir.Names()) fs::remove(dir / n);
        {
            RinexObsWriter w(Obs());
            WriteEpochs(w, 0, 10);
        }
        const std::string first = dir / (kHour + "01S_MO.rnx");
        const std::string before = Slurp(first);
        RinexObsOptions o = Obs();
        o.receiver_type = c.receiver_type;
        {
            RinexObsWriter w(o);
            WriteEpochs(w, c.first, c.first + 10);
            w.Close();
            ASSERT_EQ(w.Files().size(), 1u);
            const std::string name = fs::path(w.Files()[0]).filename().string();
            const std::string want = c.second_name;
            if (want.back() == '~') {
                // Both standard names hold other data: the last resort.
                EXPECT_EQ(name, "QVLN00XXX_R_20201770000_01H_01S_MO~1.rnx") << c.what;
            } else {
                EXPECT_EQ(name, want) << c.what;
            }
            EXPECT_EQ(Read(w.Files()[0]).epochs.size(), 10u) << c.what;
        }
        EXPECT_EQ(Slurp(first), before) << c.what;
    }
}

// A run killed in the middle of an epoch leaves a piece of it: the next run
// cuts the piece and goes on after the last whole epoch.
TEST_F(OutputRestartTest, APieceOfAnEpochLeftByAKilledRunIsCutBack) {
    {
        RinexObsWriter w(Obs());
        WriteEpochs(w, 0, 10);
    }
    const std::string first = dir / (kHour + "01S_MO.rnx");
    {
        std::ofstream out(first, std::ios::app | std::ios::binary);
        out << "> 2020 06 25 00 00 10.0000000  0  2\nG03  22000010.000 7 110000010.00";
    }
    {
        RinexObsWriter w(Obs());
        WriteEpochs(w, 11, 15);
    }
    const auto f = Read(first);
    ASSERT_EQ(f.epochs.size(), 14u);
    EXPECT_EQ(Count(Slurp(first), "00 00 10.0000000"), 0);
}

// Only the header and the end of a file are read to continue it: a file
// longer than the first look at its end is continued as well.
TEST_F(OutputRestartTest, ALongFileIsContinuedAfterItsLastWholeEpoch) {
    RinexObsOptions o = Obs();
    o.split = Split::kNone;
    o.file_name = "day.rnx";
    {
        RinexObsWriter w(o);
        WriteEpochs(w, 0, 12000);
    }
    ASSERT_GT(fs::file_size(dir / "day.rnx"), 1u << 20) << "longer than the first look at its end";
    { std::ofstream(dir / "day.rnx", std::ios::app | std::ios::binary) << "> 2020 06 25 03 20 00.0000000  0  2\nG0"; }
    {
        RinexObsWriter w(o);
        WriteEpochs(w, 12000, 12005);
        w.Close();
        EXPECT_EQ(w.Files(), std::vector<std::string>{dir / "day.rnx"});
    }
    EXPECT_EQ(Read(dir / "day.rnx").epochs.size(), 12005u);
}

// Every line of a file cut by a full disk is whole: the header, then whole
// epochs; the failure is told once and the file is not counted as written.
TEST_F(OutputRestartTest, AFullDiskLeavesTheObservationFileOnAWholeEpoch) {
    RinexObsOptions o = Obs();
    o.split = Split::kNone;
    o.file_name = "obs.rnx";
    RinexObsWriter w(o);
    WriteEpochs(w, 0, 1);
    const auto header_and_one = fs::file_size(dir / "obs.rnx");
    int written = 1;
    {
        outputrig::FullDisk full(header_and_one + 400);
        ASSERT_TRUE(full.ok());
        for (int i = 1; i < 20; ++i)
            if (w.Write(*Epoch(kWeek, kJune25 + i, {OBS_L1_CA},
                               {Sat{3, {Sig{OBS_L1_CA, 2.2e7, 1.1e8, 1.0, 45.0f, 0}}},
                                Sat{12, {Sig{OBS_L1_CA, 2.3e7, 1.2e8, 2.0, 42.0f, 0}}}})))
                ++written;
        w.Close();
    }
    ASSERT_EQ(w.Failures().size(), 1u);
    EXPECT_NE(w.Failures()[0].find("cannot write " + (dir / "obs.rnx")), std::string::npos) << w.Failures()[0];
    EXPECT_NE(w.Failures()[0].find("File too large"), std::string::npos) << w.Failures()[0];
    EXPECT_EQ(w.FailedFiles(), std::vector<std::string>{dir / "obs.rnx"});
    EXPECT_GT(written, 1);
    EXPECT_LT(written, 20);
    EXPECT_EQ(Read(dir / "obs.rnx").epochs.size(), static_cast<std::size_t>(written));
    EXPECT_EQ(Slurp(dir / "obs.rnx").back(), '\n');
}

TEST_F(OutputRestartTest, ANavigationFileIsContinuedWithItsHeaderRecords) {
    RinexNavOptions o;
    o.directory = dir.str();
    o.split = Split::kDaily;
    IONOT iono;
    for (int k = 0; k < 4; ++k) {
        iono.alpha[k] = 1e-8 * (k + 1);
        iono.beta[k] = 1e4 * (k + 1);
    }
    {
        RinexNavWriter w(o);
        ASSERT_TRUE(w.Add(Ephemeris(1, kJune25 + 7200.0)));
        w.NoteIono(iono);
        ASSERT_TRUE(w.Add(Ephemeris(2, kJune25 + 7200.0)));
    }
    const std::string file = dir / "QVLN00XXX_R_20201770000_01D_MN.rnx";
    // A piece of a record from a run that was killed.
    { std::ofstream(file, std::ios::app | std::ios::binary) << "G05 2020 06 25 02 00 00 1.0E-05"; }
    {
        RinexNavWriter w(o);
        EXPECT_FALSE(w.Add(Ephemeris(2, kJune25 + 7200.0))) << "in the file already";
        ASSERT_TRUE(w.Add(Ephemeris(3, kJune25 + 7200.0))) << w.last_error();
        w.Close();
        EXPECT_TRUE(w.Failures().empty());
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"QVLN00XXX_R_20201770000_01D_MN.rnx"});
    const auto problems = testsupport::ValidateRinexNav(file);
    EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
    const std::string text = Slurp(file);
    EXPECT_EQ(Count(text, "IONOSPHERIC CORR"), 2) << "the earlier run's ionosphere stays";
    for (const char* sat : {"G01 ", "G02 ", "G03 "}) EXPECT_EQ(Count(text, std::string("\n") + sat), 1) << sat;
    EXPECT_EQ(Count(text, "G05"), 0);
}

// Header values fill their reserved lines in place: no link, at the file's
// name or at a temporary's, is written through or replaced.
TEST_F(OutputRestartTest, ALinkAtTheNavigationNameIsNotWrittenThrough) {
    RinexNavOptions o;
    o.directory = dir.str();
    o.file_name = "nav.rnx";
    { std::ofstream(dir / "target") << "precious\n"; }
    fs::create_symlink(dir / "target", dir / "nav.rnx");
    fs::create_symlink(dir / "target", dir / "nav~1.rnx.tmp");
    RinexNavWriter w(o);
    ASSERT_TRUE(w.Add(Ephemeris(1, kJune25 + 7200.0)));
    IONOT iono;
    iono.alpha[0] = 1e-8;
    w.NoteIono(iono);  // into the header's reserved lines
    w.Close();
    EXPECT_TRUE(w.Failures().empty()) << w.Failures().front();
    EXPECT_EQ(Slurp(dir / "target"), "precious\n");
    EXPECT_TRUE(fs::is_symlink(dir / "nav.rnx"));
    EXPECT_TRUE(fs::is_symlink(dir / "nav~1.rnx.tmp"));
    EXPECT_EQ(w.Files(), std::vector<std::string>{dir / "nav~1.rnx"});
    EXPECT_EQ(Count(Slurp(dir / "nav~1.rnx"), "IONOSPHERIC CORR"), 2);
}

TEST_F(OutputRestartTest, AMetFileIsContinuedAfterItsLastReading) {
    RinexMetOptions o;
    o.directory = dir.str();
    o.split = Split::kDaily;
    const double t0 = kWeek * Gps_Time::kSecondsPerWeek + kJune25;
    {
        RinexMetWriter w(o);
        ASSERT_TRUE(w.Write(t0, 1013.0, 20.0, 50.0));
        ASSERT_TRUE(w.Write(t0 + 60, 1013.1, 20.1, 51.0));
    }
    {
        RinexMetWriter w(o);
        ASSERT_TRUE(w.Write(t0 + 600, 1013.2, 20.2, 52.0));
        EXPECT_EQ(w.Files(), std::vector<std::string>{dir / "QVLN00XXX_R_20201770000_01D_MM.rnx"});
    }
    const std::string file = dir / "QVLN00XXX_R_20201770000_01D_MM.rnx";
    const auto problems = testsupport::ValidateRinexMet(file);
    EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
    const auto lines = ReadLines(file);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), " 2020  6 25  0 10  0 1013.2   20.2   52.0");
    EXPECT_EQ(Count(Slurp(file), "END OF HEADER"), 1);
    EXPECT_EQ(Count(Slurp(file), "\n 2020  6 25"), 3);
}

// RINEX is ASCII and fixed-width: texts of any bytes keep every label in
// columns 61-80 and every line in one.
TEST(RinexHeaderText, AnyBytesStayInTheirColumns) {
    const std::string cases[] = {
        "Kø­benhavn Ærø",  "a\nEND OF HEADER",    std::string("nul\0byte", 8),
        "\t\r\x7f\x1b[2J", std::string(100, 'x'), "\xff\xfe\x80",
        "plain",
    };
    for (const std::string& text : cases) {
        const std::string line = HeaderLine(text, "MARKER NAME");
        EXPECT_EQ(line.size(), 80u) << text;
        EXPECT_EQ(line.substr(60), "MARKER NAME         ") << text;
        for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << text;
    }
    EXPECT_EQ(HeaderLine("Kø", "X").substr(0, 3), "K? ") << "one mark for one character";
    EXPECT_EQ(HeaderLine(Left("Kø Ærø", 20) + Left("AGENCY", 40), "OBSERVER / AGENCY").substr(20, 6), "AGENCY")
        << "the field after a text of several-byte characters keeps its column";
}
