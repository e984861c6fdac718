/*
 * Plays one hour of real station observations with a day of navigation data through the RINEX
 * source and checks the results against values known from the files. The first tests look at
 * single epochs and at the answers to navigation requests; another turns the whole file into an
 * RT27 recording and reads it back both with the test's own parser and with the receiver decoder.
 * Each of these opens its own source from the two shared files. The last test needs no shared
 * data: it writes small broken files and checks that the error text names the cause and the path.
 */
#include "simrx/rinex_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "sim/be_reader.h"
#include "simrx/recording.h"
#include "simrx/stream_reader.h"
#include "support/quevlan_harness.h"
#include "support/shared_data.h"

namespace {

using simrx::Signal;

// In RINEX 3 long names, 20201770000 is the start, day 177 of 2020 at 00:00, 01H the length and
// 30S the spacing. One hour at 30 s gives the 120 epochs expected below, and the start is week
// 2111, second 4 * 86400 = 345600.
constexpr const char* kObs = "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx";
constexpr const char* kNav = "rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx";

TEST(RinexSource, PlaysTheObservationFile) {
    QV_REQUIRE_SHARED(obs, kObs);
    QV_REQUIRE_SHARED(nav, kNav);
    std::string error;
    auto src = simrx::RinexSource::Open(obs, nav, {}, &error);
    ASSERT_TRUE(src) << error;
    EXPECT_EQ(src->Observations().epochs.size(), 120u);
    EXPECT_EQ(src->Start().week, 2111);
    EXPECT_DOUBLE_EQ(src->Start().sow, 345600.0);
    EXPECT_NEAR(src->Site().latitudeDeg, 55.49, 0.01);  // the station's header position

    // First epoch, G05, as the file has it: L1 C/A code, phase and Doppler.
    const auto e = src->Observe(src->Start(), 0.0, true);
    ASSERT_TRUE(e);
    const auto* g05 = e->Find({simrx::System::kGps, 5});
    ASSERT_NE(g05, nullptr);
    const auto* l1 = g05->Find(Signal::kL1CA);
    EXPECT_DOUBLE_EQ(l1->pseudorange, 20947300.931);
    // The source keeps the sign the file gives the phase; it is negated only in the written
    // record, as the RT27 test below shows.
    EXPECT_DOUBLE_EQ(l1->phase, 110078836.389);
    EXPECT_DOUBLE_EQ(l1->doppler, -1037.205);
    EXPECT_DOUBLE_EQ(l1->snr, 50.5);
    EXPECT_TRUE(g05->Find(Signal::kL2P));
    EXPECT_TRUE(g05->Find(Signal::kL2C));
    // Every satellite the station saw is above its horizon by the ephemerides.
    int glonass = 0;
    for (const auto& s : e->satellites) {
        EXPECT_GT(s.elevation, -1.0) << s.id.number;
        if (s.id.system == simrx::System::kGlonass) {
            ++glonass;
            // The GPS satellite above carries two L2 signals at once, but a GLONASS satellite must
            // come with one at most.
            EXPECT_FALSE(s.Find(Signal::kL2CA) && s.Find(Signal::kL2P)) << s.id.number;  // one L2 block
        }
    }
    EXPECT_GT(glonass, 5);
    // A mask leaves out the low ones; GPS only when GLONASS is not asked for.
    const auto masked = src->Observe(src->Start(), 30.0, false);
    // Strictly fewer is certain even if no GPS satellite is below 30 degrees, because more than
    // five GLONASS satellites drop out.
    EXPECT_LT(masked->satellites.size(), e->satellites.size());
    for (const auto& s : masked->satellites) {
        EXPECT_GE(s.elevation, 30.0);
        EXPECT_EQ(s.id.system, simrx::System::kGps);
    }
    // Epochs on the file's 30 s grid; a 60 s interval takes every other one.
    EXPECT_DOUBLE_EQ(src->NextEpoch(src->Start(), 1000)->sow, 345630.0);
    EXPECT_DOUBLE_EQ(src->NextEpoch(src->Start(), 60000)->sow, 345660.0);
    // The last of the 120 epochs is at 119 * 30 = 3570 s after the start, so nothing follows it.
    EXPECT_FALSE(src->NextEpoch({2111, 345600.0 + 3570.0}, 1000));
}

TEST(RinexSource, NavigationAnswersTheRequests) {
    QV_REQUIRE_SHARED(obs, kObs);
    QV_REQUIRE_SHARED(nav, kNav);
    std::string error;
    auto src = simrx::RinexSource::Open(obs, nav, {}, &error);
    ASSERT_TRUE(src) << error;
    // G01's data sets of the day: sent at 02:55 (toe 04:00) and 05:00 (toe
    // 06:00). In force is the last one sent; before the first, the nearest.
    struct Case {
        double now;
        std::uint32_t toe;
    };
    // With the day starting at 345600, 380000 is 09:33, after the 05:00 set, so toe is 06:00 =
    // 367200. 359000 is 03:43, when only the 02:55 set has been sent, so toe is 04:00 = 360000.
    // 346000 is 00:06, before both, and the nearer toe is again 360000.
    for (const Case c : std::vector<Case>{{380000.0, 367200}, {359000.0, 360000}, {346000.0, 360000}}) {
        const auto eph = src->GpsEphemeris(1, {2111, c.now});
        ASSERT_TRUE(eph);
        EXPECT_EQ(eph->toe, c.toe) << c.now;
        EXPECT_EQ(eph->week, 2111);
        // The field holds the semi-major axis itself, about 26,560 km, while RINEX gives its
        // square root.
        EXPECT_NEAR(std::sqrt(eph->a), 5153.7, 0.1);
    }
    const simrx::GpsTime now{2111, 346000.0};
    EXPECT_TRUE(src->GpsAlmanac(1, now, true));
    const auto iu = src->IonoUtc(now);
    ASSERT_TRUE(iu);
    EXPECT_DOUBLE_EQ(iu->alpha[0], 4.6566e-09);
    EXPECT_DOUBLE_EQ(iu->leapSeconds, 18.0);
    const auto glo = src->GlonassEphemeris(1, now);
    ASSERT_TRUE(glo);
    // RINEX gives GLONASS positions in kilometres, so a missed conversion would leave about 25,500
    // here and fail.
    EXPECT_GT(simrx::Norm(glo->position), 25'000e3);  // metres
    // 25 June in a leap year: 31 + 29 + 31 + 30 + 31 + 25 = 177.
    EXPECT_EQ(glo->dayNumber, 177);
    const auto alm = src->GlonassAlmanac(1, now);
    ASSERT_TRUE(alm);
    EXPECT_NEAR(alm->inclination / simrx::kDegree, 64.8, 1.0);
}

TEST(RinexSource, RecordsTheFileAsRt27) {
    QV_REQUIRE_SHARED(obs, kObs);
    QV_REQUIRE_SHARED(nav, kNav);
    std::string error;
    auto src = simrx::RinexSource::Open(obs, nav, {}, &error);
    ASSERT_TRUE(src) << error;
    simrx::RecordingOptions o;
    o.epochs = 0;  // the whole file
    // Equal to the file's spacing, so no epoch is skipped; 60000 would take every other one.
    o.intervalMs = 30000;
    o.elevationMask = 0.0;
    const auto rec = simrx::MakeRecording(o, *src);
    EXPECT_EQ(rec.epochs.size(), 120u);
    const auto records = simrxtest::Records(simrxtest::Split(rec.bytes));
    const auto& first = records.front();
    ASSERT_EQ(first.type, 6);
    const auto rt27 = simrxtest::ReadRt27(first.data);
    EXPECT_EQ(rt27.ms, 345600000u);
    bool found = false;
    for (const auto& s : rt27.sats) {
        // Satellite numbers repeat between systems, so the type has to match too; type 0 is GPS.
        if (s.type != 0 || s.id != 5) continue;
        found = true;
        // The range is stored in steps of 1/128 m, so rounding costs at most 1/256 = 0.0039 m. The
        // phase step is 1/32768 cycle, well inside its tolerance.
        EXPECT_NEAR(s.signals[0].range, 20947300.931, 0.004);
        EXPECT_NEAR(s.signals[0].phase, -110078836.389, 1e-4);
    }
    // Without this the loop would pass with no comparison made if G05 were absent.
    EXPECT_TRUE(found);

    // And the receiver decoder takes every epoch of it.
    testsupport::QuevlanHarness h;
    h.Feed(rec.bytes);
    ASSERT_EQ(h.epochs.size(), 120u);
    const EPO_DATA& e = h.epochs[0];
    for (int i = 0; i < e.ReadUint8Epo(1); ++i) {
        if (e.ReadUint8Obs(4, i) != 5) continue;
        // The decoder gives the phase back with the file's sign, undoing the minus seen in the
        // record.
        EXPECT_NEAR(e.ReadDoubleObs(20, i), 110078836.389, 1e-4);
        EXPECT_NEAR(e.ReadDoubleObs(15, i), 20947300.931, 0.004);
    }
    // The recording carries ephemerides as well as observation records.
    EXPECT_GT(h.ephs.size(), 25u);
}

TEST(RinexSource, ExplainsBadFiles) {
    // The process id keeps test programs running at the same time from writing to the same file.
    const std::string path = ::testing::TempDir() + "simrx_bad_" + std::to_string(getpid()) + ".rnx";
    struct Case {
        const char* content;
        const char* expected;
    };
    // Each content gets past the check that stops the one before it: a wrong version, then a
    // header without an end, then a complete header followed by an epoch in month 13.
    const std::vector<Case> cases = {
        {"     2.11           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n", "not 3.xx"},
        {"     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n", "END OF HEADER"},
        {"     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n"
         "G    1 C1C                                                  SYS / # / OBS TYPES\n"
         "                                                            END OF HEADER\n"
         "> 2020 13 25 00 00  0.0000000  0  1\n",
         "epoch time out of range"},
    };
    for (const Case& c : cases) {
        {
            // The stream lives in its own block so that the content is flushed and the file closed
            // before Open reads it.
            std::ofstream f(path);
            f << c.content;
        }
        std::string error;
        EXPECT_FALSE(simrx::RinexSource::Open(path, "", {}, &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(simrx::RinexSource::Open(path + ".missing", "", {}, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    std::remove(path.c_str());
}

}  // namespace
