#include "simrx/responder.h"

#include <gtest/gtest.h>

#include "sim/be_reader.h"
#include "sim/frame.h"
#include "simrx/model.h"
#include "simrx/stream_reader.h"

namespace {

using sim::Bytes;
using simtest::BeU;

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;

class ResponderTest : public ::testing::Test {
protected:
    explicit ResponderTest(int receiverId = 44) {
        config_.receiverId = receiverId;
        config_.port = 2;
        config_.speed = 9600;
    }
    simrx::Responder& R() {
        if (!responder_) responder_ = std::make_unique<simrx::Responder>(config_, model_);
        return *responder_;
    }
    // What the receiver answers to bytes sent at a line speed.
    Bytes Send(const Bytes& bytes, unsigned long speed = 9600) {
        Bytes out;
        R().Receive(bytes, speed, out);
        return out;
    }
    Bytes Command(std::uint8_t type, const Bytes& data = {}, unsigned long speed = 9600) {
        return Send(sim::Frame(type, data), speed);
    }

    simrx::ResponderConfig config_;
    simrx::ObservationModel model_{simrx::ModelConfig{}};
    std::unique_ptr<simrx::Responder> responder_;
};

// Every well-formed command is acknowledged first; the requests are then
// answered with their reply packet.
TEST_F(ResponderTest, AnswersEachRequest) {
    struct Case {
        const char* name;
        std::uint8_t type;
        Bytes data;
        int replyType;  // -1: no reply packet
        std::size_t replyLength;
    };
    const std::vector<Case> cases = {
        {"serial number", 0x06, {}, 0x07, 55},
        {"time", 0x14, {}, 0x15, 11},
        {"power", 0x41, {}, 0x41, 13},
        {"options", 0x4A, {}, 0x4B, 52},
        {"second options page", 0x4A, {0x01}, 0x4B, 16},
        {"GPS ephemeris", 0x54, {0x01, 0x05, 0x00}, 0x55, 176},
        {"GPS almanac", 0x54, {0x02, 0x05, 0x00}, 0x55, 69},
        {"extended almanac", 0x54, {0x07, 0x05, 0x00}, 0x55, 85},
        {"ionosphere and UTC", 0x54, {0x03, 0x01, 0x00}, 0x55, 117},
        {"GLONASS almanac", 0x54, {0x08, 52, 0x00}, 0x55, 70},
        {"GLONASS ephemeris", 0x54, {0x09, 78 - 3, 0x00}, 0x55, 141},
        {"no satellite 4", 0x54, {0x01, 0x04, 0x00}, -1, 0},
        {"no satellite 33", 0x54, {0x01, 33, 0x00}, -1, 0},
        {"logging settings", 0x4F, Bytes(16, 0), -1, 0},
        {"tracking modes", 0x53, {0x0E, 0x00, 0x00}, -1, 0},
    };
    for (const Case& c : cases) {
        const Bytes out = Command(c.type, c.data);
        ASSERT_FALSE(out.empty()) << c.name;
        EXPECT_EQ(out[0], kAck) << c.name;
        const auto s = simrxtest::Split(Bytes(out.begin() + 1, out.end()));
        EXPECT_EQ(s.bad + s.stray, 0u) << c.name;
        if (c.replyType < 0) {
            EXPECT_TRUE(s.packets.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(s.packets.size(), 1u) << c.name;
        EXPECT_EQ(s.packets[0].type, c.replyType) << c.name;
        EXPECT_EQ(s.packets[0].data.size(), c.replyLength) << c.name;
    }
}

TEST_F(ResponderTest, OptionsCarryModelAndPort) {
    const auto s = simrxtest::Split(Command(0x4A));
    ASSERT_EQ(s.packets.size(), 1u);
    const Bytes& d = s.packets[0].data;
    EXPECT_EQ(d[44], 44);
    EXPECT_EQ(d[6], 2);
    EXPECT_TRUE(d[48] & 0x80);  // a second page to ask for
    const auto p2 = simrxtest::Split(Command(0x4A, {0x01}));
    ASSERT_EQ(p2.packets.size(), 1u);
    EXPECT_EQ(p2.packets[0].data[0], 0x5B);
    EXPECT_FALSE(p2.packets[0].data[9] & 0x08);  // dual frequency
}

TEST_F(ResponderTest, EphemerisAnswerIsForTheSatelliteAsked) {
    R().SetTime({2111, 350000.0});
    const auto s = simrxtest::Split(Command(0x54, {0x01, 0x11, 0x00}));
    ASSERT_EQ(s.packets.size(), 1u);
    const Bytes& d = s.packets[0].data;
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], 0x11);
    EXPECT_EQ(BeU(d, 2, 2), 2111u);
    EXPECT_EQ(BeU(d, 16, 4), 352800u);  // the next even two hours
    const auto t = simrxtest::Split(Command(0x14));
    ASSERT_EQ(t.packets.size(), 1u);
    EXPECT_EQ(std::string(t.packets[0].data.begin(), t.packets[0].data.end()), "350000 2111");
}

// The speed probe is answered only at the port's own speed; any bytes at
// another speed are lost on the way, commands included.
TEST_F(ResponderTest, SpeedProbeOnlyAtThePortSpeed) {
    EXPECT_EQ(Send({0x05}, 9600), Bytes{kAck});
    EXPECT_TRUE(Send({0x05}, 19200).empty());
    EXPECT_TRUE(Command(0x06, {}, 115200).empty());
    EXPECT_EQ(Send({0x05, 0x05}, 9600), (Bytes{kAck, kAck}));
    EXPECT_EQ(Send({0x05}, 0), Bytes{kAck});  // a line without a speed
}

TEST_F(ResponderTest, AnySpeedWhenTheLineCarriesNone) {
    config_.ignoreLineSpeed = true;
    EXPECT_EQ(Send({0x05}, 2400), Bytes{kAck});
}

// The port speed packet comes three times; the receiver switches after the
// third, so a probe at the new speed is answered and one at the old is not.
TEST_F(ResponderTest, PortSpeedTakesEffectAfterTheThirdCopy) {
    const Bytes speed38400 = {0x02, 0x00, 0x00, 0x96, 0x00, 0x08, 0x00, 0x01};
    for (int copy = 1; copy <= 3; ++copy) {
        EXPECT_EQ(Command(0x48, speed38400), Bytes{kAck}) << copy;
        if (copy < 3) {
            EXPECT_EQ(R().Speed(), 9600u);
        }
    }
    EXPECT_TRUE(Send({0x05}, 9600).empty());
    EXPECT_EQ(Send({0x05}, 38400), Bytes{kAck});
    EXPECT_EQ(R().Speed(), 38400u);

    // Another port's speed, or a speed no port runs at, leaves it alone.
    const Bytes otherPort = {0x01, 0x00, 0x00, 0x25, 0x80, 0x08, 0x00, 0x01};
    for (int copy = 0; copy < 3; ++copy) Command(0x48, otherPort, 38400);
    EXPECT_EQ(R().Speed(), 38400u);
    EXPECT_EQ(Command(0x48, {0x02, 0x00, 0x00, 0x38, 0x40, 0x08, 0x00, 0x01}, 38400), Bytes{kNak});  // 14400
}

TEST_F(ResponderTest, DamagedCommandsAreRefused) {
    Bytes bad = sim::Frame(0x06, {});
    bad[4] ^= 0xFF;  // checksum
    EXPECT_EQ(Send(bad), Bytes{kNak});
    Bytes noEtx = sim::Frame(0x06, {});
    noEtx.back() = 0x04;
    EXPECT_EQ(Send(noEtx), Bytes{kNak});
    // A command cut in two by the line still gets one answer.
    const Bytes whole = sim::Frame(0x14, {});
    EXPECT_TRUE(Send(Bytes(whole.begin(), whole.begin() + 3)).empty());
    const Bytes rest = Send(Bytes(whole.begin() + 3, whole.end()));
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest[0], kAck);
    EXPECT_EQ(simrxtest::Split(rest).packets.size(), 1u);
}

// Logging settings and the observation request set the interval and mask;
// the epochs then come as RT27 pages for a multi-system model.
TEST_F(ResponderTest, ObservationRequestStartsTheOutput) {
    EXPECT_FALSE(R().NextEpoch({2111, 345600.0}));
    Bytes logging(16, 0);
    logging[1] = 0;  // sub-second interval code
    logging[2] = 15;  // mask
    logging[6] = 0x04;
    Command(0x4F, logging);
    Command(0x49, {0x02, 0x01, 0x2F, 0x00, 0x05, 0x0E, 0x11});  // 5 x 100 ms
    EXPECT_TRUE(R().ObservationsOn());
    EXPECT_EQ(R().IntervalMs(), 500);
    EXPECT_EQ(R().ElevationMask(), 15.0);
    const auto next = R().NextEpoch({2111, 345600.2});
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(next->sow, 345600.5);

    Bytes out;
    const auto written = R().WriteEpoch(*next, out);
    ASSERT_FALSE(written.satellites.empty());
    for (const auto& s : written.satellites) EXPECT_GE(s.elevation, 15.0);
    const auto records = simrxtest::Records(simrxtest::Split(out));
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].type, 6);  // RT27
    EXPECT_EQ(records[1].type, 1);  // position
    const auto rt27 = simrxtest::ReadRt27(records[0].data);
    EXPECT_EQ(rt27.ms, 345600500u);
    EXPECT_EQ(rt27.sats.size(), written.satellites.size());

    // Seconds again, then output off for the host's port; another port's
    // output request changes nothing.
    logging[1] = 10;
    Command(0x4F, logging);
    Command(0x49, {0x02, 0x01, 0x2F, 0x00, 0x02, 0x0E});
    EXPECT_EQ(R().IntervalMs(), 2000);
    Command(0x49, {0x01, 0x00, 0x2F, 0x00, 0x00, 0x00});
    EXPECT_TRUE(R().ObservationsOn());
    Command(0x49, {0x02, 0x00, 0x2F, 0x00, 0x00, 0x00});
    EXPECT_FALSE(R().ObservationsOn());
}

// The receiver's time packet holds four digits of week: after the end of
// week 9999 no epoch comes, and a time request answers the last second it
// can name instead of failing.
TEST_F(ResponderTest, TimeEndsWithWeek9999) {
    Bytes logging(16, 0);
    logging[1] = 10;
    logging[2] = 10;
    logging[6] = 0x04;
    Command(0x4F, logging);
    Command(0x49, {0x02, 0x01, 0x2F, 0x00, 0x01, 0x0E, 0x11});
    ASSERT_TRUE(R().ObservationsOn());
    const auto last = R().NextEpoch({simrx::kLastWeek, 604798.5});
    ASSERT_TRUE(last);
    EXPECT_DOUBLE_EQ(last->Normalised().sow, 604799.0);
    EXPECT_FALSE(R().NextEpoch(*last)) << "week 10000 cannot be named";
    R().SetTime({simrx::kLastWeek + 1, 10.0});
    Bytes answer;
    ASSERT_NO_THROW(answer = Command(0x14));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], kAck);
}

TEST_F(ResponderTest, SatellitesSwitchedOffLeaveTheRecord) {
    Command(0x54, {0x04, 0x02, 0x00});  // GPS 2 off
    Command(0x54, {0x04, 52, 0x00});  // GLONASS slot 1 off
    EXPECT_EQ(R().Disabled().size(), 2u);
    Bytes out;
    for (double dt = 0; dt < 86400; dt += 3600) {
        const auto e = R().WriteEpoch(simrx::Add({2111, 345600.0}, dt), out);
        EXPECT_FALSE(e.Find({simrx::System::kGps, 2}));
        EXPECT_FALSE(e.Find({simrx::System::kGlonass, 1}));
    }
    Command(0x54, {0x05, 0x02, 0x00});
    EXPECT_EQ(R().Disabled().size(), 1u);
}

class Rt17ResponderTest : public ResponderTest {
protected:
    Rt17ResponderTest() : ResponderTest(31) {}
};

// A GPS-only RT17 model: no GLONASS data, RT17 records of at most 12 GPS
// satellites, and the L1 phase written with the receiver's sign.
TEST_F(Rt17ResponderTest, GpsOnlyModelWritesRt17) {
    const Bytes glonass = Command(0x54, {0x09, 52, 0x00});
    EXPECT_EQ(glonass, Bytes{kAck});
    Bytes out;
    const auto e = R().WriteEpoch({2111, 345601.0}, out);
    ASSERT_FALSE(e.satellites.empty());
    EXPECT_LE(e.satellites.size(), 12u);
    for (const auto& s : e.satellites) EXPECT_EQ(s.id.system, simrx::System::kGps);
    const auto records = simrxtest::Records(simrxtest::Split(out));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].type, 0);
    EXPECT_EQ(records[0].flags, 0x03);  // concise, with extensions
    const Bytes& r = records[0].data;
    EXPECT_DOUBLE_EQ(simtest::BeF64(r, 0), 345601000.0);
    EXPECT_EQ(r[16], e.satellites.size());
    EXPECT_EQ(r[17], e.satellites[0].id.number);
    // Concise block: number, flags 1, flags 2, elevation, azimuth (2), L1: SNR,
    // pseudorange, phase.
    const auto* l1 = e.satellites[0].Find(simrx::Signal::kL1CA);
    EXPECT_DOUBLE_EQ(simtest::BeF64(r, 17 + 6 + 1), l1->pseudorange);
    EXPECT_DOUBLE_EQ(simtest::BeF64(r, 17 + 6 + 9), -l1->phase);
}

}  // namespace
