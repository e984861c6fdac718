// RINEX 3.05 navigation files: GPS records through the test-side navigation
// reader, GLONASS records and header records through the validator's
// record reader, every D19.12 field parsed back.
#include "output/rinex_nav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/output/output_rig.h"
#include "hostlib/host_blocks.h"
#include "kernel/mtime.h"
#include "support/rinex_nav_reader.h"
#include "support/rinex_validator.h"
#include "support/shared_data.h"
#include "time/gps_time.h"

using namespace output;
using testsupport::JoinProblems;
using testsupport::RinexNavContents;
using testsupport::ValidateRinexNav;

namespace {

// The week that starts on Sunday 2020-06-21. Expected dates and file names below depend on it.
constexpr int kWeek = 2111;
// Seconds of week at the start of Thursday, June 25, day 177 of the year.
constexpr double kJune25 = 4 * 86400.0;

// A value as D19.12 carries it: 13 significant digits.
void ExpectD19(double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, std::fabs(want) * 5.1e-13 + 1e-300) << what;
}

// A plausible GPS record for the given satellite and toe, with toc equal to toe. Tests vary single
// fields of it to ask what makes a record new.
KeplerData Ephemeris(int prn, double toe) {
    KeplerData e;
    e.prn = prn;
    e.week = kWeek;
    e.toe = toe;
    e.toc = toe;
    e.Omega0 = 2.572838528869;
    e.i0 = 0.9806518601091;
    e.omega = 0.7941703015008;
    // The record holds the semi-major axis itself while the file holds its root, so squaring here
    // gives a root with known digits to look for.
    e.A = 5153.707128525 * 5153.707128525;
    e.e = 1.000394229777e-02;
    e.M0 = 0.6342094507864;
    e.OmegaDot = -8.384634967987e-09;
    e.IDOT = -5.714523747137e-11;
    e.DeltaN = 4.304822170265e-09;
    e.Crs = -39.6875;
    e.Crc = 353.96875;
    e.Cis = 1.359730958939e-07;
    e.Cic = -1.508742570877e-07;
    e.Cus = 1.937150955200e-06;
    e.Cuc = -2.177432179451e-06;
    e.af0 = 1.604342833161e-05;
    e.af1 = 7.048583938740e-12;
    e.TGD = 5.122274160385e-09;
    e.ura = 1;
    e.health = 0;
    e.IODC = 58;
    e.IODE = 58;
    // Sent 3894 s before toe. A toe of 14400 s into the day therefore means a transmission at
    // 02:55:06, which decides the daily file and the name. With a toe near zero the result is
    // negative, and the caller must set TOW itself.
    e.TOW = toe - 3894.0;
    return e;
}

// A GLONASS record in metres whose tb is given in UTC seconds of week. ref_time counts GPS time
// from another epoch, so 18 leap seconds are added and the epoch offset is taken off; the writer
// has to undo both to print UTC.
GlonassEph Glonass(int slot, double tb_utc_sow) {
    GlonassEph g;
    g.prn = static_cast<unsigned char>(slot);
    g.added_seconds = 18;
    const double tb_gps = kWeek * Gps_Time::kSecondsPerWeek + tb_utc_sow + 18.0;
    g.ref_time = static_cast<int>(tb_gps - mTime::kGpsToRogue);
    // The decoder's receipt time, far from the broadcast frame time.
    g.receipt_time = static_cast<int>(tb_gps + 15000.0);
    g.x = 1.090894238281e7;
    g.vx = 1407.806396484;
    g.ax = -1.862645149231e-6f;
    g.y = -2.885726074219e6;
    g.vy = 2795.855522156;
    g.ay = 0.0f;
    g.z = 2.288353955078e7;
    g.vz = -316.9984817505;
    g.az = -2.793967723846e-6f;
    g.raw101 = -6.355904042721e-05;  // tau_n
    g.raw109 = 9.094947e-13f;        // gamma_n
    g.raw23 = 1;                     // health
    g.raw25 = -4;                    // frequency number
    g.raw26 = 3;                     // age of the data, days
    return g;
}

class RinexNavWriterTest : public ::testing::Test {
protected:
    // Shared starting point: a fixed file name in the scratch folder. Tests that look at generated
    // names clear it or set a split.
    RinexNavOptions Options() const {
        RinexNavOptions o;
        o.directory = dir.str();
        o.file_name = "nav.rnx";
        o.date = "20200625 000000 UTC";
        return o;
    }
    // Validates a file before parsing it. Both checks only record a failure, so a bad file still
    // returns whatever was read, and callers check the record count before indexing.
    RinexNavContents Read(const std::string& path) const {
        const auto problems = ValidateRinexNav(path);
        EXPECT_TRUE(problems.empty()) << path << "\n" << JoinProblems(problems);
        RinexNavContents c;
        std::string error;
        EXPECT_TRUE(testsupport::ReadRinexNavRecords(path, c, error)) << error;
        return c;
    }
    // Returns the nth header line with this label, counted from 0, or an empty string. Tests use
    // the empty result to prove that a line is absent.
    static std::string HeaderLine(const RinexNavContents& c, const std::string& label, int nth = 0) {
        // The label must begin at column 61. The count goes down only when the label matched,
        // because && stops before it otherwise; nth = 1 thus skips one match and takes the second.
        for (const std::string& l : c.header)
            if (l.size() > 60 && l.compare(60, label.size(), label) == 0 && nth-- == 0) return l;
        return {};
    }

    // Belongs to the fixture, so it outlives the writers, which are locals of the test bodies:
    // their files are closed before the folder is removed.
    outputrig::ScratchDir dir;
};

}  // namespace

TEST_F(RinexNavWriterTest, GpsRecordsRoundTripThroughTheNavigationReader) {
    RinexNavWriter w(Options());
    std::vector<KeplerData> in = {Ephemeris(1, kJune25 + 14400.0), Ephemeris(17, kJune25 + 21600.0)};
    // A clock epoch in the week before toe, and a transmission before the
    // week began: dated and counted in their own weeks.
    KeplerData early = Ephemeris(30, 0.0);
    // With toe at 0, a toc of 604784 is 16 s before the week began, not almost a week after it.
    // The file must date it in week 2110 while the week field stays 2111.
    early.toc = 604784.0;
    // Also from before the week. The file counts transmission time from the start of the record's
    // week, so 604000 is expected as 604000 - 604800 = -800.
    early.TOW = 604000.0;
    early.ura = 15;
    in.push_back(early);
    for (const KeplerData& e : in) ASSERT_TRUE(w.Add(e)) << w.last_error();

    testsupport::RinexNavFile back;
    std::string error;
    // The file is read while the writer is still open: it must be complete after every Add, not
    // only after Close.
    ASSERT_TRUE(testsupport::ReadRinexNav(w.Files().at(0), back, error)) << error;
    const auto problems = ValidateRinexNav(w.Files()[0]);
    EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
    ASSERT_EQ(back.gps.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const KeplerData& e = in[i];
        const auto& r = back.gps[i];
        const std::string what = "G" + std::to_string(e.prn);
        EXPECT_EQ(r.prn, e.prn);
        // The first two records have toc in their own week. The third is expected one week
        // earlier, the case set up above.
        const double toc =
            i < 2 ? kWeek * Gps_Time::kSecondsPerWeek + e.toc : (kWeek - 1) * Gps_Time::kSecondsPerWeek + e.toc;
        EXPECT_EQ(r.TocWeek() * Gps_Time::kSecondsPerWeek + r.TocSecondsOfWeek(), toc) << what;
        ExpectD19(r.af0, e.af0, what + " af0");
        ExpectD19(r.af1, e.af1, what + " af1");
        ExpectD19(r.iode, e.IODE, what + " IODE");
        ExpectD19(r.crs, e.Crs, what + " Crs");
        ExpectD19(r.deltaN, e.DeltaN, what + " DeltaN");
        ExpectD19(r.m0, e.M0, what + " M0");
        ExpectD19(r.cuc, e.Cuc, what + " Cuc");
        ExpectD19(r.e, e.e, what + " e");
        ExpectD19(r.cus, e.Cus, what + " Cus");
        ExpectD19(r.sqrtA, std::sqrt(e.A), what + " sqrtA: the record's A as its root");
        ExpectD19(r.toe, e.toe, what + " toe");
        ExpectD19(r.cic, e.Cic, what + " Cic");
        ExpectD19(r.omega0, e.Omega0, what + " Omega0");
        ExpectD19(r.cis, e.Cis, what + " Cis");
        ExpectD19(r.i0, e.i0, what + " i0");
        ExpectD19(r.crc, e.Crc, what + " Crc");
        ExpectD19(r.omega, e.omega, what + " omega");
        ExpectD19(r.omegaDot, e.OmegaDot, what + " OmegaDot");
        ExpectD19(r.idot, e.IDOT, what + " IDOT");
        EXPECT_EQ(r.week, kWeek) << what;
        // The file states accuracy in metres, so it is mapped back to its index before comparing.
        // Index 15, used by the third record, has to survive the way there and back.
        EXPECT_EQ(testsupport::UraIndexFromMetres(r.accuracy), static_cast<unsigned>(e.ura)) << what;
        EXPECT_EQ(r.health, e.health) << what;
        ExpectD19(r.tgd, e.TGD, what + " TGD");
        EXPECT_EQ(r.iodc, e.IODC) << what;
        EXPECT_EQ(r.transmissionTime, i < 2 ? e.TOW : e.TOW - Gps_Time::kSecondsPerWeek) << what;
    }
}

// Takes real records through the writer's own type and back, which covers combinations of values
// that the hand-made record lacks.
TEST_F(RinexNavWriterTest, RealEphemeridesComeBackFieldForField) {
    QV_REQUIRE_SHARED(path, "rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx");
    testsupport::RinexNavFile source;
    std::string error;
    ASSERT_TRUE(testsupport::ReadRinexNav(path, source, error)) << error;
    ASSERT_FALSE(source.gps.empty());
    RinexNavWriter w(Options());
    for (const auto& r : source.gps) {
        KeplerData e;
        e.prn = r.prn;
        e.week = static_cast<int>(r.week);
        e.toe = r.toe;
        // Only the seconds of week are handed over. The writer has to find the week of toc from
        // toe, and the TocWeek comparison below checks that it does.
        e.toc = r.TocSecondsOfWeek();
        e.Omega0 = r.omega0;
        e.i0 = r.i0;
        e.omega = r.omega;
        // Squared here and rooted by the writer. The double rounding stays far below the 13 digits
        // that the file keeps.
        e.A = r.sqrtA * r.sqrtA;
        e.e = r.e;
        e.M0 = r.m0;
        e.OmegaDot = r.omegaDot;
        e.IDOT = r.idot;
        e.DeltaN = r.deltaN;
        e.Crs = r.crs;
        e.Crc = r.crc;
        e.Cis = r.cis;
        e.Cic = r.cic;
        e.Cus = r.cus;
        e.Cuc = r.cuc;
        e.af0 = r.af0;
        e.af1 = r.af1;
        e.af2 = r.af2;
        e.TGD = r.tgd;
        e.ura = static_cast<int>(testsupport::UraIndexFromMetres(r.accuracy));
        e.health = static_cast<int>(r.health);
        e.IODC = static_cast<int>(r.iodc);
        e.IODE = static_cast<int>(r.iode);
        e.TOW = r.transmissionTime;
        EXPECT_TRUE(w.Add(e)) << w.last_error();
    }
    testsupport::RinexNavFile back;
    ASSERT_TRUE(testsupport::ReadRinexNav(w.Files().at(0), back, error)) << error;
    const auto problems = ValidateRinexNav(w.Files()[0]);
    EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
    ASSERT_EQ(back.gps.size(), source.gps.size() - static_cast<std::size_t>(w.counts().duplicates));
    // No duplicates means that every source record was written, so the records on both sides match
    // by index in the loop below.
    EXPECT_EQ(w.counts().duplicates, 0);
    for (std::size_t i = 0; i < back.gps.size(); ++i) {
        const auto& a = source.gps[i];
        const auto& b = back.gps[i];
        const std::string what = "record " + std::to_string(i);
        EXPECT_EQ(b.prn, a.prn) << what;
        EXPECT_EQ(b.TocWeek(), a.TocWeek()) << what;
        EXPECT_EQ(b.TocSecondsOfWeek(), a.TocSecondsOfWeek()) << what;
        const double pairs[][2] = {{a.af0, b.af0},       {a.af1, b.af1},   {a.af2, b.af2},     {a.iode, b.iode},
                                   {a.crs, b.crs},       {a.deltaN, b.deltaN}, {a.m0, b.m0},   {a.cuc, b.cuc},
                                   {a.e, b.e},           {a.cus, b.cus},   {a.sqrtA, b.sqrtA}, {a.toe, b.toe},
                                   {a.cic, b.cic},       {a.omega0, b.omega0}, {a.cis, b.cis}, {a.i0, b.i0},
                                   {a.crc, b.crc},       {a.omega, b.omega}, {a.omegaDot, b.omegaDot},
                                   {a.idot, b.idot},     {a.week, b.week}, {a.health, b.health}, {a.tgd, b.tgd},
                                   {a.iodc, b.iodc},     {a.transmissionTime, b.transmissionTime}};
        // Compared to 13 significant digits rather than exactly, which is what a D19.12 field can
        // hold. Satellite and clock epoch are checked exactly above.
        for (const auto& p : pairs) ExpectD19(p[1], p[0], what);
    }
}

TEST_F(RinexNavWriterTest, GlonassRecordsCarryTheInterpretedFields) {
    struct Case {
        GlonassEph eph;
        double scale;  // the record's unit to kilometres
    };
    // The same kind of record with positions, velocities and accelerations in kilometres. The file
    // wants kilometres in both cases, so the writer must scale the first and leave this one alone.
    // ay is zero and needs no division.
    GlonassEph km = Glonass(5, kJune25 + 2700.0);
    km.x /= 1000.0;
    km.vx /= 1000.0;
    km.ax /= 1000.0f;
    km.y /= 1000.0;
    km.vy /= 1000.0;
    km.z /= 1000.0;
    km.vz /= 1000.0;
    km.az /= 1000.0f;
    const std::vector<Case> cases = {{Glonass(3, kJune25 + 900.0), 0.001}, {km, 1.0}};
    RinexNavWriter w(Options());
    // Both records go through one writer, so the unit must be settled per record and not once for
    // the file.
    for (const Case& c : cases) ASSERT_TRUE(w.Add(c.eph)) << w.last_error();
    const RinexNavContents f = Read(w.Files().at(0));
    ASSERT_EQ(f.records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const GlonassEph& g = cases[i].eph;
        const auto& r = f.records[i];
        const std::string what = "R" + std::to_string(g.prn);
        EXPECT_EQ(r.system, 'R');
        EXPECT_EQ(r.prn, g.prn);
        // tb in UTC: 00:15 and 00:45 on 2020-06-25.
        EXPECT_EQ(r.year, 2020);
        EXPECT_EQ(r.month, 6);
        EXPECT_EQ(r.day, 25);
        EXPECT_EQ(r.hour, 0);
        EXPECT_EQ(r.minute, i == 0 ? 15 : 45);
        EXPECT_EQ(r.second, 0);
        // Three clock values and four lines of four make 19. A record with three orbit lines would
        // have only 15, and the checks on values 15 to 18 would read past its end.
        ASSERT_EQ(r.values.size(), 3u + 4u * 4u) << what << ": 3.05 records have four orbit lines";
        const double s = cases[i].scale;
        // In file order: the clock line, then x, y and z, each with velocity, acceleration and one
        // extra value. The clock bias appears with its sign turned, as the file carries -tau_n.
        // For tb at 00:15 the frame time is 345600, the start of June 25, although the receipt
        // time lies 15000 s after tb.
        const std::vector<double> want = {
            // Frame time: tb - 15 min in UTC, whatever the receipt time says.
            -g.raw101, g.raw109, kJune25 + (i == 0 ? 900.0 : 2700.0) - 900.0,
            g.x * s,   g.vx * s, g.ax * s,
            1.0,  // health
            g.y * s,   g.vy * s, g.ay * s,
            -4.0,  // frequency number
            g.z * s,   g.vz * s, g.az * s,
            3.0,  // age
        };
        for (std::size_t k = 0; k < want.size(); ++k) ExpectD19(r.values[k], want[k], what + " value " + std::to_string(k));
        // Value 15 opens the fourth orbit line. The source record does not supply these four, so
        // each must show its own mark for unknown: a blank or a set number.
        EXPECT_TRUE(std::isnan(r.values[15])) << "status flags unknown: blank";
        EXPECT_EQ(r.values[16], 999999999.999) << "group delay difference unknown";
        EXPECT_EQ(r.values[17], 15.0) << "URAI unknown";
        EXPECT_TRUE(std::isnan(r.values[18])) << "health flags unknown: blank";
    }
}

// Values for the header come in after the file has been opened. They must appear in the header of
// that same file without damage to the records behind it.
TEST_F(RinexNavWriterTest, HeaderTakesIonosphereUtcAndLeapSecondsAsTheyArrive) {
    RinexNavWriter w(Options());
    ASSERT_TRUE(w.Add(Ephemeris(1, kJune25 + 14400.0)));
    RinexNavContents before = Read(w.Files().at(0));
    // Until a value arrives its labelled line must be missing altogether; a line of zeros would
    // read as real coefficients.
    EXPECT_TRUE(HeaderLine(before, "IONOSPHERIC CORR").empty());
    EXPECT_TRUE(HeaderLine(before, "LEAP SECONDS").empty());

    IONOT iono;
    const double alpha[4] = {4.6566e-09, 1.4901e-08, -5.9605e-08, -1.1921e-07};
    const double beta[4] = {8.1920e+04, 9.8304e+04, -6.5536e+04, -5.2429e+05};
    for (int k = 0; k < 4; ++k) {
        iono.alpha[k] = alpha[k];
        iono.beta[k] = beta[k];
    }
    w.NoteIono(iono);
    UTCT utc;
    utc.A0 = 9.3132257462e-10;
    utc.A1 = 2.664535259e-15;
    utc.tot = 589824;
    utc.WNt = 2111;
    utc.dtLS = 18;
    utc.dtLSF = 18;
    utc.WN_LSF = 1929;
    utc.DN = 7;
    w.NoteUtc(utc);
    ASSERT_TRUE(w.Add(Glonass(3, kJune25 + 900.0)));

    const RinexNavContents after = Read(w.Files()[0]);
    ASSERT_EQ(after.records.size(), 2u) << "the records survive the header's rewrite";
    // Five characters of name and four fields of 12 make the 53 columns compared.
    EXPECT_EQ(HeaderLine(after, "IONOSPHERIC CORR", 0).substr(0, 53),
              "GPSA   4.6566E-09  1.4901E-08 -5.9605E-08 -1.1921E-07");
    EXPECT_EQ(HeaderLine(after, "IONOSPHERIC CORR", 1).substr(0, 53),
              "GPSB   8.1920E+04  9.8304E+04 -6.5536E+04 -5.2429E+05");
    // The two coefficients have different widths, 17 with 10 decimals and 16 with 9, followed by 7
    // columns for the time and 5 for the week: 50 together with the name.
    EXPECT_EQ(HeaderLine(after, "TIME SYSTEM CORR").substr(0, 50), "GPUT  9.3132257462E-10 2.664535259E-15 589824 2111");
    EXPECT_EQ(HeaderLine(after, "LEAP SECONDS").substr(0, 24), "    18    18  1929     7");
    const auto lines = testsupport::ReadLines(w.Files()[0]);
    // The text sought is URAI 15 in the last line of the GLONASS record, after which only a blank
    // field follows. A file cut short would not end with it.
    EXPECT_NE(lines.back().find("1.500000000000E+01"), std::string::npos) << "the file ends with a whole record";
}

TEST_F(RinexNavWriterTest, KeepsEachRecordOnceAndSplitsByTransmission) {
    RinexNavOptions o = Options();
    // With a split the long names are used although Options() sets a file name, as the folder
    // listing below shows.
    o.split = Split::kDaily;
    RinexNavWriter w(o);
    const KeplerData e = Ephemeris(1, kJune25 + 14400.0);
    EXPECT_TRUE(w.Add(e));
    EXPECT_FALSE(w.Add(e)) << "the receiver repeats what it has";
    KeplerData upload = e;
    // A changed IODE alone makes a new record, while an identical one is only counted as a
    // duplicate.
    upload.IODE = 59;
    EXPECT_TRUE(w.Add(upload)) << "a new issue with the same toe";
    KeplerData bad = e;
    // Outside the GPS numbers 1 to 32. It is counted as rejected, separately from duplicates.
    bad.prn = 40;
    EXPECT_FALSE(w.Add(bad));
    EXPECT_TRUE(w.Add(Ephemeris(1, kJune25 + 86400.0 + 7200.0)));  // sent on June 26
    // The three written records are the first, the upload and the next day's. That last one has
    // its toe at 02:00 on June 26 and was sent 3894 s earlier, at 00:55:06, so its transmission
    // already falls on the second day.
    EXPECT_EQ(w.counts().gps, 3);
    EXPECT_EQ(w.counts().duplicates, 1);
    EXPECT_EQ(w.counts().rejected, 1);
    ASSERT_EQ(w.Files().size(), 2u);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"QVLN00XXX_R_20201770000_01D_MN.rnx",
                                                     "QVLN00XXX_R_20201780000_01D_MN.rnx"}));
    EXPECT_EQ(Read(w.Files()[0]).records.size(), 2u);
    EXPECT_EQ(Read(w.Files()[1]).records.size(), 1u);
}

// Add also takes receiver blocks and sorts them by kind. Ionosphere and UTC blocks count as taken
// although they produce header lines and no record, which is why the file ends up with two records
// from four accepted blocks.
TEST_F(RinexNavWriterTest, TakesTheBlocksOfItsKinds) {
    RinexNavWriter w(Options());
    const KeplerData e = Ephemeris(9, kJune25 + 14400.0);
    const GlonassEph g = Glonass(7, kJune25 + 900.0);
    IONOT iono;
    iono.alpha[0] = 1e-8;
    UTCT utc;
    utc.WNt = 2111;
    utc.dtLS = 18;
    EXPECT_TRUE(w.Add(RawEphBlock(&e)));
    EXPECT_TRUE(w.Add(RawEphGloBlock(&g)));
    EXPECT_TRUE(w.Add(IonoRawBlock(&iono)));
    EXPECT_TRUE(w.Add(UTCTimeBlock(&utc)));
    // A block of a kind the navigation file has no place for is declined with false.
    EXPECT_FALSE(w.Add(WeatherData(1.0, 20.0, 50.0, 1013.0)));
    const RinexNavContents f = Read(w.Files().at(0));
    EXPECT_EQ(f.records.size(), 2u);
    EXPECT_FALSE(HeaderLine(f, "IONOSPHERIC CORR").empty());
    EXPECT_EQ(HeaderLine(f, "LEAP SECONDS").substr(0, 6), "    18");
}

namespace {

// Only the first coefficient varies between calls. It is the first number on the GPSA line, so the
// tests can tell from that line which value was kept.
IONOT Iono(double alpha0) {
    IONOT iono;
    iono.alpha[0] = alpha0;
    iono.beta[0] = 8.192e4;
    return iono;
}

// Throws if the file does not exist, which fails the test instead of giving a size of zero.
std::uintmax_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

}  // namespace

// A hostile stream: each input alternates between two values. The work is
// counted in bytes written: it must not grow with the number of changes.
TEST_F(RinexNavWriterTest, AlternatingInputCostsNoRewrites) {
    constexpr int kRecords = 200000;
    RinexNavWriter w(Options());
    KeplerData a = Ephemeris(5, kJune25 + 14400.0);
    KeplerData b = a;
    // The two GPS records differ in issue and the two GLONASS ones in tb, so there are four
    // distinct records however often they alternate. Remembering just the last record would write
    // all of them again each time.
    b.IODE = 59;
    GlonassEph g = Glonass(3, kJune25 + 900.0);
    GlonassEph h = Glonass(3, kJune25 + 2700.0);
    for (int i = 0; i < kRecords; ++i) {
        w.Add(i % 2 ? a : b);
        w.Add(i % 2 ? g : h);
        // Comes after the Adds, so the file is already open when the first value arrives. On pass
        // 0 that is 2.0e-8; the last pass is odd and leaves 1.0e-8 as the latest.
        w.NoteIono(Iono(i % 2 ? 1.0e-8 : 2.0e-8));
    }
    const std::string path = w.Files().at(0);
    EXPECT_EQ(w.counts().gps, 2);
    EXPECT_EQ(w.counts().glonass, 2);
    // Of 400000 records offered the first four are written and the other 399996 are duplicates.
    EXPECT_EQ(w.counts().duplicates, 2L * kRecords - 4);
    // The ionosphere's first value filled the header; every change after it
    // is counted for the next file, none rewrote this one.
    EXPECT_EQ(w.counts().header_changes, kRecords - 1);
    const std::uintmax_t size = FileSize(path);
    EXPECT_LT(size, 4000u) << "four records and a header";
    // Bytes written: the file once, plus the two ionosphere lines in place.
    EXPECT_EQ(static_cast<std::uintmax_t>(w.counts().bytes), size + 2 * 81);
    const RinexNavContents f = Read(path);
    EXPECT_EQ(f.records.size(), 4u);
    EXPECT_EQ(HeaderLine(f, "IONOSPHERIC CORR").substr(5, 12), "  2.0000E-08") << "the first value";

    // The latest value opens the next file.
    w.Close();
    // A record is needed to open the next file. Its header takes the latest ionosphere value
    // although nothing was noted since Close.
    w.Add(Ephemeris(6, kJune25 + 14400.0));
    const RinexNavContents next = Read(w.Files().at(1));
    EXPECT_EQ(HeaderLine(next, "IONOSPHERIC CORR").substr(5, 12), "  1.0000E-08");
}

// Many different records: each is written once, the file grows by exactly
// its records, and the writer keeps no list of them.
TEST_F(RinexNavWriterTest, DistinctRecordsAreAppendedOnce) {
    constexpr int kRecords = 20000;
    RinexNavWriter w(Options());
    const KeplerData first = Ephemeris(1, kJune25);
    // All fields have fixed widths, so one formatted record gives the length for every satellite
    // and toe.
    const std::size_t record = RinexNavWriter::GpsRecord(first).size();
    for (int i = 0; i < kRecords; ++i) {
        // Runs through PRN 1 to 32 and then moves toe on by 16 s: i = 33 is PRN 2 with toe 16 s
        // later. No pair of satellite and toe comes twice, so each Add must succeed.
        KeplerData e = Ephemeris(1 + i % 32, kJune25 + 16.0 * (i / 32));
        e.IODE = i % 256;
        ASSERT_TRUE(w.Add(e)) << i;
    }
    const std::uintmax_t size = FileSize(w.Files().at(0));
    // Bytes written equal to the file size means that each byte was written once. Any rewrite
    // would make the count larger.
    EXPECT_EQ(static_cast<std::uintmax_t>(w.counts().bytes), size) << "nothing written twice";
    const std::size_t header = testsupport::ReadLines(w.Files()[0]).size();
    EXPECT_NEAR(static_cast<double>(size), static_cast<double>(kRecords * record), 81.0 * static_cast<double>(header));
}

TEST_F(RinexNavWriterTest, HeaderRecordsArrivingLateFillTheirKeptRoom) {
    RinexNavWriter w(Options());
    ASSERT_TRUE(w.Add(Ephemeris(1, kJune25 + 14400.0)));
    // Taken after the first record, with the header lines still waiting for their values.
    const std::uintmax_t before = FileSize(w.Files()[0]);
    UTCT utc;
    utc.A0 = 1.0e-9;
    utc.tot = 589824;
    utc.WNt = 2111;
    utc.dtLS = 18;
    utc.dtLSF = 18;
    utc.WN_LSF = 2111;
    utc.DN = 7;
    w.NoteUtc(utc);
    w.NoteIono(Iono(3.0e-8));
    // An unchanged size shows that the new lines replaced others of equal length, so the records
    // behind them did not have to move.
    EXPECT_EQ(FileSize(w.Files()[0]), before) << "filled in place";
    const RinexNavContents f = Read(w.Files()[0]);
    EXPECT_EQ(f.records.size(), 1u);
    EXPECT_EQ(HeaderLine(f, "TIME SYSTEM CORR").substr(0, 5), "GPUT ");
    EXPECT_EQ(HeaderLine(f, "LEAP SECONDS").substr(0, 12), "    18    18");
    // Filling a line that was waiting is not a change. The counter is for values that differ from
    // what the header already holds.
    EXPECT_EQ(w.counts().header_changes, 0);
    // The reserved lines carry this text until they are filled. Ionosphere, GPS-UTC and leap
    // seconds have all arrived, so none may be left.
    for (const std::string& l : f.header) EXPECT_EQ(l.find("none received"), std::string::npos) << l;
}

// Without the week the decoder's date falls in 1980. Such a record would be dated decades wrong,
// so it is refused and counted.
TEST_F(RinexNavWriterTest, GlonassRecordDatedWithoutTheWeekIsRefused) {
    RinexNavWriter w(Options());
    GlonassEph g = Glonass(4, kJune25 + 900.0);
    // Day 177 of 1980, as the decoder dates it at week 0.
    g.ref_time = static_cast<int>(176 * 86400.0 + 5 * 86400.0 + 900.0 - mTime::kGpsToRogue);
    EXPECT_FALSE(RinexNavWriter::GlonassDated(g));
    EXPECT_FALSE(w.Add(g));
    EXPECT_EQ(w.counts().rejected, 1);
    // The refusal comes before any file is opened; otherwise a wrong date could name a file that
    // holds nothing.
    EXPECT_TRUE(w.Files().empty());
}

TEST_F(RinexNavWriterTest, LongNameIsTheFirstEpochsNotTheFirstRecords) {
    struct Case {
        // Time of the first observation epoch, when there is one. It goes before the records' own
        // times, which may be earlier: here 05:02 against 02:55.
        std::optional<double> data_start;
        const char* name;
    };
    const double tx = kWeek * 604800.0 + kJune25 + 14400.0 - 3894.0;  // 02:55:06
    const std::vector<Case> cases = {
        {kWeek * 604800.0 + kJune25 + 5 * 3600.0 + 120.0, "QVLN00XXX_R_20201770502_00U_MN.rnx"},
        {std::nullopt, "QVLN00XXX_R_20201770255_00U_MN.rnx"},  // no epoch: the earliest record
    };
    for (const Case& c : cases) {
        // The folder is named after the running test, so this is the fixture's path again, emptied
        // and recreated for each case. It is declared before the writer and so removed after it.
        outputrig::ScratchDir d;
        RinexNavOptions o = Options();
        o.directory = d.str();
        o.file_name.clear();
        RinexNavWriter w(o);
        ASSERT_TRUE(w.Add(Ephemeris(1, kJune25 + 14400.0)));
        ASSERT_TRUE(w.Add(Ephemeris(2, kJune25 + 14400.0 + 7200.0)));
        // Given only after both records were written, yet it decides the name. The name is
        // therefore checked after Close.
        if (c.data_start) w.NoteDataStart(*c.data_start);
        w.Close();
        // Exactly one file may be there, so nothing is left under an earlier name. tx is only
        // printed on failure.
        EXPECT_EQ(d.Names(), std::vector<std::string>{c.name}) << tx;
        ASSERT_EQ(w.Files().size(), 1u);
        EXPECT_EQ(Read(w.Files()[0]).records.size(), 2u);
    }
}

// A restarted run continues the period's file: it takes over which reserved
// header lines are filled and the keys of the records there, so a record
// already written (a GPS one broadcast again at a later time, a GLONASS one
// of the same text) is not written again, and a value the file still waits
// for fills its reserved line in place.
TEST_F(RinexNavWriterTest, ARestartTakesOverTheReservedLinesAndTheKeys) {
    RinexNavOptions o = Options();
    o.file_name.clear();
    // The daily period gives both writers the same path, which is how the second one finds the
    // file of the first.
    o.split = Split::kDaily;
    const KeplerData gps = Ephemeris(1, kJune25 + 14400.0);
    const GlonassEph glonass = Glonass(3, kJune25 + 900.0);
    std::string path;
    {
        // Leaves its scope without Close, as at the end of a run. What is in the file then is all
        // that the second writer can learn from.
        RinexNavWriter w(o);
        ASSERT_TRUE(w.Add(gps)) << w.last_error();
        ASSERT_TRUE(w.Add(glonass)) << w.last_error();
        w.SetLeapSeconds(18);
        path = w.Files().at(0);
    }
    const std::uintmax_t first_size = FileSize(path);
    RinexNavWriter w(o);
    // Noted before this writer has touched a file. The value must wait and go into the reserved
    // lines once the existing file is taken over.
    w.NoteIono(Iono(1.0e-8));
    KeplerData again = gps;
    // The transmission time is not part of what identifies a GPS record, so the later broadcast
    // must still match the one in the file.
    again.TOW += 30.0;  // the same issue, broadcast again
    EXPECT_FALSE(w.Add(again)) << "its key is in the file";
    EXPECT_FALSE(w.Add(glonass)) << "its text is in the file";
    ASSERT_TRUE(w.Add(Ephemeris(2, kJune25 + 14400.0))) << w.last_error();
    // The header has 18 from the first run. The different value is counted as a change and leaves
    // the line alone, as the checks below show.
    w.SetLeapSeconds(17);  // the file's header has its value already
    w.Close();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(w.Failures().empty()) << w.Failures().front();
    EXPECT_EQ(w.Files(), std::vector<std::string>{path});
    EXPECT_EQ(w.counts().duplicates, 2);
    EXPECT_EQ(w.counts().header_changes, 1);
    // Only the new record was appended; the ionosphere went into its room.
    EXPECT_EQ(static_cast<std::uintmax_t>(w.counts().bytes), FileSize(path) - first_size + 2 * 81);

    const RinexNavContents f = Read(path);
    ASSERT_EQ(f.records.size(), 3u);
    EXPECT_EQ(HeaderLine(f, "IONOSPHERIC CORR").substr(5, 12), "  1.0000E-08");
    EXPECT_EQ(HeaderLine(f, "LEAP SECONDS").substr(0, 6), "    18");
    std::string header;
    for (const std::string& l : f.header) header += l + '\n';
    EXPECT_EQ(header.find("GPS ionosphere (GPSA, GPSB): none received yet"), std::string::npos);
    // SetLeapSeconds filled only the leap second line. No UTC parameters were given in either run,
    // so the room for GPUT must stay reserved.
    EXPECT_NE(header.find("GPS-UTC (GPUT): none received yet"), std::string::npos) << "still waits";
}
