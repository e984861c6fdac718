// The quality check against the real files: counts equal a direct count,
// MP1/MP2 equal the textbook combinations computed here, injected slips are
// all found and clean arcs give none; gaps, event epochs and receiver clock
// jumps in doctored copies; the same figures through gzip and Compact RINEX.
#include "qc/qc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crx/crx_codec.h"
#include "crx/gz_stream.h"
#include "support/shared_data.h"

namespace {

namespace fs = std::filesystem;
using quevlan::qc::Report;

// An hour of data at 30 s steps, 120 epochs from 2020-06-25 00:00:00. The tests lean on this:
// epoch index n, counted from 0, stands for n * 30 s after midnight, so index 40 is 00:20:00.
constexpr const char* kEsbc = "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx";
constexpr const char* kLarm = "rinex/LARM0010.22O";
constexpr double kC = 299792458.0;

// A scratch folder that lives as long as the object. The process id keeps test programs running
// side by side apart; inside one process the name is the same each time, so a second TempDir made
// while the first is alive would empty it.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("qv-qc-" + std::to_string(::getpid()));
        // Leftovers of an earlier process with the same id, for example one that was killed before
        // its destructor ran, must not mix with this run's files.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Line ends are stripped, and Write puts them back, so a line's index and columns can be used
// directly. A file that cannot be opened gives an empty vector, not an error.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Returns void because ASSERT_TRUE needs it; a failure there leaves this helper, not the test that
// called it.
void Write(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path);
    for (const auto& l : lines) out << l << "\n";
    ASSERT_TRUE(out.good());
}

// Returns a value, so it can only use EXPECT_TRUE: after a failed analysis the test carries on
// with whatever the report holds, and the error text is in the failure message.
Report Check(const std::string& path, quevlan::qc::Options o = {}) {
    Report r;
    std::string error;
    EXPECT_TRUE(quevlan::qc::Analyse(path, o, r, error)) << error;
    return r;
}

// The file read here in the plainest way, apart from the product's reader.
struct Direct {
    // Codes per system in header order. The position in the vector is also the column number on a
    // satellite's line: code k starts at character 3 + 16 * k. TypeIndex and the doctoring loops
    // depend on that order.
    std::map<char, std::vector<std::string>> types;
    // Frequency channel of each GLONASS satellite, which Freq needs because these satellites
    // differ in carrier frequency.
    std::map<std::string, int> glonass;
    std::size_t header_end = 0;  // index of the first line after the header
    struct Value {
        double v;
        int lli;
    };
    // satellite -> epoch seconds of day -> code -> value
    std::map<std::string, std::map<double, std::map<std::string, Value>>> obs;

    // Two passes over the lines: the header gives the codes per system and the GLONASS channels,
    // then each satellite line is cut into fields by those codes. Epoch times are kept as seconds
    // of the day without the date, so the input must stay within one day.
    explicit Direct(const std::vector<std::string>& lines) {
        char sys = 0;
        std::size_t i = 0;
        for (; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            const std::string label = l.size() > 60 ? l.substr(60) : "";
            if (label.rfind("END OF HEADER", 0) == 0) break;
            if (label.rfind("SYS / # / OBS TYPES", 0) == 0) {
                // A blank first character marks a continuation line, whose codes belong to the
                // system named last.
                if (l[0] != ' ') sys = l[0];
                std::istringstream s(l.substr(7, 53));
                for (std::string t; s >> t;) types[sys].push_back(t);
            }
            if (label.rfind("GLONASS SLOT / FRQ #", 0) == 0) {
                // Entries are 7 characters wide from column 4, eight to a line: the last starts at
                // 53, and 60 would run into the label. Within an entry the satellite takes 3
                // characters and the channel 2, starting 4 further on; channels may be negative.
                for (std::size_t c = 4; c + 6 <= 60 && l[c] == 'R'; c += 7)
                    glonass[l.substr(c, 3)] = std::stoi(l.substr(c + 4, 2));
            }
        }
        header_end = i + 1;
        double t = 0;
        for (i = header_end; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            // The satellite lines that follow belong to this time until the next '>' line.
            if (l[0] == '>') {
                t = std::stoi(l.substr(13, 2)) * 3600.0 + std::stoi(l.substr(16, 2)) * 60.0 +
                    std::stod(l.substr(19, 11));
                continue;
            }
            const auto& ty = types[l[0]];
            for (std::size_t k = 0; k < ty.size(); ++k) {
                const std::size_t c = 3 + 16 * k;
                // Blank fields at the end of a line may be trimmed away, so a column that starts
                // beyond the end means no further values.
                if (c + 14 > l.size() && c >= l.size()) break;
                const std::string f = l.substr(c, 14);
                // A blank field is a missing observation and gets no entry. Counts and the v.count
                // tests further down take presence in the map to mean that a value was observed.
                if (f.find_first_not_of(' ') == std::string::npos) continue;
                // The loss-of-lock digit follows directly after the 14 characters of the value;
                // blank or cut off counts as 0.
                const int lli = c + 14 < l.size() && l[c + 14] != ' ' ? l[c + 14] - '0' : 0;
                obs[l.substr(0, 3)][t][ty[k]] = {std::stod(f), lli};
            }
        }
    }
};

TEST(Qc, CountsPerSatelliteAndSignalEqualADirectCountOfTheFile) {
    for (const char* file : {kEsbc, kLarm}) {
        SCOPED_TRACE(file);
        QV_REQUIRE_SHARED(path, file);
        const Direct d(Lines(path));
        const Report r = Check(path);
        long sat_epochs = 0;
        // Equal sizes together with the lookups by name below show that the report has neither
        // lost a satellite nor made one up. The same pattern is used for the signals.
        ASSERT_EQ(r.satellites.size(), d.obs.size());
        for (const auto& [sat, epochs] : d.obs) {
            const auto& s = r.satellites.at(sat);
            EXPECT_EQ(s.epochs, static_cast<long>(epochs.size())) << sat;
            sat_epochs += static_cast<long>(epochs.size());
            std::map<std::string, long> count, lli;
            std::map<std::string, double> snr;
            for (const auto& [t, values] : epochs) {
                for (const auto& [code, v] : values) {
                    ++count[code];
                    // Only bit 0 of the digit means lost lock, and only on phase; the other bits
                    // must not raise the count.
                    if (code[0] == 'L' && (v.lli & 1)) ++lli[code];
                    if (code[0] == 'S') snr[code] += v.v;
                }
            }
            ASSERT_EQ(s.signals.size(), count.size()) << sat;
            for (const auto& [code, n] : count) {
                const auto& g = s.signals.at(code);
                EXPECT_EQ(g.present, n) << sat << " " << code;
                // Reading lli through [] gives 0 for a code without marks, so code and SNR signals
                // are checked to have none as well.
                EXPECT_EQ(g.lli, lli[code]) << sat << " " << code;
                if (code[0] == 'S') {
                    EXPECT_NEAR(g.snr_mean(), snr[code] / static_cast<double>(n), 1e-9) << sat << code;
                }
            }
        }
        // A system's observations count satellites per epoch, not single values: one satellite
        // seen with six codes at one epoch adds 1.
        long sys_obs = 0;
        for (const auto& [c, s] : r.systems) sys_obs += s.observations;
        EXPECT_EQ(sys_obs, sat_epochs);
    }
}

// Carrier frequency in Hz for a band digit as found in a code such as L1C. GLONASS shifts it by
// channel k: k = 1 on band 1 gives 1602.5625 MHz. For the other systems k is ignored, and a band
// other than 1 or 2 is taken as 1176.45 MHz.
double Freq(char sys, char band, int k) {
    if (sys == 'R') return band == '1' ? 1602e6 + 562.5e3 * k : 1246e6 + 437.5e3 * k;
    return band == '1' ? 1575.42e6 : band == '2' ? 1227.6e6 : 1176.45e6;
}

// MP1/MP2 per satellite from the textbook forms, arcs broken at gaps, LLI
// and the slips the report found, arcs shorter than min_arc left out.
TEST(Qc, MultipathPerSatelliteAgreesWithTheTextbookCombinations) {
    struct Case {
        const char* file;
        int min_arc;
        long min_satellites;  // with MP figures
    };
    // The LARM extract holds four epochs: arcs of two points let it count.
    for (const Case& c : {Case{kEsbc, 5, 20}, Case{kLarm, 2, 18}}) {
        SCOPED_TRACE(c.file);
        QV_REQUIRE_SHARED(path, c.file);
        quevlan::qc::Options o;
        // The check and the computation below must drop the same short arcs, or the number of
        // points could not agree.
        o.thresholds.min_arc = c.min_arc;
        const Report r = Check(path, o);
        const Direct d(Lines(path));
        long compared = 0;
        for (const auto& [sat, epochs] : d.obs) {
            const auto& s = r.satellites.at(sat);
            // Without a second band there is no L1-L2 difference and so no MP figure to compare.
            if (s.code2.empty()) continue;
            const int k = sat[0] == 'R' ? d.glonass.at(sat) : 0;
            const double f1 = Freq(sat[0], s.phase1[1], k), f2 = Freq(sat[0], s.phase2[1], k);
            // The squared frequency ratio of the textbook forms. For GPS L1 and L2 it is
            // (77/60)^2, about 1.647.
            const double a = f1 * f1 / (f2 * f2);
            std::set<double> breaks;
            for (const auto& slip : r.slips) {
                // LLI slips are left out because the loop reads those marks from the file itself.
                // The remainder of 86400 turns the report's time into the seconds of day that
                // Direct uses as keys; breaks.count(t) needs the two to match exactly.
                if (slip.satellite == sat && slip.kind != "LLI") breaks.insert(std::fmod(slip.time, 86400.0));
            }
            double sum1 = 0, sum2 = 0;
            long n = 0;
            std::vector<std::pair<double, double>> arc;
            // Ends the current arc. Its mean, which holds the unknown but constant phase
            // ambiguities, is taken off, and the squares go into sums shared by the satellite's
            // arcs. Values 1, 2, 3 with min_arc 2 have mean 2 and add 2 to the sum and 3 to n. A
            // shorter arc adds nothing but is cleared all the same.
            auto close = [&]() {
                if (static_cast<int>(arc.size()) >= c.min_arc) {
                    double m1 = 0, m2 = 0;
                    for (auto& [x, y] : arc) m1 += x, m2 += y;
                    m1 /= static_cast<double>(arc.size());
                    m2 /= static_cast<double>(arc.size());
                    for (auto& [x, y] : arc) sum1 += (x - m1) * (x - m1), sum2 += (y - m2) * (y - m2);
                    n += static_cast<long>(arc.size());
                }
                arc.clear();
            };
            // Far enough back that the first epoch counts as a gap; closing the empty arc then
            // does nothing.
            double last = -1e9;
            for (const auto& [t, v] : epochs) {
                // An epoch that lacks one of the four values does not move last. At 30 s steps a
                // single such epoch makes the next difference 60 s, over the 45 s limit, and so
                // breaks the arc.
                if (!v.count(s.code1) || !v.count(s.phase1) || !v.count(s.code2) || !v.count(s.phase2)) continue;
                const double p1 = v.at(s.code1).v, p2 = v.at(s.code2).v;
                // Phases are in cycles; multiplying by the wavelength kC / f gives metres, the
                // unit of the codes.
                const double l1 = v.at(s.phase1).v * kC / f1, l2 = v.at(s.phase2).v * kC / f2;
                // Closing comes before the point is added, so the epoch with the gap, mark or slip
                // is the first of the new arc. Added earlier, its shifted phase would spoil the
                // mean of the old one.
                if (t - last > 45 || (v.at(s.phase1).lli & 1) || (v.at(s.phase2).lli & 1) || breaks.count(t)) close();
                last = t;
                // MP1 = P1 - L1 - 2/(a-1) (L1 - L2), MP2 = P2 - L2 - 2a/(a-1) (L1 - L2)
                arc.emplace_back(p1 - l1 - 2 / (a - 1) * (l1 - l2), p2 - l2 - 2 * a / (a - 1) * (l1 - l2));
            }
            // The last arc has no break after it to close it.
            close();
            // The RMS values can only be compared when both sides used the same number of points,
            // hence the fatal check ahead of them. The sums are divided by n, not by n - 1.
            ASSERT_EQ(s.mp1.n, n) << sat;
            if (n == 0) continue;
            EXPECT_NEAR(s.mp1.rms(), std::sqrt(sum1 / static_cast<double>(n)), 0.001) << sat;
            EXPECT_NEAR(s.mp2.rms(), std::sqrt(sum2 / static_cast<double>(n)), 0.001) << sat;
            ++compared;
        }
        // Keeps the test from passing with satellites skipped for want of figures.
        EXPECT_GE(compared, c.min_satellites);
        EXPECT_GT(r.mp1.n, 0);
    }
}

// The detected slips on the real files, LLI marks apart. ESBC's G21 jumps by
// 0.51 m in L1-L2 at 00:02:00 with no LLI mark: a real slip (4 L1 cycles, 1
// L2 cycle fits). The SBAS GEOs' phase wanders by decimetres to metres from
// epoch to epoch: only the first epochs of their arcs, before the noise
// estimate settles, are taken for slips.
TEST(Qc, CleanArcsOfTheRealFilesGiveNoSlipsBeyondTheLliMarks) {
    struct Case {
        const char* file;
        std::vector<std::string> expected;  // satellite kind hh:mm:ss
    };
    const std::vector<Case> cases = {
        {kLarm, {}},
        {kEsbc, {"S36 GF 00:00:30", "S23 GF 00:01:00", "S36 GF 00:01:00", "G21 GF 00:02:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QV_REQUIRE_SHARED(path, c.file);
        const Report r = Check(path);
        std::vector<std::string> found;
        long lli = 0;
        for (const auto& s : r.slips) {
            if (s.kind == "LLI") {
                ++lli;
                continue;
            }
            // Dropping 11 characters removes the date and the space after it: "2020-06-25
            // 00:02:00" becomes "00:02:00".
            found.push_back(s.satellite + " " + s.kind + " " + quevlan::qc::SecondsToText(s.time).substr(11));
        }
        // Compares order as well as content: by time, and S23 ahead of S36 within the epoch at
        // 00:01:00.
        EXPECT_EQ(found, c.expected);
        std::printf("[ figures  ] %s: %ld LLI marks, %zu detected slips without one\n", c.file, lli, found.size());
    }
    // G21's step is in the data: the plain GF first differences show it.
    QV_REQUIRE_SHARED(esbc, kEsbc);
    const Direct d(Lines(esbc));
    const auto& g21 = d.obs.at("G21");
    std::vector<double> gf;
    // Each phase carries its own unknown constant, so only differences between epochs mean
    // anything here.
    for (const auto& [t, v] : g21) gf.push_back(v.at("L1C").v * kC / 1575.42e6 - v.at("L2W").v * kC / 1227.6e6);
    // Index 4 is 4 * 30 s, that is 00:02:00. Four L1 cycles less one L2 cycle are 0.761 - 0.244 =
    // 0.517 m, while the steps before and after stay within 2 cm.
    EXPECT_GT(std::fabs(gf[4] - gf[3]), 0.4);
    EXPECT_LT(std::fabs(gf[3] - gf[2]), 0.02);
    EXPECT_LT(std::fabs(gf[5] - gf[4]), 0.02);
}

// Prints a value the way RINEX does, keeping the flags after it.
void SetValue(std::string& line, std::size_t k, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%14.3f", v);
    // Replaces exactly the 14 characters of the field. The value must print in no more than 14, up
    // to 9999999999.999, or the flags and the columns behind it would shift.
    line.replace(3 + 16 * k, 14, buf);
}

// An unknown code gives the number of types, a column beyond the last one. The slip loop then
// finds the line too short and leaves it alone.
std::size_t TypeIndex(const Direct& d, char sys, const std::string& code) {
    const auto& t = d.types.at(sys);
    return static_cast<std::size_t>(std::find(t.begin(), t.end(), code) - t.begin());
}

// Steps of n1 L1 and n2 L2 cycles put into one satellite's phases from one
// epoch on, in a copy of the real file, each on its own satellite.
TEST(Qc, InjectedSlipsAreAllFound) {
    QV_REQUIRE_SHARED(path, kEsbc);
    TempDir dir;
    std::vector<std::string> lines = Lines(path);
    const Direct d(lines);
    struct Slip {
        const char* sat;
        // Index of the first shifted epoch, counted from 0: 30 is 00:15:00.
        int epoch;
        double n1, n2;
    };
    // Single cycles on either band, both together, and pairs whose L1-L2
    // jump is a few millimetres (77/60, 9/7 GPS) that only MW sees.
    const std::vector<Slip> slips = {
        {"G05", 30, 1, 0},   {"G07", 40, 0, 1},  {"G08", 50, -1, 0},  {"G13", 60, 5, 5},  {"G15", 70, 77, 60},
        {"G18", 80, -9, -7}, {"G27", 90, 0, -3}, {"G28", 33, 100, 0}, {"R01", 45, 1, 0},  {"R02", 55, 0, 1},
        {"R18", 65, 10, 10}, {"R11", 75, 1, 1},  {"S23", 85, 10, 0},  {"G30", 100, 1, 1},
    };
    // The first '>' line raises this to 0, in step with the indices in the table.
    int epoch = -1;
    // Points into slips, which is const and outlives the map.
    std::map<std::string, const Slip*> by_sat;
    for (const auto& s : slips) by_sat[s.sat] = &s;
    std::map<std::string, std::pair<std::string, std::string>> phases;
    // The untouched file's report serves twice: it names the two phase codes the check uses for
    // each satellite, and it lists the slips that were there before the doctoring.
    const Report clean = Check(path);
    for (const auto& s : slips) {
        const auto& st = clean.satellites.at(s.sat);
        phases[s.sat] = {st.phase1, st.phase2};
    }
    for (std::size_t i = d.header_end; i < lines.size(); ++i) {
        std::string& l = lines[i];
        if (l[0] == '>') {
            ++epoch;
            continue;
        }
        const auto it = by_sat.find(l.substr(0, 3));
        // The shift goes into the chosen epoch and those after it, because a slip is a lasting
        // step; changing one epoch alone would make an outlier with two jumps.
        if (it == by_sat.end() || epoch < it->second->epoch) continue;
        const auto& [p1, p2] = phases[it->first];
        for (const auto& [code, n] : {std::pair{p1, it->second->n1}, std::pair{p2, it->second->n2}}) {
            const std::size_t k = TypeIndex(d, l[0], code);
            // Missing phases stay missing: writing a number there would invent an observation.
            if (3 + 16 * k + 14 > l.size() || l.substr(3 + 16 * k, 14).find_first_not_of(' ') == std::string::npos)
                continue;
            SetValue(l, k, std::stod(l.substr(3 + 16 * k, 14)) + n);
        }
    }
    const std::string doctored = dir / "slips.rnx";
    Write(doctored, lines);
    const Report r = Check(doctored);
    std::set<std::string> before;
    // Satellite, kind and time together name a slip. S23's own GF slip at 00:01:00 is recognised
    // this way and not taken for the one injected at epoch 85.
    for (const auto& s : clean.slips) before.insert(s.satellite + s.kind + std::to_string(s.time));
    long found = 0, extra = 0;
    std::map<std::string, std::string> how;
    for (const auto& s : r.slips) {
        if (before.count(s.satellite + s.kind + std::to_string(s.time))) continue;
        const auto it = by_sat.find(s.satellite);
        // The time must match to the epoch: R01 at index 45 is expected 1350 s after the first
        // epoch, at 00:22:30. The -1 is only a filler for a satellite without an injected slip,
        // which the next condition rules out.
        const double at = r.first + 30.0 * (it == by_sat.end() ? -1 : it->second->epoch);
        if (it != by_sat.end() && s.time == at) {
            // One slip may be reported by more than one detector; their kinds are strung together
            // here and searched at the end.
            how[s.satellite] += s.kind;
        } else {
            ++extra;
            ADD_FAILURE() << "slip not injected: " << s.satellite << " " << s.kind << " at "
                          << quevlan::qc::SecondsToText(s.time);
        }
    }
    for (const auto& s : slips) {
        const bool hit = how.count(s.sat) > 0;
        found += hit;
        // (1,1) on GPS moves L1-L2 by 5.4 mm... times ten: 54 mm, at the GF
        // floor, and leaves MW alone: the one pair neither combination must see.
        const bool must = !(s.n1 == 1 && s.n2 == 1 && s.sat[0] == 'G');
        // G30 is the one entry excused; its result is only printed. G13's (5,5) leaves MW alone
        // too, but moves L1-L2 by 0.27 m, and R11's (1,1) is on GLONASS, so both must be found.
        if (must) {
            EXPECT_TRUE(hit) << s.sat << " (" << s.n1 << "," << s.n2 << ") at epoch " << s.epoch;
        }
        std::printf("[ figures  ] %s (%+g,%+g) cycles: %s\n", s.sat, s.n1, s.n2, hit ? how[s.sat].c_str() : "missed");
    }
    std::printf("[ figures  ] injected %zu, found %ld, false %ld\n", slips.size(), found, extra);
    // (77,60) and (9,7) leave L1-L2 almost alone: MW finds them.
    EXPECT_NE(how["G15"].find("MW"), std::string::npos);
    // For G18, 9 L1 cycles are 1.7126 m and 7 L2 cycles 1.7095 m, only 3 mm apart, whereas the
    // difference of the cycle counts, which MW follows, changes by 2.
    EXPECT_NE(how["G18"].find("MW"), std::string::npos);
}

// Doctored copies: five epochs cut out, an event epoch with its comment, a
// millisecond jump of the code alone and one of code and phase together.
TEST(Qc, GapsEventsAndClockJumpsAreFound) {
    QV_REQUIRE_SHARED(path, kEsbc);
    TempDir dir;
    const std::vector<std::string> lines = Lines(path);
    const Direct d(lines);
    // header_end is one past END OF HEADER, so the copy starts with the complete header.
    std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(d.header_end));
    int epoch = -1;
    for (std::size_t i = d.header_end; i < lines.size(); ++i) {
        std::string l = lines[i];
        if (l[0] == '>') {
            ++epoch;
            if (epoch == 20) {
                // The 30 blanks put flag 4 in column 31, where an epoch line has its flag, and
                // leave the time empty. The count of 1 says that one line, the comment, belongs to
                // the event.
                out.push_back(">" + std::string(30, ' ') + "4  1");
                out.push_back("OPERATOR NOTE                                               COMMENT");
            }
        }
        // Drops the epoch lines together with their satellites. The counter has already moved on,
        // so later indices still stand for the original times.
        if (epoch >= 10 && epoch < 15) continue;
        if (l[0] != '>') {
            const auto& ty = d.types.at(l[0]);
            for (std::size_t k = 0; k < ty.size(); ++k) {
                const std::size_t c = 3 + 16 * k;
                if (c + 14 > l.size() || l.substr(c, 14).find_first_not_of(' ') == std::string::npos) continue;
                const double v = std::stod(l.substr(c, 14));
                // +1 ms of code from epoch 40 on; +1 ms more of code, and of phase, from 80 on.
                const int code_ms = (epoch >= 40) + (epoch >= 80);
                // One millisecond of light travel is 299792.458 m. The offset is 0 before epoch
                // 40, one such step up to 79 and two from 80 on.
                if (ty[k][0] == 'C') SetValue(l, k, v + kC * 1e-3 * code_ms);
                // Phase gets the same millisecond in cycles, 1e-3 times the carrier frequency:
                // 1575420 cycles on GPS L1. It starts only at 80, so at 40 the code moves alone.
                if (epoch >= 80 && ty[k][0] == 'L') {
                    const int ch = l[0] == 'R' ? d.glonass.at(l.substr(0, 3)) : 0;
                    SetValue(l, k, v + Freq(l[0], ty[k][1], ch) * 1e-3);
                }
            }
        }
        out.push_back(l);
    }
    const std::string doctored = dir / "gaps.rnx";
    Write(doctored, out);
    const Report r = Check(doctored);
    // 120 less the five cut out; the inserted event does not count as an epoch and shows up only
    // under flag 4.
    EXPECT_EQ(r.epochs_present, 115);
    EXPECT_EQ(r.epochs_expected, 120);
    EXPECT_NEAR(r.completeness(), 100.0 * 115 / 120, 1e-9);
    ASSERT_EQ(r.gaps.size(), 1u);
    EXPECT_EQ(r.gaps[0].epochs, 5);
    // Five missing epochs of 30 s. The length covers the missing epochs, not the 180 s between the
    // neighbours at 00:04:30 and 00:07:30, and the start is the first missing one: index 10, 300
    // s.
    EXPECT_DOUBLE_EQ(r.gaps[0].length, 150.0);
    EXPECT_EQ(quevlan::qc::SecondsToText(r.gaps[0].start), "2020-06-25 00:05:00");
    EXPECT_EQ(r.epoch_flags.at(0), 115);
    EXPECT_EQ(r.epoch_flags.at(4), 1);
    ASSERT_EQ(r.clock_jumps.size(), 2u);
    EXPECT_EQ(quevlan::qc::SecondsToText(r.clock_jumps[0].time), "2020-06-25 00:20:00");
    EXPECT_EQ(r.clock_jumps[0].ms, 1.0);
    EXPECT_FALSE(r.clock_jumps[0].phase);
    EXPECT_EQ(quevlan::qc::SecondsToText(r.clock_jumps[1].time), "2020-06-25 00:40:00");
    // The step at this epoch, not the 2 ms the code has gathered by now.
    EXPECT_EQ(r.clock_jumps[1].ms, 1.0);
    EXPECT_TRUE(r.clock_jumps[1].phase);
    // The original has neither.
    const Report clean = Check(path);
    // Shows that the findings above come from the doctoring and not from the file.
    EXPECT_TRUE(clean.clock_jumps.empty());
    EXPECT_TRUE(clean.gaps.empty());
}

// The same figures from gzip and from Compact RINEX (plain and gzip).
TEST(Qc, GzipAndCompactRinexGiveTheSameReport) {
    QV_REQUIRE_SHARED(path, kEsbc);
    TempDir dir;
    const std::vector<std::string> lines = Lines(path);
    {
        quevlan::crx::OutputFile gz;
        ASSERT_TRUE(gz.Open(dir / "a.rnx.gz", true));
        for (const auto& l : lines) ASSERT_TRUE(gz.WriteLine(l));
        ASSERT_TRUE(gz.Commit()) << gz.error();
    }
    for (const char* name : {"a.crx", "a.crx.gz"}) {
        // Both names pass through the same encoder; the name's ending alone decides whether the
        // output is also gzipped.
        quevlan::crx::OutputFile out;
        ASSERT_TRUE(out.Open(dir / name, quevlan::crx::IsGzipName(name)));
        quevlan::crx::CrxEncoder enc([&](std::string_view l) { ASSERT_TRUE(out.WriteLine(l)); });
        for (const auto& l : lines) enc.Put(l);
        // The encoder writes through out, so it has to be finished before the file is committed.
        enc.Finish();
        ASSERT_TRUE(out.Commit()) << out.error();
    }
    Report plain = Check(path);
    // The file name is bound to differ between the copies. With it cleared, comparing the JSON
    // texts compares everything else the report writes there.
    plain.file.clear();
    const std::string want = quevlan::qc::JsonReport(plain);
    for (const char* name : {"a.rnx.gz", "a.crx", "a.crx.gz"}) {
        Report r = Check(dir / name);
        r.file.clear();
        EXPECT_EQ(quevlan::qc::JsonReport(r), want) << name;
    }
}

// Elevations from the broadcast orbits: the GPS satellites in view and
// counted above and below the mask; without a file, the note says so.
TEST(Qc, ElevationsFromTheNavigationFile) {
    QV_REQUIRE_SHARED(path, kEsbc);
    QV_REQUIRE_SHARED(nav, "rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx");
    quevlan::qc::Options o;
    o.nav_path = nav;
    const Report r = Check(path, o);
    ASSERT_TRUE(r.elevations);
    long gps = 0;
    for (const auto& [id, s] : r.satellites) {
        // Satellites without epochs have no points or signals to check and are not part of the 13
        // counted below.
        if (id[0] != 'G' || s.epochs == 0) continue;
        ++gps;
        for (const auto& p : s.points) {
            ASSERT_GT(p.elevation, -5.f) << id;  // tracked: above the horizon
            ASSERT_LE(p.elevation, 90.f) << id;
        }
        // Each value falls on exactly one side of the mask, so none is lost for want of an
        // elevation.
        for (const auto& [code, g] : s.signals) EXPECT_EQ(g.above_mask + g.below_mask, g.present) << id << code;
        // Up to two epochs more than the orbits predict are tolerated.
        EXPECT_GE(s.expected_above_mask, s.present_above_mask - 2) << id;
    }
    EXPECT_EQ(gps, 13);
    const auto& g = r.systems.at('G');
    // Also guards the division in the next check.
    EXPECT_GT(g.expected_above_mask, 0);
    EXPECT_GT(100.0 * static_cast<double>(g.present_above_mask) / static_cast<double>(g.expected_above_mask), 90.0);
    EXPECT_EQ(Check(path).elevation_note, "no elevations: no navigation file (--nav)");
}

// Each case is written to its own file and must fail with a message that contains the given
// fragment; the rest of the wording is free.
TEST(Qc, InputThatIsNoRinex3ObservationFileFailsWithAReason) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* error;
    };
    // The labels have to start at column 60, so the blanks in these header strings matter.
    const std::string v2 = "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE";
    const std::string nav = "     3.04           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE";
    const std::string v3 = "     3.04           OBSERVATION DATA    M: MIXED            RINEX VERSION / TYPE";
    const std::string end = "                                                            END OF HEADER";
    const std::string types = "G    2 C1C L1C                                              SYS / # / OBS TYPES";
    const std::vector<Case> cases = {
        {"empty.rnx", {}, "ends inside its header"},
        {"text.rnx", {"hello"}, "not a RINEX file"},
        {"v2.rnx", {v2, end}, "only RINEX 3"},
        {"nav.rnx", {nav, end}, "not an observation file"},
        {"noepochs.rnx", {v3, types, end}, "no observation epochs"},
        {"badepoch.rnx", {v3, types, end, "G01  1.0"}, "line 4: expected an epoch line"},
        {"backwards.rnx",
         {v3, types, end, "> 2020 01 01 00 00 30.0000000  0  0", "> 2020 01 01 00 00  0.0000000  0  0"},
         "line 5: epoch not after"},
    };
    for (const auto& c : cases) {
        Write(dir / c.name, c.lines);
        Report r;
        std::string error;
        EXPECT_FALSE(quevlan::qc::Analyse(dir / c.name, {}, r, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

}  // namespace

namespace {

// Points drawn in the report's plots: the "M" steps of the paths of class
// "pts" in the SVG after a heading, per plot title.
std::map<std::string, long> PlotPoints(const std::string& html) {
    std::map<std::string, long> out;
    std::size_t at = 0;
    while ((at = html.find("<svg", at)) != std::string::npos) {
        const std::size_t end = html.find("</svg>", at);
        const std::string svg = html.substr(at, end - at);
        const std::size_t t = svg.find("class=\"title\"");
        const std::string title = svg.substr(svg.find('>', t) + 1, svg.find("</text>", t) - svg.find('>', t) - 1);
        std::size_t p = 0;
        // The closing quote is left out of the search so that class lists starting with "pts"
        // match too.
        while ((p = svg.find("<path class=\"pts", p)) != std::string::npos) {
            const std::size_t d = svg.find(" d=\"", p) + 4;
            const std::size_t e = svg.find('"', d);
            // A plot may spread its points over several paths, which add up under its title. A
            // title without such a path gets no entry, and at() on it throws.
            out[title] += std::count(svg.begin() + static_cast<std::ptrdiff_t>(d),
                                     svg.begin() + static_cast<std::ptrdiff_t>(e), 'M');
            p = e;
        }
        at = end;
    }
    return out;
}

// Counts matches that do not overlap. The text searched for must not be empty, or the position
// would never advance.
long Count(const std::string& s, const std::string& what) {
    long n = 0;
    for (std::size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
}

TEST(QcHtml, PlotsHoldAPointForEveryValue) {
    QV_REQUIRE_SHARED(path, kEsbc);
    QV_REQUIRE_SHARED(nav, "rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx");
    quevlan::qc::Options o;
    o.nav_path = nav;
    const Report r = Check(path, o);
    const std::string html = quevlan::qc::HtmlReport(r);
    // The report must work as a single file, without scripts or anything loaded from elsewhere.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org/2000/svg"));  // the SVG namespace only
    EXPECT_EQ(html.find("https://"), std::string::npos);
    const auto plots = PlotPoints(html);
    std::map<char, long> mp, snr_el;
    long sky_mp = 0, sky_snr = 0, runs = 0, slips = 0;
    for (const auto& [id, s] : r.satellites) {
        mp[id[0]] += s.mp1.n;
        for (std::size_t i = 0; i < s.points.size(); ++i) {
            const auto& p = s.points[i];
            // Elevations at or below -90 stand for unknown; such points cannot be placed in the
            // sky plots or against elevation.
            const bool el = p.elevation > -90.f;
            // Adds 0, 1 or 2, as each band's SNR is drawn as its own point.
            snr_el[id[0]] += el * ((p.snr1 > quevlan::qc::Point::kNone) + (p.snr2 > quevlan::qc::Point::kNone));
            sky_mp += el && p.mp1 > quevlan::qc::Point::kNone;
            sky_snr += el && p.snr1 > quevlan::qc::Point::kNone;
            // A bar starts at a satellite's first point and after a step over 45 s; at 30 s one
            // missing epoch is enough to start a new one.
            runs += i == 0 || p.t - s.points[i - 1].t > 45;
        }
        if (s.epochs) {
            for (const auto& sl : r.slips) slips += sl.satellite == id;
        }
    }
    for (const auto& [c, n] : mp) {
        // The file holds only these three systems, so what is neither G nor R is SBAS.
        const std::string name = c == 'G' ? "GPS" : c == 'R' ? "GLONASS" : "SBAS";
        // Twice n, because each epoch in an arc is drawn once for MP1 and once for MP2.
        EXPECT_EQ(plots.at(name + " multipath MP1 and MP2, arc means removed"), 2 * n) << name;
        if (snr_el[c]) {
            EXPECT_EQ(plots.at(name + " SNR against elevation"), snr_el[c]) << name;
        }
    }
    // Keeps the equality below from holding merely because both sides are empty.
    EXPECT_GT(sky_mp, 1000);
    EXPECT_EQ(plots.at("Sky plot of MP1"), sky_mp);
    EXPECT_EQ(plots.at("Sky plot of SNR (band 1)"), sky_snr);
    EXPECT_EQ(Count(html, "<rect class=\"run\""), runs);
    EXPECT_EQ(Count(html, "<path class=\"slip "), slips);
    EXPECT_EQ(Count(html, "<rect class=\"gap\""), 0);
    // Only the satellite table's rows may start with this pair of tags, one row per satellite.
    EXPECT_EQ(Count(html, "<tr><td>"), static_cast<long>(r.satellites.size()));
    // Without elevations the sky plots give way to the reason.
    const std::string plain = quevlan::qc::HtmlReport(Check(path));
    EXPECT_EQ(Count(plain, "Sky plot of"), 0);
    EXPECT_GE(Count(plain, "no elevations: no navigation file"), 2);
}

}  // namespace
