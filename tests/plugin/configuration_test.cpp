// The configuration packets the host's settings trigger, byte for byte, per
// receiver model; the change test; the met packets on every call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "k210/gpsk210.h"
#include "sim/frame.h"
#include "plugin_rig.h"

namespace {

using plugintest::Bytes;
using plugintest::Frame;
using plugintest::InstanceRig;

// Each packet is 0x02, a zero byte, the type, the data length, the data, a checksum and 0x03. The
// checksum is the low byte of the sum from the zero byte to the end of the data: in kInfraStart
// 0x4C + 0x03 + 0x0B + 0x00 + 0x01 = 0x5B. Here the length 0x1D is 29, which with six framing
// bytes makes 35.
const Bytes kInfra35 = {0x02, 0x00, 0x4C, 0x1D, 0x07, 0x49, 0x4E, 0x46, 0x52, 0x41, 0x00, 0x03,
                        0x00, 0x00, 0x0E, 0x10, 0x00, 0x00, 0x00, 0x00, 0x05, 0x30, 0x49, 0x00,
                        0x00, 0x80, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0xBC, 0x03};
const Bytes kInfraStart = {0x02, 0x00, 0x4C, 0x03, 0x0B, 0x00, 0x01, 0x5B, 0x03};
const Bytes kInfraOff = {0x02, 0x00, 0x4C, 0x07, 0x09, 0x49, 0x4E, 0x46, 0x52, 0x41, 0x00, 0xCC, 0x03};
const Bytes kLoggingOff = {0x02, 0x00, 0x4D, 0x01, 0x00, 0x4E, 0x03};

// The met packets of a configuration with no met port.
const std::vector<Bytes> kNoMet = {{0x02, 0x00, 0xB5, 0x01, 0x01, 0xB7, 0x03},
                                   {0x02, 0x00, 0xB5, 0x01, 0x02, 0xB8, 0x03},
                                   {0x02, 0x00, 0xB5, 0x02, 0x00, 0x00, 0xB7, 0x03}};

// The encoder's packet for the logging record the instance is to fill,
// written here field by field.
Bytes Logging(int kind, double mask_degrees, std::int32_t interval_ms) {
    // The expected packet comes from the encoder itself, so a case built on it checks the record
    // the instance fills, not the encoding. Fields are copied in by byte offset, and those not set
    // stay zero.
    gpsK210_Data d{};
    d.kind = kind;
    const std::int32_t one = 1;
    const std::uint16_t rate = 60;
    // The record takes radians: 5 degrees become about 0.0873.
    const double mask = mask_degrees * 0.017453292519943295;
    std::memcpy(d.input + 0, &one, 4);
    std::memcpy(d.input + 4, &rate, 2);
    std::memcpy(d.input + 8, &mask, 8);
    std::memcpy(d.input + 16, &interval_ms, 4);
    // Kind 1356, expected for receivers 38 and 44, has two fields set that kind 1100 leaves zero.
    if (kind == 1356) {
        std::memcpy(d.input + 44, &one, 4);
        d.input[48] = 1;
    }
    gpsK210_Encode(&d);
    return Bytes(d.output, d.output + d.output_length);
}

std::vector<Bytes> Raw(const std::vector<Frame>& frames) {
    std::vector<Bytes> raw;
    for (const Frame& f : frames) raw.push_back(f.raw);
    return raw;
}

std::vector<Bytes> Then(std::vector<Bytes> first, const std::vector<Bytes>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

class Configuration : public ::testing::Test {
protected:
    Configuration() { r.JoinLine(); }

    // Packets sent by one configuration and the protocol time it took.
    std::vector<Bytes> Send(int mode, std::uint64_t* waited = nullptr) {
        // The clock is virtual, so the difference is the waiting the call asked for, whatever the
        // machine's speed.
        const std::uint64_t before = r.clock.SleptMs();
        r.raw->SendConfiguration(mode);
        if (waited) *waited = r.clock.SleptMs() - before;
        return Raw(r.SentFrames());
    }

    InstanceRig r;
};

TEST_F(Configuration, LoggingPacketPerReceiverModel) {
    struct Case {
        const char* name;
        int receiver_id;
        bool option;
        int mode;
        double interval;  // 0: the initial 1.0 s
        std::vector<Bytes> logging;
        std::uint64_t waited;
    };
    // The checksum at index 33 has to follow each changed byte: 0x80 to 0x82 adds 2, so 0xBC
    // becomes 0xBE.
    Bytes infra_mode1 = kInfra35;
    infra_mode1[26] = 0x82;
    infra_mode1[33] = 0xBE;
    Bytes infra_fast = kInfra35;
    infra_fast[27] = 0x80;
    infra_fast[28] = 0x64;
    // The old pair 00 01 leaves the sum and 80 64 enters it, which gives 0x19F; the cast keeps
    // 0x9F.
    infra_fast[33] = static_cast<unsigned char>(0xBC - 0x01 + 0x80 + 0x64);
    // The wait is 600 ms with one logging packet or none; only the cases that send kInfraStart
    // take 800.
    const std::vector<Case> cases = {
        {"63 with options", 63, true, 0, 0, {kInfra35, kInfraStart}, 800},
        {"63 with options, mode 1", 63, true, 1, 0, {infra_mode1, kInfraStart}, 800},
        {"63 with options, 0.1 s", 63, true, 0, 0.1, {infra_fast, kInfraStart}, 800},
        {"63 without options", 63, false, 0, 0, {kInfraOff}, 600},
        {"24 with options", 24, true, 0, 0, {Logging(1100, 5, 1000)}, 600},
        {"24 with options, 0.5 s", 24, true, 0, 0.5, {Logging(1100, 5, 500)}, 600},
        {"24 without options", 24, false, 0, 0, {kLoggingOff}, 600},
        {"38 with options", 38, true, 0, 0, {Logging(1356, 5, 1000)}, 600},
        {"44 with options", 44, true, 0, 0, {Logging(1356, 5, 1000)}, 600},
        {"68 without options", 68, false, 0, 0, {kLoggingOff}, 600},
        {"17 with options: nothing from the encoder", 17, true, 0, 0, {}, 600},
        {"not identified, with options", 0, true, 0, 0, {}, 600},
        {"not identified, without options", 0, false, 0, 0, {kLoggingOff}, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, because an instance remembers its last settings and would hold
        // back a repeat.
        InstanceRig rig;
        rig.JoinLine();
        rig.SetReceiverId(c.receiver_id);
        rig.rd->SetConfigureReceiver(true);
        if (c.option) rig.rd->SetOutputOption(3, 1);
        const std::uint64_t before = rig.clock.SleptMs();
        // SetConfigInterval sends the configuration itself, so no SendConfiguration follows it.
        if (c.interval != 0) {
            EXPECT_EQ(rig.raw->SetConfigInterval(c.interval, c.mode), c.interval);
        } else {
            EXPECT_TRUE(rig.raw->SendConfiguration(c.mode));
        }
        EXPECT_EQ(Raw(rig.SentFrames()), Then(c.logging, kNoMet));
        EXPECT_EQ(rig.clock.SleptMs() - before, c.waited);
    }
}

TEST_F(Configuration, WithoutTheSwitchOnlyTheMetPacketsGo) {
    r.SetReceiverId(63);
    r.rd->SetOutputOption(0, 1);
    std::uint64_t waited = 0;
    EXPECT_EQ(Send(0, &waited), kNoMet);
    EXPECT_EQ(waited, 600u);
    // The values were recorded all the same: switching on is a change.
    r.rd->SetConfigureReceiver(true);
    EXPECT_EQ(Send(0), Then({kInfra35, kInfraStart}, kNoMet));
}

// The steps depend on their order: each configuration is compared with the settings the previous
// one recorded. SentFrames empties the line, so an expectation sees only the packets sent since
// the one before.
TEST_F(Configuration, UnchangedSettingsSendOnlyTheMetPackets) {
    r.SetReceiverId(44);
    r.rd->SetConfigureReceiver(true);
    r.rd->SetOutputOption(1, 1);
    const std::vector<Bytes> full = Then({Logging(1356, 5, 1000)}, kNoMet);
    EXPECT_EQ(Send(0), full);
    EXPECT_EQ(Send(0), kNoMet) << "nothing changed";
    r.raw->ResendConfiguration(0);
    EXPECT_EQ(Raw(r.SentFrames()), full) << "forced";
    EXPECT_EQ(Send(1), full) << "another mode";
    EXPECT_EQ(Send(1), kNoMet);
    r.rd->SetOutputOption(2, 1);
    EXPECT_EQ(Send(1), full) << "another output option";

    // The elevation mask goes to the decoder and into the packet.
    EXPECT_EQ(r.rd->SetElevationMask(10, 1), 1);
    EXPECT_EQ(QuevlanProbe::ElevationMask(r.q()), 10);
    // SetElevationMask sends by itself, so the packets are read without a Send. Setting the same
    // mask again counts as no change.
    EXPECT_EQ(Raw(r.SentFrames()), Then({Logging(1356, 10, 1000)}, kNoMet));
    EXPECT_EQ(r.rd->SetElevationMask(10, 1), 1);
    EXPECT_EQ(Raw(r.SentFrames()), kNoMet);

    // Reinitialise forces the configuration after the start-up.
    r.rd->Reinitialise(1);
    const std::vector<Frame> after = r.SentFrames();
    // The start-up commands come first and their number is left open; the last four packets are
    // one logging packet and three met packets. Stopping here on fewer keeps end() - 4 inside the
    // vector.
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(Raw({after.end() - 4, after.end()}), Then({Logging(1356, 10, 1000)}, kNoMet));
}

// The last interval is kept in whole seconds and compared with the exact
// one: a fractional interval never passes the test.
TEST_F(Configuration, FractionalIntervalIsSentEveryTime) {
    r.SetReceiverId(24);
    r.rd->SetConfigureReceiver(true);
    r.rd->SetOutputOption(0, 1);
    r.raw->SetConfigInterval(2.5, 0);
    // 2.5 is kept as 2, which differs from 2.5 at every comparison; with 2.0 further down the two
    // agree and the logging packet is held back.
    EXPECT_EQ(r.raw->LastInterval(), 2);
    r.SentFrames();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Send(0), Then({Logging(1100, 5, 2500)}, kNoMet)) << i;
    r.raw->SetConfigInterval(2.0, 0);
    r.SentFrames();
    EXPECT_EQ(Send(0), kNoMet);
}

TEST_F(Configuration, MetSettingsGoOutOnEveryCall) {
    r.rd->SetMetInterface("PTU1", "TLT", 3, 9600, 0, 8, 1);
    r.SentFrames();
    // The texts go in packets led by 01 and 02, then the port, 3, in one led by 00. The other
    // numbers passed above appear in none of them.
    const std::vector<Bytes> met = {sim::Frame(0xB5, {0x01, 'P', 'T', 'U', '1'}),
                                    sim::Frame(0xB5, {0x02, 'T', 'L', 'T'}), sim::Frame(0xB5, {0x00, 0x03})};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(0), met) << i;

    // The texts stay stored, but without a port none of them is sent.
    r.rd->SetMetInterface("PTU1", "TLT", -1, 0, 0, 0, 0);
    r.SentFrames();
    // Port -1 gives the same packets as no met settings: both texts empty and the port byte 0.
    EXPECT_EQ(Send(0), kNoMet);
}

// A met text longer than the encoder record holds is cut to fit; the
// packet carries what one packet can.
TEST_F(Configuration, OverlongMetTextIsCutToTheRecord) {
    const std::string text(3000, 'm');
    r.rd->SetMetInterface(text.c_str(), "short", 1, 9600, 0, 8, 1);
    r.SentFrames();
    r.raw->SendConfiguration(0);
    const std::vector<Frame> sent = r.SentFrames();
    ASSERT_EQ(sent.size(), 3u);
    // The length field is one byte, so the data ends at 255 bytes: the leading 01 and 254 of the
    // 3000 letters.
    Bytes first(255, 'm');
    first[0] = 0x01;
    EXPECT_EQ(sent[0].data, first);
    EXPECT_EQ(sent[1].data, (Bytes{0x02, 's', 'h', 'o', 'r', 't'}));
    EXPECT_EQ(sent[2].data, (Bytes{0x00, 0x01}));
}

TEST_F(Configuration, WithoutADecoderNothingIsSent) {
    r.rd->SetConfigureReceiver(true);
    r.rd->DisconnectReceiver();
    // Whatever the line collected up to the disconnection must not count against the call below.
    r.line.Clear();
    EXPECT_FALSE(r.raw->SendConfiguration(0));
    EXPECT_TRUE(r.line.Bytes().empty());
}

TEST_F(Configuration, ResultIsThatOfTheLastHandOver) {
    EXPECT_TRUE(r.raw->SendConfiguration(0));
    // With the client gone the last packet cannot be handed over, and that failure becomes the
    // result.
    r.q().Connect(static_cast<Byte_Client*>(nullptr));
    EXPECT_FALSE(r.raw->SendConfiguration(0)) << "no line";
}

}  // namespace
