// RINEX 3.05 observation files from observation blocks, read back with the
// test-side RINEX reader and checked column by column by the validator.
#include "output/rinex_obs_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "apps/output/output_rig.h"
#include "output/glonass_frequencies.h"
#include "support/rinex_obs_reader.h"
#include "support/rinex_validator.h"
#include "support/shared_data.h"

using namespace output;
using outputrig::Epoch;
using outputrig::Sat;
using outputrig::Sig;
using testsupport::JoinProblems;
using testsupport::ReadLines;
using testsupport::RinexObsFile;
using testsupport::ValidateRinexObs;

namespace {

// GPS week 2111 starts on Sunday 2020-06-21, so four days in is Thursday 25 June, day 177 of the
// leap year 2020. That is the 2020177 in the long file names the tests expect.
constexpr int kWeek = 2111;
constexpr double kJune25 = 4 * 86400.0;  // 2020-06-25 00:00:00 GPS, seconds of week 2111

// The tests share one pattern: build epochs with the rig, hand them to a writer set up from
// Options(), call Close(), then look at the result through Read(), Find() and HasLabel().
// GoogleTest makes a new fixture object for each test, so every test starts with its own scratch
// folder.
class RinexObsWriterTest : public ::testing::Test {
protected:
    // Baseline settings that a test copies and changes. Site, country and the 30 s interval end up
    // in long names such as ESBC00DNK_R_..._30S_MO.rnx, so changing them here changes the names
    // expected further down. Tests that want the interval measured from the epochs set it to 0.
    RinexObsOptions Options() const {
        RinexObsOptions o;
        o.directory = dir.str();
        o.date = "20200625 000000 UTC";
        o.interval = 30.0;
        o.station.site = "ESBC";
        o.station.country = "DNK";
        o.receiver_number = "5023K67889";
        o.receiver_type = "QUEVLAN R7";
        o.receiver_version = "4.12";
        return o;
    }

    // The file, validated and read; fails the test on a format problem.
    RinexObsFile Read(const std::string& path) const {
        // The checks here are EXPECT and not ASSERT because the function returns a value, and
        // ASSERT macros work only in functions returning void. After a format problem the caller
        // therefore still gets a file object, possibly with few or no epochs, and has to check
        // sizes before indexing.
        const auto problems = ValidateRinexObs(path);
        EXPECT_TRUE(problems.empty()) << path << "\n" << JoinProblems(problems);
        RinexObsFile f;
        std::string error;
        EXPECT_TRUE(f.Read(path, &error)) << error;
        return f;
    }

    // The returned pointer refers into e.satellites, so it is good only while that epoch lives. A
    // satellite that is not in the epoch gives nullptr, which callers test before using it.
    static const testsupport::RinexSatObs* Find(const testsupport::RinexObsEpoch& e, char system, int prn) {
        for (const auto& s : e.satellites)
            if (s.system == system && s.prn == prn) return &s;
        return nullptr;
    }

    // Looks for a header record by the label that starts at column 61 and hands back the first
    // match. The label is compared as a prefix, and *line is left as it was when nothing matches,
    // so a caller that reuses one string must look at the result first.
    static bool HasLabel(const std::string& path, const std::string& label, std::string* line = nullptr) {
        for (const std::string& l : ReadLines(path)) {
            // The length test has to come first: compare() throws std::out_of_range when the start
            // position lies beyond the end of the string.
            if (l.size() >= 60 && l.compare(60, label.size(), label) == 0) {
                if (line) *line = l;
                return true;
            }
            // Stopping here keeps observation lines from being taken for header records.
            if (l.find("END OF HEADER") != std::string::npos) break;
        }
        return false;
    }

    outputrig::ScratchDir dir;
};

}  // namespace

TEST_F(RinexObsWriterTest, ValuesFlagsAndDopplerSignRoundTrip) {
    // The same type gives different codes by system: OBS_L2_P is 2W for GPS and 2P for GLONASS.
    // The cells below rely on that.
    const std::vector<ObsType> types = {OBS_L1_CA, OBS_L2_P, OBS_L2C_L};
    // Block order is not file order: GLONASS first, and one satellite that
    // no RINEX system takes.
    const auto epoch = Epoch(kWeek, kJune25,
                             types,
                             {
                                 Sat{40, {Sig{OBS_L1_CA, 19123456.7894, -100000000.1234, -2500.125, 41.9f, 0},
                                          Sig{OBS_L2_P, 0.0, 77000000.5, 0.0, 12.0f, 0}}},
                                 Sat{5,
                                     {Sig{OBS_L1_CA, 20947300.931, 110078836.389, 1037.205, 50.5f, 0},
                                      Sig{OBS_L2_P, 20947301.155, 85775716.723, 808.18, 47.25f, 1},
                                      Sig{OBS_L2C_L, 20947300.413, 85775729.718, 0.0, 0.0f, 255}}},
                                 Sat{70, {Sig{OBS_L1_CA, 2.1e7, 1.1e8, 0.0, 40.0f, 0}}},
                                 Sat{2, {Sig{OBS_L1_CA, 25847357.745, 0.0, 0.0, 0.0f, 255}}},
                             },
                             0.000123456789);
    // The satellite numbers decide the system: 2 and 5 are G02 and G05, 40 is R03 (40 - 37), and
    // 70 belongs to neither, so it is counted as unknown and left out of the epoch.
    RinexObsWriter w(Options());
    ASSERT_TRUE(w.Write(*epoch)) << w.last_error();
    w.Close();
    ASSERT_EQ(w.Files().size(), 1u);
    EXPECT_EQ(w.counts().unknown_satellites, 1);

    const RinexObsFile f = Read(w.Files()[0]);
    ASSERT_EQ(f.epochs.size(), 1u);
    const auto& e = f.epochs[0];
    EXPECT_EQ(e.gps_week, kWeek);
    // An exact comparison is fine here, since whole seconds survive the text form without
    // rounding.
    EXPECT_EQ(e.seconds_of_week, kJune25);
    ASSERT_EQ(e.satellites.size(), 3u);
    EXPECT_EQ(e.satellites[0].system, 'G');
    EXPECT_EQ(e.satellites[0].prn, 2) << "satellites in system and number order";
    EXPECT_EQ(e.satellites[1].prn, 5);
    EXPECT_EQ(e.satellites[2].system, 'R');
    EXPECT_EQ(e.satellites[2].prn, 3) << "GLONASS number 40 is slot 3";

    struct Cell {
        char system;
        int prn;
        const char* code;
        bool present;
        double value;
        int lli, ssi;
    };
    // Expected strength digits are the SNR divided by 6 and cut down: 50.5 gives 8, 47.25 gives 7,
    // 41.9 gives 6 and 12.0 gives 2. Code, phase and Doppler of a signal carry the digit, the S
    // value does not. A zero in the block means no value, so R03 has a phase on L2 but no range.
    // G05's L2L is blank although the block holds a phase number, because status 255 overrules it.
    // R03's L1 phase, -100000000.123, fills all 14 characters of its field.
    const std::vector<Cell> cells = {
        {'G', 5, "C1C", true, 20947300.931, 0, 8},
        {'G', 5, "L1C", true, 110078836.389, 0, 8},
        {'G', 5, "D1C", true, -1037.205, 0, 8},  // the block's sign reversed
        {'G', 5, "S1C", true, 50.5, 0, 0},
        {'G', 5, "L2W", true, 85775716.723, 1, 7},  // slip bit: loss of lock
        {'G', 5, "D2W", true, -808.18, 0, 7},
        {'G', 5, "C2L", true, 20947300.413, 0, 0},  // no SNR: no strength digit
        {'G', 5, "L2L", false, 0, 0, 0},             // status 255: no phase
        {'G', 5, "D2L", false, 0, 0, 0},
        {'G', 5, "S2L", false, 0, 0, 0},
        {'G', 2, "C1C", true, 25847357.745, 0, 0},
        {'G', 2, "L1C", false, 0, 0, 0},
        {'G', 2, "C2W", false, 0, 0, 0},  // a type the satellite lacks
        {'R', 3, "C1C", true, 19123456.789, 0, 6},
        {'R', 3, "L1C", true, -100000000.123, 0, 6},
        {'R', 3, "D1C", true, 2500.125, 0, 6},
        {'R', 3, "C2P", false, 0, 0, 0},
        {'R', 3, "L2P", true, 77000000.5, 0, 2},
        {'R', 3, "S2P", true, 12.0, 0, 0},
    };
    for (const Cell& c : cells) {
        const auto* s = Find(e, c.system, c.prn);
        ASSERT_NE(s, nullptr) << c.system << c.prn;
        const auto& v = f.Value(*s, c.code);
        const std::string what = std::string(1, c.system) + std::to_string(c.prn) + " " + c.code;
        EXPECT_EQ(v.present, c.present) << what;
        // An absent cell has no value or flags worth comparing.
        if (!c.present) continue;
        // F14.3 rounds to steps of 0.001, so a value can be off by half a step; the extra 1e-9
        // allows for binary rounding.
        EXPECT_NEAR(v.value, c.value, 0.0005 + 1e-9) << what;
        EXPECT_EQ(v.lli, c.lli) << what;
        EXPECT_EQ(v.ssi, c.ssi) << what;
    }

    // The epoch line: flag 0, three satellites, the clock offset in F15.12.
    const auto lines = ReadLines(w.Files()[0]);
    std::string epoch_line;
    for (const std::string& l : lines)
        if (!l.empty() && l[0] == '>') epoch_line = l;
    // After the satellite count come six reserved blanks, then the 15-character clock offset,
    // which begins with a blank of its own; hence seven spaces in a row.
    EXPECT_EQ(epoch_line, "> 2020 06 25 00 00  0.0000000  0  3       0.000123456789");
}

TEST_F(RinexObsWriterTest, HeaderDeclaresTheSignalsOfTheTypeTable) {
    struct Case {
        std::vector<ObsType> types;
        std::vector<std::string> gps, glonass;
        char file_system;
    };
    // Spells out a list of signals as the header orders them, four codes to a signal: "1C" becomes
    // C1C, L1C, D1C, S1C.
    auto codes = [](std::initializer_list<const char*> signals) {
        std::vector<std::string> out;
        for (const char* s : signals)
            for (const char* k : {"C", "L", "D", "S"}) out.push_back(std::string(k) + s);
        return out;
    };
    // The first two rows hold several L2C types. GPS keeps them apart as 2S, 2L and 2X, while for
    // GLONASS they fall together into one 2C at the place of the first. The second row shows that
    // the order follows the type table and is not sorted. L5 has no GLONASS signal, so the last
    // row gives a pure GPS file.
    const std::vector<Case> cases = {
        {{OBS_L1_CA, OBS_L1_P, OBS_L2_P, OBS_L2C_M, OBS_L2C_L, OBS_L2C_ML, OBS_L5},
         codes({"1C", "1W", "2W", "2S", "2L", "2X", "5Q"}),
         codes({"1C", "1P", "2P", "2C"}),
         'M'},
        {{OBS_L2C_ML, OBS_L1_CA, OBS_L2C_M}, codes({"2X", "1C", "2S"}), codes({"2C", "1C"}), 'M'},
        {{OBS_L5}, codes({"5Q"}), {}, 'G'},
    };
    int n = 0;
    for (const Case& c : cases) {
        RinexObsOptions o = Options();
        o.file_name = "types" + std::to_string(n++) + ".rnx";
        RinexObsWriter w(o);
        // One GPS satellite with just the first type is enough: the header is expected to list the
        // other signals, and GLONASS too, from the type table and not from the satellites seen.
        const auto epoch = Epoch(kWeek, kJune25, c.types, {Sat{7, {Sig{c.types[0], 2.2e7, 1.1e8, 100.0, 45.0f, 0}}}});
        ASSERT_TRUE(w.Write(*epoch)) << w.last_error();
        w.Close();
        const RinexObsFile f = Read(w.Files()[0]);
        EXPECT_EQ(f.Types('G'), c.gps) << o.file_name;
        EXPECT_EQ(f.Types('R'), c.glonass) << o.file_name;
        // Index 40 of the first header line is the satellite system letter, M for mixed or G for
        // GPS alone.
        EXPECT_EQ(ReadLines(w.Files()[0])[0][40], c.file_system) << o.file_name;
        std::string shift;
        EXPECT_TRUE(HasLabel(w.Files()[0], "SYS / PHASE SHIFT", &shift));
        // gps[1] is the first phase code, the second of each group of four. In the first case it
        // is L1C, so the record must start with "G L1C ".
        EXPECT_EQ(shift.substr(0, 6), "G L" + c.gps[1].substr(1) + " ") << "first phase of the list, no correction";
        EXPECT_EQ(HasLabel(w.Files()[0], "GLONASS COD/PHS/BIS"), !c.glonass.empty());
    }
}

TEST_F(RinexObsWriterTest, SplitsIntoPeriodFilesOnWholeEpochs) {
    struct Case {
        Split split;
        double first;  // seconds of week of the first of four epochs, 30 s apart
        std::vector<std::string> names;
        std::vector<std::size_t> epochs;
    };
    // An epoch on the boundary belongs to the new period. Starting at 3540 s, the epochs 3540 and
    // 3570 go into hour 00, and 3600 and 3630 into hour 01. Hourly and daily names carry the start
    // of the period, 0000, even if the first epoch is at 00:59; without a split the name carries
    // the minute of the first epoch, 0059.
    const std::vector<Case> cases = {
        {Split::kHourly, kJune25 + 3540.0,
         {"ESBC00DNK_R_20201770000_01H_30S_MO.rnx", "ESBC00DNK_R_20201770100_01H_30S_MO.rnx"}, {2, 2}},
        {Split::kHourly, kJune25 + 3570.0,
         {"ESBC00DNK_R_20201770000_01H_30S_MO.rnx", "ESBC00DNK_R_20201770100_01H_30S_MO.rnx"}, {1, 3}},
        {Split::kDaily, kJune25 + 86400.0 - 60.0,
         {"ESBC00DNK_R_20201770000_01D_30S_MO.rnx", "ESBC00DNK_R_20201780000_01D_30S_MO.rnx"}, {2, 2}},
        {Split::kNone, kJune25 + 3540.0, {"ESBC00DNK_R_20201770059_00U_30S_MO.rnx"}, {4}},
    };
    for (const Case& c : cases) {
        // A folder for each case, because the first two cases produce the same names and the
        // listing below must match exactly.
        outputrig::ScratchDir d;
        RinexObsOptions o = Options();
        o.directory = d.str();
        o.split = c.split;
        RinexObsWriter w(o);
        for (int k = 0; k < 4; ++k) {
            const auto epoch = Epoch(kWeek, c.first + 30.0 * k, {OBS_L1_CA},
                                     {Sat{12, {Sig{OBS_L1_CA, 2.2e7 + k, 1.1e8 + k, 100.0, 45.0f, 0}}}});
            ASSERT_TRUE(w.Write(*epoch)) << w.last_error();
        }
        w.Close();
        EXPECT_EQ(d.Names(), c.names);
        ASSERT_EQ(w.Files().size(), c.names.size());
        // Carried over from file to file, so an epoch lost or written twice at a boundary shows up
        // as a wrong time in the next one.
        double next = c.first;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const RinexObsFile f = Read(d / c.names[i]);
            ASSERT_EQ(f.epochs.size(), c.epochs[i]) << c.names[i];
            for (const auto& e : f.epochs) {
                EXPECT_EQ(e.seconds_of_week, next) << c.names[i] << ": every epoch once, in order";
                next += 30.0;
            }
        }
    }
}

TEST_F(RinexObsWriterTest, LateLeapSecondsGoIntoFilesOpenedAfterThem) {
    // The order of calls is the point of this test. The hourly split opens a file at 3570, 3600
    // and 7200 s, and the leap second details arrive between those openings: nothing before the
    // first, the plain count before the second, the full UTC set before the third.
    RinexObsOptions o = Options();
    o.split = Split::kHourly;
    RinexObsWriter w(o);
    auto epoch_at = [](double sow) {
        return Epoch(kWeek, sow, {OBS_L1_CA}, {Sat{12, {Sig{OBS_L1_CA, 2.2e7, 1.1e8, 100.0, 45.0f, 0}}}});
    };
    ASSERT_TRUE(w.Write(*epoch_at(kJune25 + 3570.0)));
    w.SetLeapSeconds(18);
    // This arrives while the first file is still open, which is why that file is expected to carry
    // the position as well.
    w.NotePosition({3582105.291, 532589.7313, 5232754.8054});
    w.NotePosition({3582200.0, 532600.0, 5232800.0});  // the first position stays
    ASSERT_TRUE(w.Write(*epoch_at(kJune25 + 3600.0)));
    UTCT utc;
    utc.dtLS = 18;
    utc.dtLSF = 18;
    utc.WN_LSF = 1929;
    utc.DN = 7;
    w.NoteUtc(utc);
    ASSERT_TRUE(w.Write(*epoch_at(kJune25 + 7200.0)));
    w.Close();
    ASSERT_EQ(w.Files().size(), 3u);

    struct Expect {
        const char* leap;  // null: no LEAP SECONDS record
        const char* position;
    };
    // The position is brought up to date in the first file when it closes.
    const std::vector<Expect> expect = {
        {nullptr, "  3582105.2910   532589.7313  5232754.8054"},
        {"    18", "  3582105.2910   532589.7313  5232754.8054"},
        {"    18    18  1929     7", "  3582105.2910   532589.7313  5232754.8054"},
    };
    for (std::size_t i = 0; i < expect.size(); ++i) {
        Read(w.Files()[i]);
        std::string line;
        EXPECT_EQ(HasLabel(w.Files()[i], "LEAP SECONDS", &line), expect[i].leap != nullptr) << i;
        if (expect[i].leap) {
            // Checks the length without trailing blanks, so that a record with more numbers than
            // expected fails too. On a blank record find_last_not_of gives npos, and adding 1
            // wraps it to 0, which then simply differs from the expected length.
            EXPECT_EQ(line.substr(0, 60).find_last_not_of(' ') + 1, std::string(expect[i].leap).size()) << line;
            EXPECT_EQ(line.substr(0, std::string(expect[i].leap).size()), expect[i].leap) << i;
        }
        ASSERT_TRUE(HasLabel(w.Files()[i], "APPROX POSITION XYZ", &line));
        EXPECT_EQ(line.substr(0, 42), expect[i].position) << i;
    }
}

// A file is valid from its first epoch on; what the header could not know
// then (position, GLONASS frequency numbers, the interval) has its place
// kept and is filled in when the file closes.
TEST_F(RinexObsWriterTest, HeaderRecordsLearnedDuringAFileAreFilledInAtClose) {
    RinexObsOptions o = Options();
    o.interval = 0.0;  // measured
    RinexObsWriter w(o);
    auto epoch_at = [](double offset, bool with_r10) {
        // The third member of a Sat is the frequency number as a signed byte in an unsigned one:
        // 0xFC is 252 - 256 = -4 and 0xF9 is -7. Satellites 38, 39 and 47 are slots 1, 2 and 10.
        std::vector<Sat> sats = {Sat{12, {Sig{OBS_L1_CA, 2.2e7, 1.1e8, 100.0, 45.0f, 0}}},
                                 Sat{38, {Sig{OBS_L1_CA, 2.1e7, 1.0e8, 90.0, 44.0f, 0}}, 1},
                                 Sat{39, {Sig{OBS_L1_CA, 2.3e7, 1.2e8, 80.0, 43.0f, 0}}, 0xFC}};
        if (with_r10) sats.push_back(Sat{47, {Sig{OBS_L1_CA, 2.4e7, 1.3e8, 70.0, 42.0f, 0}}, 0xF9});
        return Epoch(kWeek, kJune25 + offset, {OBS_L1_CA}, sats);
    };
    struct Checkpoint {
        const char* when;
        std::string name;
        const char* position;
        std::map<int, int> slots;
        const char* interval;  // null: no INTERVAL record
    };
    // Slot 10 joins during the file and the position comes after the first epoch, yet the second
    // checkpoint expects neither, since both are filled in at close. The name changes then as
    // well: the unknown sampling 00U becomes 01S, because the spacings 1, 1, 3 and 1 s make 1 s
    // the most frequent.
    const std::vector<Checkpoint> checkpoints = {
        {"after the first epoch", "ESBC00DNK_R_20201770000_00U_00U_MO.rnx",
         "        0.0000        0.0000        0.0000", {{1, 1}, {2, -4}}, nullptr},
        {"before closing", "ESBC00DNK_R_20201770000_00U_00U_MO.rnx", "        0.0000        0.0000        0.0000",
         {{1, 1}, {2, -4}}, nullptr},
        {"closed", "ESBC00DNK_R_20201770000_00U_01S_MO.rnx", "  3582105.2910   532589.7313  5232754.8054",
         {{1, 1}, {2, -4}, {10, -7}}, "     1.000"},
    };
    std::size_t header_lines = 0;
    // Runs the same checks on the open and on the closed file. An ASSERT in here leaves just the
    // lambda, so the test goes on to the next checkpoint.
    auto check = [&](const Checkpoint& c) {
        ASSERT_EQ(w.Files().size(), 1u) << c.when;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{c.name}) << c.when;
        const std::string path = dir / c.name;
        // At the first two checkpoints the writer still has the file open, so the header and
        // epochs must already be on disk and valid.
        const RinexObsFile f = Read(path);
        std::string line;
        ASSERT_TRUE(HasLabel(path, "APPROX POSITION XYZ", &line)) << c.when;
        EXPECT_EQ(line.substr(0, 42), c.position) << c.when;
        std::map<int, int> slots;
        for (int slot = 1; slot <= 27; ++slot) {
            int k = 0;
            if (f.GlonassFrequency(slot, &k)) slots[slot] = k;
        }
        EXPECT_EQ(slots, c.slots) << c.when;
        EXPECT_EQ(HasLabel(path, "INTERVAL", &line), c.interval != nullptr) << c.when;
        if (c.interval) {
            EXPECT_EQ(line.substr(0, 10), c.interval) << c.when;
        }
        // The kept records never move the epochs.
        std::size_t n = 0;
        for (const std::string& l : ReadLines(path)) {
            ++n;
            if (l.find("END OF HEADER") != std::string::npos) break;
        }
        // Zero means there is no earlier checkpoint to compare with. Later ones must find the same
        // number of header lines, which catches a record that was inserted instead of being
        // written into its kept place.
        if (header_lines) {
            EXPECT_EQ(n, header_lines) << c.when;
        }
        header_lines = n;
    };

    ASSERT_TRUE(w.Write(*epoch_at(0.0, false)));
    check(checkpoints[0]);
    w.NotePosition({3582105.291, 532589.7313, 5232754.8054});
    // Slot 10 is present from 5.0 s on, in the last two of the five epochs.
    for (double t : {1.0, 2.0, 5.0, 6.0}) ASSERT_TRUE(w.Write(*epoch_at(t, t >= 5.0)));
    check(checkpoints[1]);
    w.Close();
    check(checkpoints[2]);
    // Files() has to follow the renaming at close, or a caller would hold a path that no longer
    // exists.
    EXPECT_EQ(w.Files()[0], dir / checkpoints[2].name);
    EXPECT_EQ(Read(w.Files()[0]).epochs.size(), 5u);
}

// The sampling field of a long name: the configured interval, else the one
// the epochs show (their most frequent spacing), named when the file closes.
TEST_F(RinexObsWriterTest, LongNamesCarryTheSamplingOfTheEpochs) {
    struct Case {
        Split split;
        double interval;              // configured; 0: measured
        std::vector<double> offsets;  // epochs, seconds after 2020-06-25 00:00
        std::vector<std::string> names;
        const char* interval_record;  // of the last file; null: none
    };
    // One epoch has no spacing, so the field stays 00U and there is no INTERVAL record. Spacings
    // of 30, 30, 90 and 30 s give 30S in spite of the gap, 0.1 s is named as a rate, 10Z, and 300
    // s as 05M. A configured 30 s wins over epochs that are 1 s apart.
    const std::vector<Case> cases = {
        {Split::kNone, 0.0, {0.0}, {"ESBC00DNK_R_20201770000_00U_00U_MO.rnx"}, nullptr},
        {Split::kNone, 0.0, {0.0, 1.0, 2.0, 3.0}, {"ESBC00DNK_R_20201770000_00U_01S_MO.rnx"}, "     1.000"},
        {Split::kNone, 0.0, {0.0, 0.1, 0.2}, {"ESBC00DNK_R_20201770000_00U_10Z_MO.rnx"}, "     0.100"},
        {Split::kNone, 0.0, {0.0, 30.0, 60.0, 150.0, 180.0}, {"ESBC00DNK_R_20201770000_00U_30S_MO.rnx"}, "    30.000"},
        {Split::kNone, 30.0, {0.0, 1.0, 2.0}, {"ESBC00DNK_R_20201770000_00U_30S_MO.rnx"}, "    30.000"},
        // The start is the minute the first epoch falls in.
        {Split::kNone, 0.0, {59.6, 60.6}, {"ESBC00DNK_R_20201770000_00U_01S_MO.rnx"}, "     1.000"},
        {Split::kHourly, 0.0, {3598.0, 3599.0, 3600.0, 3601.0},
         {"ESBC00DNK_R_20201770000_01H_01S_MO.rnx", "ESBC00DNK_R_20201770100_01H_01S_MO.rnx"}, "     1.000"},
        {Split::kDaily, 0.0, {0.0, 300.0, 600.0}, {"ESBC00DNK_R_20201770000_01D_05M_MO.rnx"}, "   300.000"},
    };
    for (const Case& c : cases) {
        outputrig::ScratchDir d;
        RinexObsOptions o = Options();
        o.directory = d.str();
        o.split = c.split;
        o.interval = c.interval;
        RinexObsWriter w(o);
        for (double t : c.offsets)
            ASSERT_TRUE(w.Write(*Epoch(kWeek, kJune25 + t, {OBS_L1_CA},
                                       {Sat{12, {Sig{OBS_L1_CA, 2.2e7, 1.1e8, 100.0, 45.0f, 0}}}})));
        w.Close();
        EXPECT_EQ(d.Names(), c.names) << c.names[0];
        ASSERT_EQ(w.Files().size(), c.names.size());
        // Reads the path after Close(), when the final name is known.
        EXPECT_EQ(w.Files().back(), d / c.names.back());
        const std::string last = d / c.names.back();
        Read(last);
        std::string line;
        EXPECT_EQ(HasLabel(last, "INTERVAL", &line), c.interval_record != nullptr) << c.names[0];
        if (c.interval_record) {
            EXPECT_EQ(line.substr(0, 10), c.interval_record) << c.names[0];
        }
    }
}

// GLONASS's three L2C types are one RINEX signal, 2C: a satellite's values
// come from whichever of them it has.
TEST_F(RinexObsWriterTest, TypesOfOneSignalFillOneColumn) {
    RinexObsWriter w(Options());
    // R03 has just the second L2C type and R04 has both, while G07 shows that GPS still keeps its
    // type in a column of its own, 2S.
    const auto epoch = Epoch(kWeek, kJune25, {OBS_L1_CA, OBS_L2C_M, OBS_L2C_L},
                             {Sat{7, {Sig{OBS_L2C_M, 2.2e7, 1.1e8, 100.0, 45.0f, 0}}},
                              Sat{40, {Sig{OBS_L2C_L, 2.1e7, 1.0e8, 90.0, 44.0f, 0}}, 5},
                              Sat{41, {Sig{OBS_L2C_M, 2.3e7, 1.2e8, 80.0, 43.0f, 0},
                                       Sig{OBS_L2C_L, 2.4e7, 1.3e8, 70.0, 42.0f, 0}}, 6}});
    ASSERT_TRUE(w.Write(*epoch));
    w.Close();
    const RinexObsFile f = Read(w.Files()[0]);
    EXPECT_EQ(f.Types('R'), (std::vector<std::string>{"C1C", "L1C", "D1C", "S1C", "C2C", "L2C", "D2C", "S2C"}));
    const auto& e = f.epochs.at(0);
    struct Cell {
        char system;
        int prn;
        const char* code;
        double value;
    };
    // R04 must give 2.3e7, the range of OBS_L2C_M, which comes first, and not the 2.4e7 of
    // OBS_L2C_L: the two are not mixed or overwritten.
    const std::vector<Cell> cells = {
        {'G', 7, "C2S", 2.2e7}, {'R', 3, "C2C", 2.1e7}, {'R', 3, "S2C", 44.0}, {'R', 4, "C2C", 2.3e7}};
    for (const Cell& c : cells) {
        const auto* s = Find(e, c.system, c.prn);
        ASSERT_NE(s, nullptr) << c.system << c.prn;
        EXPECT_TRUE(f.Value(*s, c.code).present) << c.system << c.prn << " " << c.code;
        EXPECT_NEAR(f.Value(*s, c.code).value, c.value, 1e-3) << c.system << c.prn << " " << c.code;
    }
}

TEST_F(RinexObsWriterTest, RefusesEpochsItCannotPlace) {
    RinexObsWriter w(Options());
    const Sat sat{12, {Sig{OBS_L1_CA, 2.2e7, 1.1e8, 100.0, 45.0f, 0}}};
    // Zeros with status 255 leave nothing to write, though the satellite itself is listed.
    const Sat empty{12, {Sig{OBS_L1_CA, 0.0, 0.0, 0.0, 0.0f, 255}}};
    struct Case {
        int week;
        double sow;
        Sat sat;
        bool written;
        const char* why;
    };
    // The rows run in order on one writer, so each depends on those before it. The empty epoch
    // must come first, while there is no file yet. The last row shows that a refused epoch at +30
    // s does not stop the one at +60 s.
    const std::vector<Case> cases = {
        {kWeek, kJune25, empty, false, "no values: not even a file"},
        {0, kJune25, sat, false, "no GPS week yet"},
        {kWeek, kJune25, sat, true, "the first epoch"},
        {kWeek, kJune25, sat, false, "the same epoch again"},
        {kWeek, kJune25 - 30.0, sat, false, "an earlier epoch"},
        {kWeek, kJune25 + 30.0, empty, false, "an epoch without values"},
        {kWeek, kJune25 + 60.0, sat, true, "the next epoch"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(w.Write(*Epoch(c.week, c.sow, {OBS_L1_CA}, {c.sat})), c.written) << c.why;
        // True for the first row alone: the second has week 0, and by the fourth a file exists.
        if (c.sow == kJune25 && !c.written && c.week == kWeek && w.Files().empty()) {
            EXPECT_TRUE(dir.Names().empty()) << c.why;
        }
    }
    w.Close();
    EXPECT_EQ(w.counts().epochs, 2);
    // Two of the seven rows are written; the other five are counted as skipped, whatever the
    // reason.
    EXPECT_EQ(w.counts().skipped_epochs, 5);
    ASSERT_EQ(w.Files().size(), 1u);
    EXPECT_EQ(Read(w.Files()[0]).epochs.size(), 2u);
}

TEST_F(RinexObsWriterTest, GlonassSlotsCarryTheirFrequencyNumbers) {
    GlonassFrequencies k;
    // Includes both ends of the accepted range, -7 and 13, and leaves gaps between the slots. Ten
    // entries need two header lines, so reading them all back also tests the continuation line.
    const std::map<int, int> slots = {{1, 1},  {2, -4}, {3, 5},  {4, 6},  {5, 1},
                                      {6, -4}, {9, -2}, {10, -7}, {21, 4}, {24, 13}};
    for (const auto& [slot, number] : slots) EXPECT_TRUE(k.Set(slot, number));
    EXPECT_FALSE(k.Set(7, -8)) << "no frequency number";
    EXPECT_FALSE(k.Set(0, 1)) << "no slot";
    // Starts from a copy of the checked map, because Set() refuses bad entries and the bad one has
    // to reach the writer itself.
    std::map<int, int> with_bad = k.Map();
    with_bad[30] = 20;  // the writer drops what is no frequency number
    RinexObsWriter w(Options());
    w.SetGlonassFrequencies(with_bad);
    ASSERT_TRUE(w.Write(*Epoch(kWeek, kJune25, {OBS_L1_CA, OBS_L2C_M},
                               {Sat{38, {Sig{OBS_L1_CA, 2.2e7, 1.1e8, 100.0, 45.0f, 0}}, 1}})));
    w.Close();
    const RinexObsFile f = Read(w.Files()[0]);
    for (const auto& [slot, number] : slots) {
        // 99 is no frequency number, so a slot that was not read cannot pass by chance.
        int got = 99;
        EXPECT_TRUE(f.GlonassFrequency(slot, &got)) << slot;
        EXPECT_EQ(got, number) << slot;
    }
    int got = 0;
    EXPECT_FALSE(f.GlonassFrequency(30, &got));
    std::string line;
    ASSERT_TRUE(HasLabel(w.Files()[0], "GLONASS SLOT / FRQ #", &line));
    EXPECT_EQ(line.substr(0, 4), " 10 ") << "ten slots: eight on the first line";
}

TEST_F(RinexObsWriterTest, ValuesTooLargeForTheFieldStayBlank) {
    RinexObsWriter w(Options());
    // A phase of 2.0e10 would print as 20000000000.000, which is 15 characters in a field of 14.
    // It must be left blank and counted, since a longer number would push the rest of the line out
    // of its columns.
    ASSERT_TRUE(w.Write(*Epoch(kWeek, kJune25, {OBS_L1_CA, OBS_L2_P},
                               {Sat{12,
                                    {Sig{OBS_L1_CA, 2.2e7, 2.0e10, 100.0, 45.0f, 0},
                                     Sig{OBS_L2_P, 2.2e7, 8.6e7, 80.0, 40.0f, 0}}}})));
    w.Close();
    EXPECT_EQ(w.counts().values_not_fitting, 1);
    const RinexObsFile f = Read(w.Files()[0]);
    const auto& s = f.epochs.at(0).satellites.at(0);
    EXPECT_FALSE(f.Value(s, "L1C").present);
    EXPECT_TRUE(f.Value(s, "D1C").present) << "the fields after it keep their columns";
    EXPECT_NEAR(f.Value(s, "L2W").value, 8.6e7, 1e-3);
}

TEST_F(RinexObsWriterTest, NeverOverwritesAFile) {
    RinexObsOptions o = Options();
    o.file_name = "station.rnx";
    { std::ofstream(dir / "station.rnx") << "kept\n"; }
    // The name is already taken when the writer starts. It is expected to put ~1 before the
    // extension and to leave the old content as it was.
    RinexObsWriter w(o);
    ASSERT_TRUE(w.Write(*Epoch(kWeek, kJune25, {OBS_L1_CA}, {Sat{12, {Sig{OBS_L1_CA, 2.2e7, 1.1e8, 1.0, 45.0f, 0}}}})));
    w.Close();
    EXPECT_EQ(ReadLines(dir / "station.rnx"), std::vector<std::string>{"kept"});
    ASSERT_EQ(w.Files().size(), 1u);
    EXPECT_EQ(w.Files()[0], dir / "station~1.rnx");
    Read(w.Files()[0]);
}

TEST_F(RinexObsWriterTest, SaysWhenItCannotCreateTheFile) {
    { std::ofstream(dir / "blocked") << "a file, not a folder\n"; }
    RinexObsOptions o = Options();
    // The output folder is the path of a plain file, so nothing can be created beneath it.
    o.directory = dir / "blocked";
    RinexObsWriter w(o);
    const auto epoch = Epoch(kWeek, kJune25, {OBS_L1_CA}, {Sat{12, {Sig{OBS_L1_CA, 2.2e7, 1.1e8, 1.0, 45.0f, 0}}}});
    EXPECT_FALSE(w.Write(*epoch));
    EXPECT_NE(w.last_error().find("cannot create"), std::string::npos) << w.last_error();
    EXPECT_TRUE(w.Files().empty());
    // An epoch that failed to reach a file must not be counted as written.
    EXPECT_EQ(w.counts().epochs, 0);
}

// An hour of a real station's observations (GPS and GLONASS) made into
// blocks, written and read back: every value of the signals the type
// table carries comes back within the F14.3 step.
TEST_F(RinexObsWriterTest, RealObservationsComeBackValueForValue) {
    QV_REQUIRE_SHARED(path, "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx");
    RinexObsFile source;
    std::string error;
    ASSERT_TRUE(source.Read(path, &error)) << error;
    const std::vector<ObsType> types = {OBS_L1_CA, OBS_L1_P, OBS_L2_P, OBS_L2C_L, OBS_L5};

    RinexObsOptions o = Options();
    o.file_name = "esbc.rnx";
    RinexObsWriter w(o);
    // The blocks carry frequency numbers satellite by satellite; this map also passes on slots
    // that the header lists but that may not be observed.
    std::map<int, int> k;
    for (int slot = 1; slot <= 24; ++slot) {
        int number = 0;
        if (source.GlonassFrequency(slot, &number)) k[slot] = number;
    }
    w.SetGlonassFrequencies(k);

    // RinexSignal() gives null for a type the system lacks, such as L5 on GLONASS, and a
    // std::string must not be built from null. The loops therefore test the pointer before calling
    // this.
    auto signal_of = [](char system, ObsType t) { return std::string(RinexSignal(system, t)); };
    for (const auto& e : source.epochs) {
        std::vector<Sat> sats;
        for (const auto& s : e.satellites) {
            if (s.system != 'G' && s.system != 'R') continue;
            // Turns RINEX numbers back into block numbers, R03 into 40. The cast stores a negative
            // frequency number as its byte, -4 as 252.
            Sat sat{s.system == 'G' ? s.prn : s.prn + 37, {},
                    static_cast<unsigned char>(s.system == 'R' && k.count(s.prn) ? k.at(s.prn) : 0)};
            for (ObsType t : types) {
                if (!RinexSignal(s.system, t)) continue;
                const std::string sig = signal_of(s.system, t);
                const auto &c = source.Value(s, "C" + sig), &l = source.Value(s, "L" + sig),
                           &d = source.Value(s, "D" + sig), &n = source.Value(s, "S" + sig);
                // The Doppler is negated because blocks hold the opposite sign to RINEX; the
                // writer turns it round again, so the comparison below can use the source value as
                // it is. The last member is 255 without a phase, else the loss of lock bit.
                sat.signals.push_back(Sig{t, c.value, l.value, -d.value, static_cast<float>(n.value),
                                          static_cast<unsigned char>(l.present ? (l.lli & 1) : 255)});
            }
            sats.push_back(sat);
        }
        ASSERT_TRUE(w.Write(*Epoch(e.gps_week, e.seconds_of_week, types, sats))) << w.last_error();
    }
    w.Close();

    const RinexObsFile back = Read(w.Files().at(0));
    // ASSERT, because the loop below indexes both epoch lists with the same i.
    ASSERT_EQ(back.epochs.size(), source.epochs.size());
    for (const auto& [slot, number] : k) {
        int got = 99;
        EXPECT_TRUE(back.GlonassFrequency(slot, &got));
        EXPECT_EQ(got, number);
    }
    long compared = 0;
    for (std::size_t i = 0; i < source.epochs.size(); ++i) {
        const auto& a = source.epochs[i];
        const auto& b = back.epochs[i];
        EXPECT_EQ(b.seconds_of_week, a.seconds_of_week);
        for (const auto& s : a.satellites) {
            if (s.system != 'G' && s.system != 'R') continue;
            const auto* t = Find(b, s.system, s.prn);
            for (ObsType type : types) {
                if (!RinexSignal(s.system, type)) continue;
                for (const char* kind : {"C", "L", "D", "S"}) {
                    const std::string code = kind + signal_of(s.system, type);
                    const auto& want = source.Value(s, code);
                    const std::string what = std::string(1, s.system) + std::to_string(s.prn) + " " + code;
                    // A satellite may be missing from the output only if the source had no value
                    // for it in the signals compared.
                    if (!t) {
                        EXPECT_FALSE(want.present) << what << ": satellite missing";
                        continue;
                    }
                    const auto& got = back.Value(*t, code);
                    // A source value of exactly 0.0 counts as absent, since zero stands for no
                    // value in a block.
                    ASSERT_EQ(got.present, want.present && want.value != 0.0) << what << " epoch " << i;
                    if (!got.present) continue;
                    EXPECT_NEAR(got.value, want.value, 0.0005 + 1e-9) << what;
                    // Bit 0 is all of the loss of lock indicator that was put into the block, so
                    // the other bits of the source cannot come back.
                    EXPECT_EQ(got.lli, kind[0] == 'L' ? (want.lli & 1) : 0) << what;
                    const double snr = source.Value(s, "S" + signal_of(s.system, type)).value;
                    // The strength digit worked out independently of the writer: 50.5 gives 8, 3.0
                    // is raised to 1, 54 and above stay at 9, and no SNR gives 0.
                    const int ssi = snr >= 54.0 ? 9 : snr > 0.0 ? std::max(1, static_cast<int>(snr / 6.0)) : 0;
                    EXPECT_EQ(got.ssi, kind[0] == 'S' ? 0 : ssi) << what;
                    ++compared;
                }
            }
        }
    }
    // Guards against a test that passes because hardly anything was compared.
    EXPECT_GT(compared, 20000);
}

// The header declares what the receiver gives: the first epoch shows that
// L1 P has no phase and only repeats the C/A Doppler, and a Doppler derived
// for a signal the satellite does not have is no observation.
TEST_F(RinexObsWriterTest, DeclaresOnlyTheValuesTheReceiverGives) {
    const std::vector<ObsType> types = {OBS_L1_CA, OBS_L1_P, OBS_L2_P, OBS_L2C_L};
    // t moves the ranges by a metre between the epochs. G05's own L2 Doppler, 808.25, is also
    // close to 60/77 of its L1 value, just as G07's -701.75 is to -900.5, so the ratio alone
    // cannot tell them apart; what differs is that G07 has no range, phase or SNR on L2.
    auto sats = [](double t) {
        return std::vector<Sat>{
            Sat{5,
                {Sig{OBS_L1_CA, 2.0947300931e7 + t, 1.10078836389e8, 1037.25, 50.5f, 0},
                 Sig{OBS_L1_P, 2.0947301e7 + t, 0.0, 1037.25, 44.0f, 255},
                 Sig{OBS_L2_P, 2.0947301155e7 + t, 8.5775716723e7, 808.25, 47.25f, 0}}},
            // RT17 without L2: the L2 Doppler is the L1 one scaled.
            Sat{7,
                {Sig{OBS_L1_CA, 2.2e7 + t, 1.15e8, -900.5, 45.0f, 0}, Sig{OBS_L1_P, 2.2e7 + t, 0.0, -900.5, 40.0f, 255},
                 Sig{OBS_L2_P, 0.0, 0.0, -701.75, 0.0f, 255}}},
        };
    };
    RinexObsOptions o = Options();
    // Leaves GPS alone in the header, so the phase shift list below has no GLONASS lines.
    o.glonass = false;
    RinexObsWriter w(o);
    ASSERT_TRUE(w.Write(*Epoch(kWeek, kJune25, types, sats(0.0), 0.0)));
    ASSERT_TRUE(w.Write(*Epoch(kWeek, kJune25 + 30.0, types, sats(1.0), 0.0)));
    w.Close();
    const RinexObsFile f = Read(w.Files().at(0));
    // L2C is on no satellite yet: all four kept for when one rises.
    EXPECT_EQ(f.Types('G'), (std::vector<std::string>{"C1C", "L1C", "D1C", "S1C", "C1W", "S1W", "C2W", "L2W", "D2W",
                                                      "S2W", "C2L", "L2L", "D2L", "S2L"}));
    std::vector<std::string> shifts;
    for (const std::string& l : ReadLines(w.Files()[0]))
        if (l.find("SYS / PHASE SHIFT") != std::string::npos) shifts.push_back(l.substr(0, 14));
    // One record for each declared phase, so the dropped L1W has none here either.
    EXPECT_EQ(shifts, (std::vector<std::string>{"G L1C  0.00000", "G L2W  0.00000", "G L2L  0.00000"}));
    ASSERT_EQ(f.epochs.size(), 2u);
    for (const auto& e : f.epochs) {
        const auto* g05 = Find(e, 'G', 5);
        const auto* g07 = Find(e, 'G', 7);
        ASSERT_TRUE(g05 && g07);
        EXPECT_TRUE(f.Value(*g05, "D2W").present);
        EXPECT_FALSE(f.Value(*g07, "D2W").present) << "no L2 for G07: no L2 Doppler";
        EXPECT_TRUE(f.Value(*g07, "C1W").present);
    }
}

TEST_F(RinexObsWriterTest, ReceiverStillLockingKeepsThePhases) {
    // The counterpart of the test above: L1 P again lacks a phase, but so does C/A. Two Dopplers
    // of 0.0 are equal as well, and that must not be taken as one repeating the other. All eight
    // codes have to stay, or phases that lock later would have no column.
    const std::vector<ObsType> types = {OBS_L1_CA, OBS_L1_P};
    const auto epoch =
        Epoch(kWeek, kJune25, types,
              {Sat{5, {Sig{OBS_L1_CA, 2.1e7, 0.0, 0.0, 50.0f, 255}, Sig{OBS_L1_P, 2.1e7, 0.0, 0.0, 44.0f, 255}}}}, 0.0);
    RinexObsWriter w(Options());
    ASSERT_TRUE(w.Write(*epoch));
    w.Close();
    EXPECT_EQ(Read(w.Files().at(0)).Types('G'),
              (std::vector<std::string>{"C1C", "L1C", "D1C", "S1C", "C1W", "L1W", "D1W", "S1W"}))
        << "no phase or Doppler on any signal says nothing about which the receiver gives";
}
