// Receiver time and epoch control: week keeping, time requests, almanac
// refresh and the withholding of epochs while the week is unknown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DECODE/QUEVLAN/observation_records.h"
#include "sim/packets.h"
#include "support/quevlan_harness.h"
#include "time/gps_time.h"

using obstest::Rt17At;
using obstest::Rt27At;
using obstest::TimeRequests;
using testsupport::QuevlanHarness;

namespace {

constexpr unsigned short kWeek = 2000;
constexpr double kWeekSeconds = Gps_Time::kSecondsPerWeek;

void FeedRt17(QuevlanHarness& h, double seconds) { h.Feed(sim::Rt17Packets(Rt17At(seconds))); }
void FeedRt27(QuevlanHarness& h, unsigned short week, double seconds) {
    h.Feed(sim::Rt27Packets(Rt27At(week, seconds)));
}

class FakeTimeServer : public ATimeServer {
public:
    FakeTimeServer(bool ok, int week) : ok_(ok), week_(week) {}
    bool GetCurrentGpsWeek(int& week) override {
        ++calls;
        week = week_;
        return ok_;
    }
    int calls = 0;

private:
    bool ok_;
    int week_;
};

}  // namespace

TEST(EpochControl, SecondsOfWeekMustLieWithinTheWeek) {
    struct Case {
        double milliseconds;
        bool accepted;
    };
    for (const Case& c : {Case{0.0, true}, Case{604'800'000.0, true}, Case{604'800'001.0, false},
                          Case{-1.0, false}, Case{1e300, false}}) {
        SCOPED_TRACE(c.milliseconds);
        QuevlanHarness h;
        h.SetWeek(kWeek);
        sim::Rt17Epoch e = Rt17At(0);
        e.receiveTimeMs = c.milliseconds;
        h.Feed(sim::Rt17Packets(e));
        ASSERT_EQ(h.epochs.size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(h.reports().Count(50, 3), c.accepted ? 0 : 1);
        if (c.accepted) {
            EXPECT_EQ(obstest::Week(h.epochs[0]), kWeek);
            EXPECT_DOUBLE_EQ(obstest::Seconds(h.epochs[0]), c.milliseconds * 0.001);
        }
        // The decoder is not stuck: the next good epoch goes through.
        FeedRt17(h, Gps_Time::kSecondsPerWeek);
        EXPECT_EQ(h.epochs.size(), c.accepted ? 2u : 1u);
    }
}

// Two epochs in a row: a wrap of the seconds counts the week on where the
// record has no week of its own; a step back without a wrap drops the epoch
// and asks for everything again. Only the half week decides.
TEST(EpochControl, SecondEpochAfterFirst) {
    enum Record { kRt17, kRt27SameWeek, kRt27NextWeek };
    struct Case {
        std::string name;
        Record record;
        double first, second;
        bool accepted;
        unsigned short week;  // of the second epoch
    };
    const std::vector<Case> cases = {
        {"back in time", kRt17, 300000, 1000, false, 0},
        {"back within the second half", kRt17, 500000, 400000, false, 0},
        {"week wrap", kRt17, 500000, 1000, true, kWeek + 1},
        {"wrap across the half week", kRt17, 302401, 302399, true, kWeek + 1},
        {"end of week to start", kRt17, 604790, 10, true, kWeek + 1},
        {"same second twice", kRt17, 1000, 1000, true, kWeek},
        {"forward", kRt17, 1000, 1030, true, kWeek},
        {"RT27 takes the record's week", kRt27NextWeek, 604790, 10, true, kWeek + 1},
        {"RT27 never counts on by itself", kRt27SameWeek, 604790, 10, true, kWeek},
        {"RT27 back in time", kRt27SameWeek, 300000, 1000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        h.SetWeek(kWeek);
        if (c.record == kRt17) {
            FeedRt17(h, c.first);
        } else {
            FeedRt27(h, kWeek, c.first);
        }
        ASSERT_EQ(h.epochs.size(), 1u);
        QuevlanProbe::NextEphSat(h.q()) = 38;
        if (c.record == kRt17) {
            FeedRt17(h, c.second);
        } else {
            FeedRt27(h, c.record == kRt27NextWeek ? kWeek + 1 : kWeek, c.second);
        }
        ASSERT_EQ(h.epochs.size(), c.accepted ? 2u : 1u);
        // A step back restarts the ephemeris sweep (the almanac one too, but
        // that also restarts with the refreshes).
        EXPECT_EQ(QuevlanProbe::NextEphSat(h.q()), c.accepted ? 38 : 1);
        EXPECT_TRUE(h.reports().Reports().empty());
        if (c.accepted) {
            EXPECT_EQ(obstest::Week(h.epochs[1]), c.week);
            EXPECT_DOUBLE_EQ(obstest::Seconds(h.epochs[1]), c.second);
            if (c.week != kWeek) {
                EXPECT_EQ(Quevlan::LastKnownWeek(), c.week);
            }
        } else {
            // The step back forgot the last second: the same time is taken now.
            EXPECT_EQ(QuevlanProbe::LastSow(h.q()), 0.0);
            if (c.record == kRt17) {
                FeedRt17(h, c.second);
            } else {
                FeedRt27(h, kWeek, c.second);
            }
            EXPECT_EQ(h.epochs.size(), 2u);
        }
    }
}

// A wrap seen while the week is unknown must neither make week 1 nor wipe
// the week another decoder has shared.
TEST(EpochControl, WrapWithUnknownWeekKeepsTheSharedWeek) {
    QuevlanHarness h;
    Quevlan::SetLastKnownWeek(900);  // too low to be taken over
    // An epoch of 13 satellites is refused after its time was taken, so the
    // next epoch sees the wrap while the week is still unknown.
    h.Feed(sim::Rt17Packets(Rt17At(500000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})));
    EXPECT_EQ(QuevlanProbe::LastSow(h.q()), 500000.0);
    FeedRt17(h, 1000);
    EXPECT_EQ(QuevlanProbe::GpsWeek(h.q()).load(), 0);
    EXPECT_EQ(Quevlan::LastKnownWeek(), 900);
    EXPECT_EQ(h.q().Get_Time(), 0.0);
    EXPECT_EQ(h.epochs.size(), 0u);
}

TEST(EpochControl, UnknownWeekWithholdsEpochsUntilTheReceiverTellsIt) {
    QuevlanHarness h;
    h.Commands();
    for (double t : {1000.0, 1001.0, 1002.0}) FeedRt17(h, t);
    EXPECT_EQ(h.epochs.size(), 0u);
    EXPECT_EQ(h.reports().Count(55, 1), 3);
    bool only = false;
    EXPECT_EQ(TimeRequests(h.Commands(), &only), 3);
    EXPECT_TRUE(only);
    EXPECT_EQ(QuevlanProbe::LastEpochSecond(h.q()), 1002.0);
    EXPECT_EQ(QuevlanProbe::Epoch(h.q()), nullptr);
    EXPECT_EQ(h.q().Get_Time(), 0.0);

    h.Feed(sim::Packet15h(1002.5, 1500));
    FeedRt17(h, 1003);
    ASSERT_EQ(h.epochs.size(), 1u);
    EXPECT_EQ(obstest::Week(h.epochs[0]), 1500);
    EXPECT_DOUBLE_EQ(obstest::Seconds(h.epochs[0]), 1003.0);
    EXPECT_EQ(h.Commands().size(), 0u);
    EXPECT_DOUBLE_EQ(h.q().Get_Time(), 1500 * kWeekSeconds + 1003.0);
}

// Where the week can come from when the records do not carry it: the host's
// time server (away from the week's ends) or another decoder.
TEST(EpochControl, WeekTakenOverFromTimeServerOrOtherDecoder) {
    struct Case {
        std::string name;
        bool server, server_ok;
        int server_week, shared;
        double t;
        int week;  // learnt; 0 for none
        int server_calls;
    };
    const std::vector<Case> cases = {
        {"time server", true, true, 2100, 0, 1000, 2100, 1},
        {"time server not asked near the week start", true, true, 2100, 0, 60, 0, 0},
        {"time server not asked near the week end", true, true, 2100, 0, 604740, 0, 0},
        {"time server without a week", true, false, 2100, 0, 1000, 0, 1},
        {"time server week too low", true, true, 1024, 0, 1000, 0, 1},
        {"other decoder", false, false, 0, 2050, 1000, 2050, 0},
        {"time server before other decoder", true, true, 2100, 2050, 1000, 2100, 1},
        {"other decoder when the server fails", true, false, 0, 2050, 1000, 2050, 1},
        {"shared week too low", false, false, 0, 1024, 1000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTimeServer server(c.server_ok, c.server_week);
        QuevlanHarness h(false, true, c.server ? &server : nullptr);
        Quevlan::SetLastKnownWeek(c.shared);
        h.Commands();
        FeedRt17(h, c.t);
        // The epoch that lacked the week is dropped in any case.
        EXPECT_EQ(h.epochs.size(), 0u);
        EXPECT_EQ(h.reports().Count(55, 1), 1);
        EXPECT_EQ(TimeRequests(h.Commands()), 1);
        EXPECT_EQ(server.calls, c.server_calls);
        EXPECT_EQ(QuevlanProbe::GpsWeek(h.q()).load(), c.week);
        EXPECT_EQ(QuevlanProbe::WeekHint(h.q()), c.week);
        if (c.server && c.server_ok && c.week) {
            EXPECT_EQ(Quevlan::LastKnownWeek(), c.week);
        }

        FeedRt17(h, c.t + 1);
        if (c.week) {
            ASSERT_EQ(h.epochs.size(), 1u);
            EXPECT_EQ(obstest::Week(h.epochs[0]), c.week);
            // The hourly request was planned while the week was 0; it moved
            // into the week learnt and is not due yet.
            EXPECT_EQ(h.Commands().size(), 0u);
        } else {
            EXPECT_EQ(h.epochs.size(), 0u);
        }
    }
}

// With the week known from outside, the receiver is asked for its time once
// an hour of epochs, and with every epoch after that until it answers.
TEST(EpochControl, HourlyTimeRequest) {
    QuevlanHarness h;
    h.SetWeek(kWeek);
    h.Commands();
    struct Step {
        double t;
        int requests;
        std::uint64_t slept_ms;
    };
    const double t0 = 1000;
    for (const Step& s : {Step{t0, 0, 0}, Step{t0 + 3600, 0, 0}, Step{t0 + 3601, 1, 50},
                          Step{t0 + 3602, 1, 50}}) {
        SCOPED_TRACE(s.t);
        const std::uint64_t before = h.clock().SleptMs();
        FeedRt17(h, s.t);
        bool only = false;
        EXPECT_EQ(TimeRequests(h.Commands(), &only), s.requests);
        EXPECT_TRUE(only);
        EXPECT_EQ(h.clock().SleptMs() - before, s.slept_ms);
    }
    h.Feed(sim::Packet15h(t0 + 3602, kWeek));
    FeedRt17(h, t0 + 3603);
    EXPECT_EQ(h.Commands().size(), 0u);
    EXPECT_EQ(h.epochs.size(), 5u);

    // RT27 records carry the week; they never ask.
    FeedRt27(h, kWeek, t0 + 9000);
    EXPECT_EQ(h.Commands().size(), 0u);
    EXPECT_EQ(h.epochs.size(), 6u);
}

TEST(EpochControl, HourlyTimeRequestWithoutCommandLineIsRescheduled) {
    QuevlanHarness h;
    h.SetWeek(kWeek);
    Byte_Server& commands = h.q();
    commands.Byte_Server::Disconnect();
    FeedRt17(h, 1000);
    FeedRt17(h, 4601);
    EXPECT_EQ(h.epochs.size(), 2u);
    EXPECT_DOUBLE_EQ(QuevlanProbe::NextTimeRequest(h.q()), kWeek * kWeekSeconds + 4601 + 3600);
    EXPECT_EQ(h.clock().SleptMs(), 0u);
    EXPECT_TRUE(h.line().Bytes().empty());
}

// A request that cannot be handed to the line fails the record; the epoch is
// kept back, and the decoder goes on once the line takes bytes again.
TEST(EpochControl, TimeRequestThatCannotBeWrittenFailsTheRecord) {
    QuevlanHarness h;
    h.SetWeek(kWeek);
    FeedRt17(h, 1000);
    h.line().Set_Accepting(false);
    FeedRt17(h, 4601);
    EXPECT_EQ(h.epochs.size(), 1u);
    h.line().Set_Accepting(true);
    FeedRt17(h, 4602);
    EXPECT_EQ(h.epochs.size(), 2u);
    EXPECT_DOUBLE_EQ(obstest::Seconds(h.epochs[1]), 4602.0);
    EXPECT_GE(TimeRequests(h.Commands()), 2);
}

TEST(EpochControl, WeekMarkedInvalidDropsTheEpochAndForgetsTheWeek) {
    QuevlanHarness h;
    h.SetWeek(65535);
    FeedRt17(h, 1000);
    EXPECT_EQ(h.epochs.size(), 0u);
    EXPECT_EQ(h.reports().Count(50, 3), 1);
    EXPECT_EQ(QuevlanProbe::GpsWeek(h.q()).load(), 0);
    EXPECT_EQ(QuevlanProbe::Epoch(h.q()), nullptr);
}

TEST(EpochControl, GetTimeIsZeroUntilTheWeekIsKnown) {
    QuevlanHarness h;
    FeedRt17(h, 1000);
    EXPECT_EQ(h.q().Get_Time(), 0.0);
    h.SetWeek(kWeek);
    FeedRt17(h, 1001);
    EXPECT_DOUBLE_EQ(h.q().Get_Time(), kWeek * kWeekSeconds + 1001);
}

// Almanacs are refreshed with the first epoch, then every 600 s of receiver
// time once the first hour is over. A refresh restarts the almanac sweep.
TEST(EpochControl, AlmanacRefresh) {
    QuevlanHarness h;
    h.SetWeek(kWeek);
    struct Step {
        double t;
        bool refresh;
    };
    for (const Step& s : {Step{1000, true}, Step{1100, false}, Step{4600, false}, Step{4601, true},
                          Step{5100, false}, Step{5201, false}, Step{5202, true}}) {
        SCOPED_TRACE(s.t);
        QuevlanProbe::NextAlmSat(h.q()) = 38;
        QuevlanProbe::NextGloAlm(h.q()) = 65;
        FeedRt27(h, kWeek, s.t);
        EXPECT_EQ(QuevlanProbe::NextAlmSat(h.q()), s.refresh ? 1 : 38);
        EXPECT_EQ(QuevlanProbe::NextGloAlm(h.q()), s.refresh ? 38 : 65);
    }
    EXPECT_EQ(h.epochs.size(), 7u);
}
