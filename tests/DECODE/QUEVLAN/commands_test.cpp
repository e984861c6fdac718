// Command packets and the data requests of the receiver decoder.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "sim/frame.h"
#include "support/labels.h"
#include "support/quevlan_harness.h"

using testsupport::QuevlanHarness;

namespace {

using Bytes = std::vector<unsigned char>;

// The line keeps bytes without frame limits, so the expected frames are joined too; an extra,
// missing or swapped frame then shows as a difference.
Bytes Join(const std::vector<Bytes>& frames) {
    Bytes all;
    for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// The arguments land in data bytes 1, 2 and 6, which are bytes 5, 6 and 10 of the frame, since
// four header bytes come before the data. The rest is the same in each expected 4Fh frame.
Bytes Logging(unsigned char b1, unsigned char mask, unsigned char flags) {
    Bytes d(16, 0);
    d[1] = b1;
    d[2] = mask;
    d[3] = 0x01;
    d[4] = 0x70;
    d[5] = 0xFF;
    d[6] = flags;
    return sim::Frame(0x4F, d);
}

// Without data the length is 0 and the checksum equals the type byte, here 14h.
const Bytes kTimeRequest = {0x02, 0x00, 0x14, 0x00, 0x14, 0x03};
const Bytes kOptionsRequest = {0x02, 0x00, 0x4A, 0x00, 0x4A, 0x03};

// The defaults describe a setup that can be requested in full, so a case names just the fields it
// changes. Designated initializers must keep the order of declaration.
struct Given {
    int id = 31;
    int port = 1;
    unsigned long interval = 1000;
    unsigned char mask = 0;
    bool smoothing = false;
    bool steering = false;
};

void Apply(QuevlanHarness& h, const Given& s) {
    h.SetReceiverId(s.id);
    h.SetPort(s.port);
    QuevlanProbe::SampleInterval(h.q()) = s.interval;
    QuevlanProbe::ElevationMask(h.q()) = s.mask;
    QuevlanProbe::PhaseSmoothing(h.q()) = s.smoothing;
    QuevlanProbe::ClockSteering(h.q()) = s.steering;
}

}  // namespace

// Each case checks the return value, the exact bytes and the total time slept on the harness
// clock. A port of 0 is noticed only after the 4Fh frame has gone out and 50 ms have passed, while
// an interval of 0 fails before anything is written.
TEST(Commands, FramesAreWrittenByteForByte) {
    struct Case {
        const char* name;
        Given setup;
        std::function<bool(Quevlan&)> action;
        bool result;
        std::vector<Bytes> frames;
        // Total of the pauses between commands. The second 49h frame of receiver 29 raises it from
        // 150 to 250 ms.
        std::uint64_t slept_ms;
    };
    // The lambdas capture these arrays by reference, so they must live until the loop below has
    // run the cases.
    unsigned char one[] = {0x01};
    unsigned char ff[] = {0xFF, 0xFF};
    // The expected bytes can be worked out by hand. For type 80h with two bytes FFh the sum is 80h
    // + 02h + 1FEh = 280h, so the checksum is 80h. In the 49h frames the interval is a two-byte
    // number in data bytes 3 and 4: 200 ms for receiver 63 gives 000Ah, 500 ms for receiver 45
    // gives 0005h. A GLONASS request to receiver 31 counts as success although nothing is sent.
    const std::vector<Case> cases = {
        {"frame without data", {},
         [](Quevlan& q) { return QuevlanProbe::Send_String(q, 0x14, nullptr, 0); }, true,
         {kTimeRequest}, 0},
        {"frame with one data byte", {},
         [&](Quevlan& q) { return QuevlanProbe::Send_String(q, 0x4A, one, 1); }, true,
         {{0x02, 0x00, 0x4A, 0x01, 0x01, 0x4C, 0x03}}, 0},
        {"checksum kept to eight bits", {},
         [&](Quevlan& q) { return QuevlanProbe::Send_String(q, 0x80, ff, 2); }, true,
         {{0x02, 0x00, 0x80, 0x02, 0xFF, 0xFF, 0x80, 0x03}}, 0},
        {"data missing for its length", {},
         [](Quevlan& q) { return QuevlanProbe::Send_String(q, 0x4A, nullptr, 1); }, false, {},
         0},
        {"ephemeris request", {},
         [](Quevlan& q) { return QuevlanProbe::Request54h(q, 1, 5); }, true,
         {{0x02, 0x00, 0x54, 0x03, 0x01, 0x05, 0x00, 0x5D, 0x03}}, 10},
        {"GLONASS request to a GPS receiver", {.id = 31},
         [](Quevlan& q) { return QuevlanProbe::Request54h(q, 9, 52); }, true, {}, 0},
        {"GLONASS almanac request", {.id = 44},
         [](Quevlan& q) { return QuevlanProbe::Request54h(q, 8, 52); }, true,
         {{0x02, 0x00, 0x54, 0x03, 0x08, 0x34, 0x00, 0x93, 0x03}}, 10},
        {"UTC and ionosphere", {}, [](Quevlan& q) { return q.Get_UTC_IONO(); }, true,
         {{0x02, 0x00, 0x54, 0x03, 0x03, 0x01, 0x00, 0x5B, 0x03}, kTimeRequest}, 30},
        {"data setup, one second", {.id = 31, .port = 1, .interval = 1000, .mask = 10},
         [](Quevlan& q) { return q.Get_Data(); }, true,
         {Logging(10, 10, 0x04), sim::Frame(0x49, {0x01, 0x01, 0x2F, 0x00, 0x01, 0x0E}),
          kTimeRequest, kOptionsRequest},
         150},
        {"receiver 29 gets both observation requests",
         {.id = 29, .port = 2, .interval = 500, .mask = 5, .smoothing = true},
         [](Quevlan& q) { return q.Get_Data(); }, true,
         {Logging(0, 5, 0x05), sim::Frame(0x49, {0x02, 0x01, 0x2F, 0x00, 0x05, 0x0E}),
          sim::Frame(0x49, {0x02, 0x01, 0x2F, 0x00, 0x05, 0x0E, 19}), kTimeRequest,
          kOptionsRequest},
         250},
        {"receiver 63 below a second", {.id = 63, .interval = 200, .steering = true},
         [](Quevlan& q) { return q.Get_Data(); }, true,
         {Logging(20, 0, 0x0E), sim::Frame(0x49, {0x01, 0x01, 0x2F, 0x00, 0x0A, 0x0E, 17}),
          kTimeRequest, kOptionsRequest},
         150},
        {"receiver 44 with phase smoothing", {.id = 44, .interval = 1000, .smoothing = true},
         [](Quevlan& q) { return q.Get_Data(); }, true,
         {Logging(10, 0, 0x05), sim::Frame(0x49, {0x01, 0x01, 0x2F, 0x00, 0x01, 0x0E, 19}),
          kTimeRequest, kOptionsRequest},
         150},
        {"receiver 45 below a second", {.id = 45, .interval = 500},
         [](Quevlan& q) { return q.Get_Data(); }, true,
         {Logging(0, 0, 0x0C), sim::Frame(0x49, {0x01, 0x01, 0x2F, 0x00, 0x05, 0x0E, 17}),
          kTimeRequest, kOptionsRequest},
         150},
        {"no sample interval", {.interval = 0}, [](Quevlan& q) { return q.Get_Data(); }, false,
         {}, 0},
        {"no receiver port", {.port = 0}, [](Quevlan& q) { return q.Get_Data(); }, false,
         {Logging(10, 0, 0x04)}, 50},
        {"original file data is the data setup", {},
         [](Quevlan& q) { return q.Get_OrgFileData(); }, true,
         {Logging(10, 0, 0x04), sim::Frame(0x49, {0x01, 0x01, 0x2F, 0x00, 0x01, 0x0E}),
          kTimeRequest, kOptionsRequest},
         150},
        {"original file data without interval", {.interval = 0},
         [](Quevlan& q) { return q.Get_OrgFileData(); }, false, {}, 0},
        {"ephemeris sweep starts on idle ticks", {},
         [](Quevlan& q) { return q.Get_Ephemeris(); }, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps written bytes and slept time from carrying over.
        QuevlanHarness h;
        Apply(h, c.setup);
        EXPECT_EQ(c.action(h.q()), c.result);
        EXPECT_EQ(h.Commands(), Join(c.frames));
        EXPECT_EQ(h.clock().SleptMs(), c.slept_ms);
    }
}

// With a line that takes nothing, each action must report failure. Request54h sleeps 10 ms after a
// good write and not at all after a failed one, which is why the UTC and ionosphere request drops
// from 30 ms to 20 and not to 0.
TEST(Commands, WriteFailureStopsTheSequence) {
    struct Case {
        const char* name;
        std::function<bool(Quevlan&)> action;
        std::uint64_t slept_ms;
    };
    const std::vector<Case> cases = {
        {"satellite request", [](Quevlan& q) { return QuevlanProbe::Request54h(q, 1, 5); }, 0},
        {"data setup", [](Quevlan& q) { return q.Get_Data(); }, 0},
        {"observation request", [](Quevlan& q) { return QuevlanProbe::RequestObservations(q); },
         0},
        {"UTC and ionosphere", [](Quevlan& q) { return q.Get_UTC_IONO(); }, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        Apply(h, {});
        // Refusal is switched on only after the setup, so that the action meets a connected line
        // that rejects its bytes.
        h.line().Set_Accepting(false);
        EXPECT_FALSE(c.action(h.q()));
        EXPECT_TRUE(h.Commands().empty());
        EXPECT_EQ(h.clock().SleptMs(), c.slept_ms);
    }
}

// The rate is counted in units that depend on the model: 500 ms is 25 for id 63 (units of 20 ms),
// 5 for id 29 and 2 for id 24. Intervals of whole seconds are rounded to the nearest second, so
// 1499 ms gives 1 and 1500 ms gives 2.
TEST(Commands, RateValueFollowsIntervalAndModel) {
    struct Case {
        int id;
        unsigned long interval;
        unsigned rate;
    };
    // Remainders are not treated alike: 999 ms gives 4 for id 24 but 9 for id 68. A rate of 0 is
    // expected for id 17 at 499 ms, whereas id 0 still gets 1 at 100 ms. At the top, 65535500 ms
    // would round to 65536, one more than fits. The largest unsigned long also catches a sum that
    // wraps: adding 500 before the division would leave 499 and a rate of 0.
    const std::vector<Case> cases = {
        {31, 1000, 1},   {31, 1499, 1},   {31, 1500, 2},       {17, 60000, 60},
        {63, 500, 25},   {63, 40, 2},     {17, 500, 1},        {19, 999, 1},
        {17, 499, 0},    {24, 500, 2},    {24, 999, 4},        {29, 500, 5},
        {25, 100, 1},    {68, 999, 9},    {38, 250, 2},        {45, 500, 5},
        // A model without a unit of its own is asked for whole seconds.
        {60, 500, 1},    {0, 100, 1},
        // The field holds 16 bits; longer intervals get its largest value.
        {31, 65535499, 65535}, {31, 65535500, 65535}, {31, 70000000, 65535},
        {31, std::numeric_limits<unsigned long>::max(), 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + ", " + std::to_string(c.interval) + " ms");
        QuevlanHarness h;
        Apply(h, {.id = c.id, .port = 1, .interval = c.interval});
        ASSERT_TRUE(QuevlanProbe::RequestObservations(h.q()));
        const Bytes out = h.Commands();
        // Six data bytes and six of overhead make 12, the shortest observation request. Some
        // setups get a seventh data byte or a second frame, so more is allowed and only the first
        // frame is read.
        ASSERT_GE(out.size(), 12u);
        EXPECT_EQ(out[2], 0x49);
        // Data bytes 3 and 4 follow the four header bytes, high byte first: FFh FFh reads as
        // 65535.
        EXPECT_EQ(out[7] * 256u + out[8], c.rate);
    }
}

// The flags start from 06h; the first constructor argument adds 01h and the second 08h, so both
// together give 0Fh.
TEST(Commands, OutputFlagsMakeTheObservationFlags) {
    struct Case {
        bool first, second;
        unsigned char flags;
    };
    for (const Case& c : {Case{false, false, 0x06}, Case{true, false, 0x07},
                          Case{false, true, 0x0E}, Case{true, true, 0x0F}}) {
        SCOPED_TRACE(std::to_string(c.first) + std::to_string(c.second));
        QuevlanHarness h(c.first, c.second);
        Apply(h, {.id = 31, .port = 3});
        ASSERT_TRUE(QuevlanProbe::RequestObservations(h.q()));
        EXPECT_EQ(h.Commands(), sim::Frame(0x49, {0x03, 0x01, 0x2F, 0x00, 0x01, c.flags}));
    }
}

// Called directly, the request finds the missing port before it writes, so not even part of a
// frame may appear.
TEST(Commands, ObservationRequestNeedsAPort) {
    QuevlanHarness h;
    Apply(h, {.port = 0});
    EXPECT_FALSE(QuevlanProbe::RequestObservations(h.q()));
    EXPECT_TRUE(h.Commands().empty());
}

// Ephemeris and almanac sweeps keep separate positions, each with one for GPS and one for GLONASS.
// Four different start values make a reset of the wrong one visible: Get_Ephemeris must leave 30
// and 60 alone. Both calls only move the positions back to 1 and 38 and send nothing themselves.
TEST(Commands, SweepRequestsRestartAtTheFirstSatellite) {
    QuevlanHarness h;
    Quevlan& q = h.q();
    QuevlanProbe::NextEphSat(q) = 20;
    QuevlanProbe::NextGloEph(q) = 50;
    QuevlanProbe::NextAlmSat(q) = 30;
    QuevlanProbe::NextGloAlm(q) = 60;
    EXPECT_TRUE(q.Get_Ephemeris());
    EXPECT_EQ(QuevlanProbe::NextEphSat(q), 1);
    EXPECT_EQ(QuevlanProbe::NextGloEph(q), 38);
    EXPECT_EQ(QuevlanProbe::NextAlmSat(q), 30);
    EXPECT_EQ(QuevlanProbe::NextGloAlm(q), 60);
    EXPECT_TRUE(q.Get_Almanac());
    EXPECT_EQ(QuevlanProbe::NextAlmSat(q), 1);
    EXPECT_EQ(QuevlanProbe::NextGloAlm(q), 38);
    EXPECT_TRUE(h.Commands().empty());
}

// The first case meets all three conditions; each of the others takes away exactly one, so a
// condition that is no longer checked fails its own case.
TEST(Commands, ReceiverReadyNeedsPortWeekAndLine) {
    struct Case {
        int port;
        unsigned short week;
        bool line;
        bool ready;
    };
    for (const Case& c : {Case{1, 2200, true, true}, Case{0, 2200, true, false},
                          Case{1, 0, true, false}, Case{1, 2200, false, false}}) {
        SCOPED_TRACE(std::to_string(c.port) + " " + std::to_string(c.week) + " " +
                     std::to_string(c.line));
        // Declared before the decoder so that it is destroyed after it; the decoder may be
        // connected to this line until its end.
        Collecting_Byte_Client line;
        testsupport::QuevlanPtr q(Quevlan::Construct(false, true, nullptr));
        if (c.line) q->Connect(static_cast<Byte_Client*>(&line));
        QuevlanProbe::ReceiverPort(*q) = c.port;
        QuevlanProbe::GpsWeek(*q) = c.week;
        EXPECT_EQ(q->Receiver_Ready(), c.ready);
    }
}

TEST(Commands, StopClearsTheReadyFlag) {
    QuevlanHarness h;
    // Set by hand, as otherwise the flag could be false already and the check after Stop would
    // prove nothing.
    QuevlanProbe::ReceiverReady(h.q()) = true;
    EXPECT_TRUE(h.q().Stop());
    EXPECT_FALSE(QuevlanProbe::ReceiverReady(h.q()));
    EXPECT_TRUE(h.Commands().empty());
}

QUEVLAN_LABEL_THREADS(Commands, FramesFromTwoThreadsNeverInterleave);
// Two threads send frames of different type, fill and length (22 and 13 bytes) through one
// decoder. Whole frames may come in any order, but the bytes of one must never be split by the
// other.
TEST(Commands, FramesFromTwoThreadsNeverInterleave) {
    QuevlanHarness h;
    constexpr int kFrames = 2000;
    // The results of the sends are not looked at here; a lost frame shows in the counts at the
    // end.
    auto writer = [&h](unsigned char type, unsigned char fill, unsigned char n) {
        std::vector<unsigned char> data(n, fill);
        for (int i = 0; i < kFrames; ++i) QuevlanProbe::Send_String(h.q(), type, data.data(), n);
    };
    std::thread a(writer, 0x4F, 0xAA, 16);
    std::thread b(writer, 0x49, 0x55, 7);
    a.join();
    b.join();
    // Read only after both joins, when no thread writes any more.
    const Bytes out = h.Commands();
    const Bytes frame_a = sim::Frame(0x4F, Bytes(16, 0xAA));
    const Bytes frame_b = sim::Frame(0x49, Bytes(7, 0x55));
    int seen_a = 0, seen_b = 0;
    for (std::size_t i = 0; i < out.size();) {
        // The type byte, third in the frame, tells which frame must start here. If bytes were
        // mixed, either this choice or the comparison below goes wrong and the test stops there.
        const Bytes& f = out[i + 2] == 0x4F ? frame_a : frame_b;
        // Must come before the comparison, which reads f.size() bytes from position i.
        ASSERT_LE(i + f.size(), out.size());
        ASSERT_TRUE(std::equal(f.begin(), f.end(), out.begin() + static_cast<long>(i)))
            << "frame broken at byte " << i;
        (f == frame_a ? seen_a : seen_b)++;
        i += f.size();
    }
    // Intact frames alone are not enough: each writer's 2000 must all have arrived.
    EXPECT_EQ(seen_a, kFrames);
    EXPECT_EQ(seen_b, kFrames);
}
