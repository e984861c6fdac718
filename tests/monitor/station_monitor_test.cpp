// One station's status from the blocks it is fed: counts, gaps, the last
// hour's history kept within its bounds, the state as time passes.
#include <gtest/gtest.h>

#include "hostlib/host_blocks.h"
#include "hostlib/raw_obs_block.h"
#include "kernel/error_handler.h"
#include "monitor/server.h"
#include "monitor/station_monitor.h"

using namespace quevlan::monitor;

namespace {

// Feeds made-up observation, sensor and report blocks to a station monitor and checks what its
// detail, summary, metrics and state say afterwards. Two kinds of time are at work. The GPS time
// inside each epoch drives gaps and history, so those tests never move the virtual clock, while
// silence and SBAS loss follow the virtual clock and need it advanced by hand. The last tests go
// through a registry, which creates the stations and is what the metrics text is made from.
constexpr int kWeek = 2110;

// An epoch at t seconds of the week with the given satellite numbers, each
// with L1 C/A (SNR 40 + number / 10) and L2 P (status given, no SNR).
void Feed(StationMonitor& s, double t, const std::vector<int>& numbers, unsigned char l2_status = 0) {
    RawObsBlock b;
    // The order matters to the tests: L1 C/A comes out as signals[0] and L2 P as signals[1] in the
    // detail, and they are looked up by those positions.
    const ObsType types[2] = {OBS_L1_CA, OBS_L2_P};
    b.SetWeek(kWeek);
    b.SetSeconds(t);
    b.SetLeapSeconds(18);
    b.SetObsTypes(2, types);
    b.SetSatCount(static_cast<int>(numbers.size()));
    for (int i = 0; i < static_cast<int>(numbers.size()); ++i) {
        b.SetSatNumber(i, numbers[static_cast<std::size_t>(i)]);
        b.SetElevation(i, 10.0 + i);
        b.SetAzimuth(i, 100.0 + i);
        // The SNR depends on the satellite number, so a value given to the wrong satellite shows
        // up: number 5 gives 40.5, number 40 gives 44.0.
        b.SetSNR(i, OBS_L1_CA, 40.0f + static_cast<float>(numbers[static_cast<std::size_t>(i)]) / 10.0f);
        b.SetSignalStatus(i, OBS_L2_P, l2_status);
        b.SetPseudorange(i, OBS_L2_P, 2.2e7);
    }
    s.OnBlock(b);
}

TEST(StationMonitor, NamesSatellitesAndSignalsAsRinexDoes) {
    platform::VirtualClock clock;
    StationMonitor s("X", "y", clock);
    // One number from each range under test: 5 stays G05, 40 becomes R03 (37 less), 125 becomes
    // S25 (100 less), and 250 belongs to no named system here, so it keeps its full number behind
    // an X.
    Feed(s, 1000.0, {5, 40, 125, 250});
    const Json d = s.Detail();
    const Json& sats = d.at("satellites_detail");
    ASSERT_EQ(sats.size(), 4u);
    EXPECT_EQ(sats[0].at("sat"), "G05");
    EXPECT_EQ(sats[1].at("sat"), "R03");
    EXPECT_EQ(sats[2].at("sat"), "S25");
    EXPECT_EQ(sats[3].at("sat"), "X250");
    EXPECT_EQ(sats[0].at("signals")[0].at("code"), "C1C");
    EXPECT_EQ(sats[0].at("signals")[1].at("code"), "C2W");  // docs/obs-types.md
    EXPECT_DOUBLE_EQ(sats[0].at("signals")[0].at("snr_dbhz").get<double>(), 40.5);
    EXPECT_TRUE(sats[0].at("signals")[1].at("snr_dbhz").is_null());  // none measured
    EXPECT_EQ(d.at("satellites"), (Json{{"G", 1}, {"R", 1}, {"S", 1}, {"X", 1}}));
    // The epoch is passed on as seconds since the GPS epoch, the week times 604800 plus the
    // seconds of the week, together with the 18 leap seconds that the block carried.
    EXPECT_EQ(d.at("last_epoch"), IsoGpsTime(kWeek * 604800.0 + 1000.0, 18));
    EXPECT_EQ(IsoGpsTime(0.0, 0), "1980-01-06T00:00:00.000Z");
    // The leap seconds are taken off before formatting: 1167264018 - 18 = 1167264000, which is
    // exactly 13510 days after 6 January 1980.
    EXPECT_EQ(IsoGpsTime(1167264018.0, 18), "2017-01-01T00:00:00.000Z");
}

TEST(StationMonitor, CountsSlipsButNotSignalsWithoutPhase) {
    platform::VirtualClock clock;
    StationMonitor s("X", "y", clock);
    struct Step {
        unsigned char status;
        // Running total expected after each step. Status 1 and status 3 add one slip each, so the
        // size of the value does not count. Status 255 stands for no phase and adds nothing, and
        // going back to 0 neither adds a slip nor clears the total.
        long slips;
    } steps[] = {{0, 0}, {1, 1}, {255, 1}, {3, 2}, {0, 2}};
    double t = 0.0;
    for (const Step& k : steps) {
        // Each step is a new epoch one second later, starting at 1.0, so no gap or backward step
        // mixes with the slip count.
        Feed(s, ++t, {7}, k.status);
        // The status is cast to int so that a failure prints a number and not a raw character.
        EXPECT_EQ(s.Detail().at("satellites_detail")[0].at("signals")[1].at("slips"), k.slips) << int(k.status);
    }
}

TEST(StationMonitor, KeepsTheLastHourWithinItsBounds) {
    platform::VirtualClock clock;
    StationMonitor s("X", "y", clock);
    // Two hours at 1 Hz with a 10 s gap in each; the satellites change
    // every ten minutes, many more than are kept.
    double t = 0.0;
    // Counted here rather than computed, because the gaps skip epochs: 7200 - 2 * 10 = 7180.
    long fed = 0;
    for (int i = 0; i < 7200; ++i) {
        t = 100000.0 + i;
        // Leaves out seconds 1000 to 1009 of each hour. The neighbouring epochs are then 11 s
        // apart, but the gap is 10 s long, as one second of that is the normal interval.
        if (i % 3600 >= 1000 && i % 3600 < 1010) continue;
        std::vector<int> numbers;
        // Thirty numbers per ten-minute block, wrapping within 1 to 255. In block 8 the offset is
        // 240, so k = 14 gives 255 and k = 15 starts over at 1. The last hour alone sees 180
        // different satellites.
        for (int k = 0; k < 30; ++k) numbers.push_back(1 + (k + (i / 600) * 30) % 255);
        Feed(s, t, numbers);
        ++fed;
    }
    const Json d = s.Detail();
    EXPECT_EQ(d.at("epochs_total"), fed);
    EXPECT_EQ(d.at("gaps_total"), 2);
    // The run ends at i = 7199, so the last hour begins at i = 3599. The gap at 1000 has dropped
    // out of it and the one at 4600 remains, while the total keeps both.
    EXPECT_EQ(d.at("gaps_last_hour"), 1);
    ASSERT_EQ(d.at("gaps").size(), 1u);
    // A gap is dated by its first missing epoch, i = 4600, not by the last one received, i = 4599.
    EXPECT_DOUBLE_EQ(d.at("gaps")[0][0].get<double>(), kWeek * 604800.0 + 100000.0 + 3600 + 1000);
    EXPECT_DOUBLE_EQ(d.at("gaps")[0][1].get<double>(), 10.0);
    // The gap must not pull the rate down: it stays at 1 Hz although ten epochs of the hour are
    // missing.
    EXPECT_DOUBLE_EQ(d.at("epoch_rate_hz").get<double>(), 1.0);
    // The hour in minute buckets: between 59 and 60 minutes of epochs.
    EXPECT_LE(d.at("epochs_last_hour").get<long>(), 3600);
    // The lower bound is 59 full minutes, 3540 epochs, less the 10 lost in the gap.
    EXPECT_GE(d.at("epochs_last_hour").get<long>(), 3540 - 10);
    // An hour that starts within a minute touches 61 of them: second 103599 lies in minute 1726
    // and second 107199 in minute 1786.
    EXPECT_LE(d.at("timeline").size(), 61u);
    EXPECT_LE(d.at("tracks").size(), StationMonitor::kMaxSatellites);
    const double end = kWeek * 604800.0 + t;
    for (const auto& [sat, points] : d.at("tracks").items()) {
        EXPECT_LE(points.size(), 61u) << sat;
        // Old points must go from the tracks that are still kept, not just old satellites from the
        // list.
        for (const auto& p : points) EXPECT_GE(p[0].get<double>(), end - 3600.0) << sat;
    }
    // Both maps are keyed by satellite and must drop the same ones, or one would grow past the
    // bound checked on the other.
    EXPECT_EQ(d.at("snr_history").size(), d.at("tracks").size());
}

TEST(StationMonitor, AClockThatGoesBackStartsTheHistoryAgain) {
    platform::VirtualClock clock;
    StationMonitor s("X", "y", clock);
    for (int i = 0; i < 300; ++i) Feed(s, 5000.0 + i, {1, 2});
    // Jumps from 5299 s back to 10 s in the same week. Points from before the jump would lie in
    // the future of the new epochs and would not age out by time.
    for (int i = 0; i < 3; ++i) Feed(s, 10.0 + i, {1, 2});
    const Json d = s.Detail();
    // The totals survive the restart, 300 + 3; only the history is dropped.
    EXPECT_EQ(d.at("epochs_total"), 303);
    for (const auto& [sat, points] : d.at("tracks").items())
        for (const auto& p : points) EXPECT_LE(p[0].get<double>(), kWeek * 604800.0 + 12.0) << sat;
    EXPECT_LE(d.at("epochs_last_hour").get<long>(), 3);
}

TEST(StationMonitor, StateFollowsTheClockAndTheLink) {
    platform::VirtualClock clock;
    StationMonitor s("X", "y", clock);
    s.SetSilenceMs(10000);
    EXPECT_EQ(s.State(), "never");
    // The fields used here are the first, whether the link is up, and the last, the number of
    // reconnects as given out by Metrics().
    s.SetLink({true, 10, 0});
    Feed(s, 1.0, {1});
    Feed(s, 2.0, {1});
    struct Step {
        unsigned long advance_ms;
        bool up;
        const char* state;
    } steps[] = {
        {0, true, "ok"}, {5000, true, "ok"}, {1, true, "late"}, {4999, true, "late"}, {1, true, "down"},
    };
    for (const Step& k : steps) {
        clock.Advance(k.advance_ms);
        s.SetLink({k.up, 10, 0});
        EXPECT_EQ(s.State(), k.state) << k.advance_ms;
    }
    // One new epoch is enough to return from down to ok, without any reset.
    Feed(s, 3.0, {1});
    EXPECT_EQ(s.State(), "ok");
    // A lost link means down at once, even though the last epoch has only just arrived and the
    // silence limit is far off.
    s.SetLink({false, 10, 1});
    EXPECT_EQ(s.State(), "down");
    EXPECT_EQ(s.Metrics().reconnects, 1u);
    EXPECT_FALSE(s.Metrics().link_up);
}

TEST(StationMonitor, ReportsAreBoundedByCodeAndText) {
    platform::VirtualClock clock;
    StationMonitor s("X", "y", clock);
    for (int code = 0; code < 1000; ++code) {
        Report r;
        // Spreads the 1000 reports evenly over five levels, which is where the 200 fatal ones
        // below come from.
        r.level = code % 5;
        r.code = code;
        r.text = std::string(2000, 'a');
        s.OnReport(r);
    }
    const Json d = s.Detail();
    EXPECT_EQ(d.at("reports").at("total"), 1000);
    EXPECT_EQ(d.at("reports").at("by_level").at("fatal"), 200);
    EXPECT_LE(d.at("reports_by_code").size(), StationMonitor::kMaxReportCodes);
    // Summing the entries proves that the bound on codes loses no report: what does not get its
    // own entry is still counted.
    long counted = 0;
    for (const auto& r : d.at("reports_by_code")) {
        counted += r.at("count").get<long>();
        EXPECT_LE(r.at("last").get<std::string>().size(), StationMonitor::kMaxText);
    }
    EXPECT_EQ(counted, 1000);  // the codes beyond the bound in one entry, code -1
}

TEST(StationMonitor, SensorsAndSbasShowWhileTheyLast) {
    platform::VirtualClock clock;
    StationMonitor s("X", "y", clock);
    const Json before = s.Detail();
    // A sensor that has sent nothing shows as null with its key present; at() would throw if the
    // key were left out.
    for (const char* field : {"met", "power", "waas", "position"}) EXPECT_TRUE(before.at(field).is_null()) << field;
    EXPECT_TRUE(before.at("voltage_v").is_null());
    // After the time come temperature, humidity and pressure, in that order. All are plain
    // numbers, so a swap would compile; the three different values catch it.
    s.OnBlock(WeatherData(100.0, 21.5, 40.0, 1013.2));
    Voltage_Data v;
    v.voltage = 12.25;
    v.temperature = 31;
    s.OnBlock(VoltageBlock(&v));
    const double block_times[4] = {100.0, -1.0, -1.0, -1.0};
    s.OnBlock(WAASData(100.0, 122, block_times));
    Json d = s.Detail();
    EXPECT_DOUBLE_EQ(d.at("met").at("pressure_hpa").get<double>(), 1013.2);
    EXPECT_DOUBLE_EQ(d.at("met").at("temperature_c").get<double>(), 21.5);
    EXPECT_DOUBLE_EQ(d.at("met").at("humidity_pct").get<double>(), 40.0);
    EXPECT_DOUBLE_EQ(d.at("power").at("voltage_v").get<double>(), 12.25);
    EXPECT_DOUBLE_EQ(d.at("voltage_v").get<double>(), 12.25);
    EXPECT_DOUBLE_EQ(d.at("temperature_c").get<double>(), 31.0);
    EXPECT_EQ(d.at("waas"), (Json{{"state", "receiving"}, {"prn", 122}}));
    // No further block is sent, so only the monitor's clock can turn receiving into lost. The
    // state is worked out anew at each Detail() call.
    clock.Advance(60001);
    EXPECT_EQ(s.Detail().at("waas").at("state"), "lost");
}

// The last daily quality check in the station's detail and in /metrics; a
// station without one shows null and has no samples, a figure the check
// could not make (no MP2) none either.
TEST(StationMonitor, LastDailyQualityCheckInDetailAndMetrics) {
    Registry r;
    auto checked = r.Add("ROOF00DNK", "tcp:a:1");
    auto fresh = r.Add("MAST01SWE", "tcp:b:1");
    EXPECT_TRUE(fresh->Detail().at("qc").is_null());
    EXPECT_TRUE(fresh->Summary().at("qc_completeness_pct").is_null());
    EXPECT_FALSE(fresh->QcReportPath());
    quevlan::QcFigures f;
    f.file = "/srv/2020/177/ROOF00DNK/ROOF00DNK_R_20201770000_01D_30S_MO.crx.gz";
    // Held in percent and shown so in the detail and summary, but divided by 100 for the metrics:
    // 99.5 becomes 0.995.
    f.completeness_pct = 99.5;
    f.epochs_expected = 2880;
    f.epochs_present = 2866;
    f.slips = 7;
    // Has more digits than the detail shows, to tell the two outputs apart: 0.412 there, the full
    // 0.41234 in the metrics. The MP2 figure stays unset on purpose.
    f.mp1_rms_m = 0.41234;
    f.snr_mean = {{"G1", 44.25}, {"R2", 38.5}};
    f.elevation_note = "no navigation file";
    const std::uint64_t before = checked->version();
    checked->SetQc(f);
    // Setting the figures must change the version, as it does not come with any block.
    EXPECT_NE(checked->version(), before);
    const Json qc = checked->Detail().at("qc");
    EXPECT_EQ(qc.at("file"), f.file);
    EXPECT_TRUE(qc.at("nav_file").is_null());
    EXPECT_EQ(qc.at("completeness_pct"), 99.5);
    EXPECT_EQ(qc.at("epochs_expected"), 2880);
    EXPECT_EQ(qc.at("epochs_present"), 2866);
    EXPECT_EQ(qc.at("slips"), 7);
    EXPECT_EQ(qc.at("mp1_rms_m"), 0.412);
    EXPECT_TRUE(qc.at("mp2_rms_m").is_null());
    EXPECT_EQ(qc.at("snr_mean_dbhz").at("R2"), 38.5);
    EXPECT_TRUE(qc.at("checked").is_string());
    EXPECT_EQ(qc.at("elevation_note"), "no navigation file");
    EXPECT_EQ(checked->Summary().at("qc_completeness_pct"), 99.5);
    EXPECT_EQ(checked->QcReportPath(), f.file + ".qc.html");
    const std::string text = FormatMetrics(r);
    for (const char* line : {"quevlan_station_qc_completeness_ratio{station=\"ROOF00DNK\"} 0.995",
                             "quevlan_station_qc_slips{station=\"ROOF00DNK\"} 7",
                             "quevlan_station_qc_mp1_rms_meters{station=\"ROOF00DNK\"} 0.41234"})
        EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
    EXPECT_NE(text.find("# TYPE quevlan_station_qc_mp2_rms_meters gauge"), std::string::npos);
    // The brace after the name picks out samples only, since the TYPE line has the same name
    // without one and is expected to be there.
    EXPECT_EQ(text.find("quevlan_station_qc_mp2_rms_meters{"), std::string::npos);
    EXPECT_EQ(text.find("quevlan_station_qc_slips{station=\"MAST01SWE\"}"), std::string::npos);
}

TEST(StationMonitor, RegistryIdsAreUnique) {
    Registry r;
    EXPECT_TRUE(r.Add("A", "x"));
    // A refused add gives back a null pointer, both for an id in use and for an empty one, and
    // leaves the registry as it was: only A and B are in it before the removal.
    EXPECT_FALSE(r.Add("A", "y"));
    EXPECT_FALSE(r.Add("", "y"));
    EXPECT_TRUE(r.Add("B", "x"));
    EXPECT_EQ(r.All().front()->id(), "A");
    r.Remove("A");
    EXPECT_FALSE(r.Find("A"));
    EXPECT_EQ(r.size(), 1u);
}

}  // namespace
