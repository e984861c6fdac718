// Real observations end to end through both programs: quevlan-sim plays a
// station's RINEX file into a recording (as an RT27 receiver sends it),
// quevlan replays the recording into RINEX, and every value read back agrees
// with the file within the resolution of the record's fields and of the
// three decimals both files are written with.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/program_run.h"
#include "support/rinex_obs_reader.h"
#include "support/shared_data.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::ReadAll;
using testsupport::RinexObsEpoch;
using testsupport::RinexObsFile;
using testsupport::RinexObsValue;
using testsupport::RinexSatObs;
using testsupport::RunProgram;

// Half a step of each field, plus half of the last printed decimal.
constexpr double kPrint = 0.0005;
const double kL1RangeTol = std::ldexp(1.0, -8) + kPrint;   // 4 bytes at 2^-7 m
const double kL2RangeTol = std::ldexp(1.0, -9) + kPrint;   // difference at 2^-8 m
const double kPhaseTol = std::ldexp(1.0, -16) + kPrint;    // 2^-15 cycles
const double kDopplerTol = std::ldexp(1.0, -9) + 1e-3 + kPrint;  // 2^-8 Hz, kept as a float
const double kSnrTol = 0.05 + 1e-4 + kPrint;               // 0.1 dB-Hz
// L2 differences beyond this do not fit their field: the signal is left out.
constexpr double kMaxRangeDifference = 127.0;
constexpr std::size_t kMaxSatellites = 24;  // an RT27 record carries at most 24
// The decoder derives the L2 Doppler from the L1 one by the carrier ratio.
constexpr double kGpsL2PerL1 = 60.0 / 77.0;
constexpr double kGlonassL2PerL1 = 7.0 / 9.0;
constexpr int kEpochs = 300;  // a short window: at most the first 300

struct Case {
    const char* name;
    const char* obs;
    const char* nav;  // empty: none
};

const std::vector<Case> kCases = {
    // RINEX 3.05, GPS (L2 as W, L2C as L) and GLONASS (L2 C/A and P), with navigation.
    {"esbc", "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx", "rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx"},
    // RINEX 3.02, L2C as the M code (S), without navigation (elevations 0).
    {"larm", "rinex/LARM0010.22O", ""},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A pair of signals: where the source file has it and where the replay
// writes it (band and attribute).
struct SignalMap {
    std::string from;
    std::vector<std::string> to;  // the first the output has
    bool l1 = false;
};

// The signals the receiver carries for a satellite of the source file:
// GPS L1 C/A, L2 P(Y) and L2C (the first attribute of each the file has);
// GLONASS L1 C/A and one L2 block, C/A where the satellite has it, else P.
std::vector<SignalMap> SignalsOf(const RinexObsFile& f, const RinexSatObs& s) {
    std::vector<SignalMap> out;
    auto first = [&f, &s](std::initializer_list<const char*> attrs) -> std::string {
        for (const char* a : attrs)
            if (f.TypeIndex(s.system, std::string("C") + a) >= 0) return a;
        return "";
    };
    out.push_back({"1C", {"1C"}, true});
    if (s.system == 'G') {
        if (auto a = first({"2W", "2P", "2Y"}); !a.empty()) out.push_back({a, {"2W"}});
        if (auto a = first({"2L", "2X", "2S"}); !a.empty()) out.push_back({a, {a}});
    } else {
        const bool ca = f.Value(s, "C2C").present || f.Value(s, "L2C").present;
        // The one L2 block of a GLONASS satellite: the writer names L2 C/A
        // either way (as 2C or in the P slot), so both are looked at.
        if (ca || f.TypeIndex('R', "C2P") >= 0) out.push_back({ca ? "2C" : "2P", {"2C", "2P"}});
    }
    return out;
}

struct Values {
    RinexObsValue c, l, d, s;
    bool Any() const { return c.present || l.present || d.present || s.present; }
};

Values Get(const RinexObsFile& f, const RinexSatObs& s, const std::string& attr) {
    return {f.Value(s, "C" + attr), f.Value(s, "L" + attr), f.Value(s, "D" + attr), f.Value(s, "S" + attr)};
}

bool Has(const RinexObsValue& v) { return v.present && v.value != 0.0; }

std::string Key(const RinexSatObs& s) {
    char b[8];
    std::snprintf(b, sizeof b, "%c%02d", s.system, s.prn);
    return b;
}

class FromRinex : public ::testing::TestWithParam<Case> {};

TEST_P(FromRinex, ReplayReproducesTheObservations) {
#if !defined(QUEVLAN_PROGRAM) || !defined(QUEVLAN_SIM_PROGRAM)
    GTEST_SKIP() << "the quevlan and quevlan-sim programs are not built in this tree";
#else
    const Case& c = GetParam();
    QV_REQUIRE_SHARED(obs_path, c.obs);
    std::string nav_path;
    if (*c.nav) {
        nav_path = testsupport::SharedDataPath(c.nav);
        if (nav_path.empty()) GTEST_SKIP() << "shared data file " << c.nav << " not found beside the repository";
    }
    const fs::path dir = fs::path(::testing::TempDir()) /
                         ("from_rinex_" + std::string(c.name) + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path rec = dir / "rec.qvl";

    // Every satellite above the horizon, none left out by the mask.
    std::string sim = Quote(QUEVLAN_SIM_PROGRAM) + " --from-rinex " + Quote(obs_path);
    if (!nav_path.empty()) sim += " " + Quote(nav_path);
    sim += " --file " + Quote(rec.string()) + " --epochs " + std::to_string(kEpochs) +
           " --elevation-mask 0 --quiet";
    ASSERT_EQ(RunProgram(sim, dir / "sim.log"), 0) << sim << "\n" << ReadAll(dir / "sim.log");
    const std::string replay = Quote(QUEVLAN_PROGRAM) + " replay " + Quote(rec.string()) + " --rinex " +
                               Quote((dir / "rinex").string());
    ASSERT_EQ(RunProgram(replay, dir / "replay.log"), 0) << replay << "\n" << ReadAll(dir / "replay.log");

    fs::path written;
    for (const auto& e : fs::directory_iterator(dir / "rinex"))
        if (e.path().string().ends_with("_MO.rnx")) written = e.path();
    ASSERT_FALSE(written.empty()) << "no observation file written: " << ReadAll(dir / "replay.log");

    RinexObsFile src, out;
    std::string error;
    ASSERT_TRUE(src.Read(obs_path, &error)) << error;
    ASSERT_TRUE(out.Read(written.string(), &error)) << error;

    std::map<std::pair<int, long>, const RinexObsEpoch*> by_time;
    for (const RinexObsEpoch& e : out.epochs) by_time[{e.gps_week, std::lround(e.seconds_of_week * 1000.0)}] = &e;

    std::set<std::string> hidden_slip;  // slipped while left out: the next showing flags it
    // Per satellite, each epoch that has it: W written, - left out.
    std::map<std::string, std::string> passes;
    std::size_t epochs = 0, values = 0;
    for (const RinexObsEpoch& se : src.epochs) {
        if (epochs == static_cast<std::size_t>(kEpochs)) break;
        std::vector<const RinexSatObs*> carried;  // GPS and GLONASS with an L1 C/A range
        for (const RinexSatObs& s : se.satellites)
            if ((s.system == 'G' || s.system == 'R') && Has(src.Value(s, "C1C"))) carried.push_back(&s);
        if (carried.empty()) continue;
        ++epochs;
        const std::string when = std::to_string(se.gps_week) + "/" + std::to_string(se.seconds_of_week);
        const auto it = by_time.find({se.gps_week, std::lround(se.seconds_of_week * 1000.0)});
        ASSERT_NE(it, by_time.end()) << "epoch " << when << " not written";
        const RinexObsEpoch& oe = *it->second;

        std::map<std::string, const RinexSatObs*> written_sats;
        for (const RinexSatObs& s : oe.satellites) written_sats[Key(s)] = &s;
        EXPECT_LE(written_sats.size(), std::min(carried.size(), kMaxSatellites)) << "epoch " << when;
        for (const auto& [sat, o] : written_sats) {
            const bool known = std::any_of(carried.begin(), carried.end(),
                                           [&want = sat](const RinexSatObs* s) { return Key(*s) == want; });
            EXPECT_TRUE(known) << "epoch " << when << ": " << sat << " written without an L1 C/A range in the file";
        }

        for (const RinexSatObs* s : carried) {
            const std::string sat = Key(*s);
            const auto w = written_sats.find(sat);
            bool slipped = false;
            for (const SignalMap& m : SignalsOf(src, *s)) slipped |= Get(src, *s, m.from).l.lli & 1;
            // The record keeps the highest 24; a crowded epoch says nothing.
            if (carried.size() <= kMaxSatellites) passes[sat] += w == written_sats.end() ? '-' : 'W';
            if (w == written_sats.end()) {
                if (slipped) hidden_slip.insert(sat);
                continue;
            }
            const RinexSatObs& o = *w->second;
            const double l1_range = src.Value(*s, "C1C").value;
            const RinexObsValue& l1_doppler = src.Value(*s, "D1C");
            for (const SignalMap& m : SignalsOf(src, *s)) {
                const std::string what = "epoch " + when + " " + sat + " " + m.from;
                const Values want = Get(src, *s, m.from);
                Values got;
                for (const std::string& to : m.to) {
                    got = Get(out, o, to);
                    if (got.Any()) break;
                }
                if (!Has(want.c) && !Has(want.l)) {
                    EXPECT_FALSE(got.c.present || got.l.present) << what << ": written without a source value";
                    continue;
                }
                if (!got.Any()) {
                    // Only a difference too large for its field leaves a signal out.
                    EXPECT_TRUE(!m.l1 && Has(want.c) && std::fabs(want.c.value - l1_range) >= kMaxRangeDifference)
                        << what << ": signal not written";
                    continue;
                }
                ++values;
                EXPECT_EQ(got.c.present, Has(want.c)) << what << " code";
                if (Has(want.c) && got.c.present) {
                    EXPECT_NEAR(got.c.value, want.c.value, m.l1 ? kL1RangeTol : kL2RangeTol) << what << " code";
                }
                EXPECT_EQ(got.l.present, Has(want.l)) << what << " phase";
                if (Has(want.l) && got.l.present) {
                    EXPECT_NEAR(got.l.value, want.l.value, kPhaseTol) << what << " phase";
                    if (!hidden_slip.count(sat)) {
                        EXPECT_EQ(got.l.lli & 1, want.l.lli & 1) << what << " loss of lock";
                    }
                }
                // The Doppler of every signal is the L1 one, for L2 scaled.
                const double ratio = m.l1 ? 1.0 : (s->system == 'R' ? kGlonassL2PerL1 : kGpsL2PerL1);
                EXPECT_EQ(got.d.present, Has(l1_doppler)) << what << " Doppler";
                if (Has(l1_doppler) && got.d.present) {
                    EXPECT_NEAR(got.d.value, l1_doppler.value * ratio, kDopplerTol) << what << " Doppler";
                }
                EXPECT_EQ(got.s.present, Has(want.s)) << what << " strength";
                if (Has(want.s) && got.s.present) {
                    EXPECT_NEAR(got.s.value, want.s.value, kSnrTol) << what << " strength";
                }
            }
            hidden_slip.erase(sat);
        }
    }
    // The simulated receiver leaves out what its orbit puts below the
    // horizon, so a satellite may be missing where its pass begins or ends,
    // never in the middle, and each is written at least once.
    for (const auto& [sat, pass] : passes) {
        const auto first = pass.find('W'), last = pass.rfind('W');
        ASSERT_NE(first, std::string::npos) << sat << " never written";
        EXPECT_EQ(pass.find('-', first), pass.find('-', last)) << sat << " left out within its pass: " << pass;
    }
    EXPECT_GT(epochs, 0u);
    EXPECT_EQ(out.epochs.size(), epochs) << "epochs written that the file does not have";
    EXPECT_GT(values, epochs * 4) << "too few signals compared";
    if (!HasFailure()) fs::remove_all(dir);
#endif
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, FromRinex, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
