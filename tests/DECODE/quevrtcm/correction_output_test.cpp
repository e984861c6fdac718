// RTCM and CMR correction output commands of the receiver decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "sim/bytes.h"
#include "sim/frame.h"
#include "support/quevlan_harness.h"

using testsupport::QuevlanHarness;

namespace {

using Bytes = std::vector<unsigned char>;

// Concatenates the frames in order, with nothing between them, to match the decoder's output as
// one run of bytes. An empty list gives empty output.
Bytes Join(const std::vector<Bytes>& frames) {
    Bytes all;
    for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// The accepted start, line setting and output setting commands below go out as two identical
// copies back to back, while a stop goes out once. An expected value without this helper therefore
// checks for a single copy.
Bytes Twice(const Bytes& frame) { return Join({frame, frame}); }

// Builds the request that switches an output on or off. Kind is 8 in the RTCM cases and 22 in the
// CMR ones. The first table case spells out one copy in raw bytes to check this helper too: 49h +
// 06h + 02h + 01h + 08h + 00h + 01h + 00h gives the checksum 5Bh.
Bytes Output49h(unsigned char port, bool on, unsigned char kind) {
    return sim::Frame(0x49, {port, static_cast<unsigned char>(on ? 1 : 0), kind, 0, 1, 0});
}

// The RTCM output settings packet as the receiver reads it.
struct Rtcm {
    // Values above 9 lengthen the packet by the antenna type and serial number, see Frame().
    unsigned char version = 5;
    unsigned id = 0;
    // The transmission speed divided by 25 in the cases below: 25 gives 1, 50 gives 2, 100 gives 4
    // and 150 gives 6. It stays 0 while no speed is set.
    unsigned char speed_code = 0;
    std::string mesg16{};
    int type = 0;  // 0: nothing scheduled
    // One byte on the line, so an interval of 0x101 passed to RTCM_EnableMesg arrives as 1.
    // Disabling a message sends its type with rate 0.
    unsigned char rate = 0;
    double height = 0.0;
    unsigned char antenna_type = 0;
    std::string serial{};

    // Lays the fields out in packet order. With the defaults and ID 5 this gives 17 data bytes:
    // nine single bytes, the ID taking two of them with the high byte first, and eight for the
    // height. The text and the serial number are each preceded by their length, so changing either
    // moves what follows.
    Bytes Frame() const {
        sim::ByteWriter w;
        w.U8(0).U8(version).U16(id).U8(0).U8(0).U8(speed_code).U8(mesg16.size());
        for (char ch : mesg16) w.U8(static_cast<unsigned char>(ch));
        // The byte written first tells whether a type and rate pair follows. With 0 the pair is
        // left out entirely, not sent as zeros.
        if (type == 0)
            w.U8(0);
        else
            w.U8(1).U8(static_cast<std::uint64_t>(type)).U8(rate);
        w.F64(height);
        // Version 10 is the first that carries the antenna fields. At version 9 or below the
        // packet ends with the height, even if a type or serial number is stored.
        if (version > 9) {
            w.U8(antenna_type).U8(serial.size());
            // The serial number is sent last character first, so "AB" goes out as B, A. The text
            // of message 16 above keeps its normal order.
            for (auto it = serial.rbegin(); it != serial.rend(); ++it)
                w.U8(static_cast<unsigned char>(*it));
        }
        return sim::Frame(0x4E, w.Take());
    }
};

// Builds the CMR settings packet with 18 data bytes, 24 with the frame around them. The height is
// a four-byte single here, unlike the eight-byte double of the RTCM packet. The delay is given in
// steps of 50 ms, so 100 ms is passed as 2 and 950 ms as 19.
Bytes Cmr(unsigned char version, unsigned char id, float height, unsigned char antenna_type,
          unsigned char delay) {
    return sim::Frame(0x52, sim::ByteWriter()
                                .U8(0)
                                .U8(version)
                                .U8(id)
                                .U8(3)
                                .F32(height)
                                .Fill(8)
                                .U8(antenna_type)
                                .U8(delay)
                                .Take());
}

// Builds the line settings command for one port, with ten data bytes of which the speed takes
// four. The last two are zero in each expected packet.
Bytes SerialParams(unsigned char port, std::uint32_t speed, unsigned char data_bits,
                   unsigned char parity, unsigned char stop_bits) {
    return sim::Frame(
        0x48,
        sim::ByteWriter().U8(port).U32(speed).U8(data_bits).U8(parity).U8(stop_bits).U8(0).U8(0).Take());
}

// A line that takes the first `accept` writes and refuses the rest.
class CutLine : public Collecting_Byte_Client {
public:
    // Object is initialised here because a virtual base is built by the most derived class. A
    // count of 0 must refuse at once, since Received() only switches the line off after a write
    // has come in.
    explicit CutLine(int accept) : Object("CutLine"), left_(accept) {
        if (left_ == 0) Set_Accepting(false);
    }

protected:
    // The write that brings the count to 0 has already been taken, so the refusal starts with the
    // next one. With a count of 1 the first copy of a command gets through and the second fails.
    void Received(const unsigned char*, std::size_t) override {
        if (left_ > 0 && --left_ == 0) Set_Accepting(false);
    }

private:
    // Writes still to be taken. Once it is 0 it stays there, and the line keeps refusing.
    int left_;
};

// What the decoder holds after a command, for the cases to check.
struct Held {
    // 0 means that the output is off and no port is held. A case that leaves a field out of its
    // initialiser therefore expects 0 for it.
    int rtcm_port = 0;
    int cmr_port = 0;
    unsigned long rtcm_line_speed = 0;
    unsigned long cmr_line_speed = 0;
};

// The values are matched to the fields of Held by position, so both must keep the same order.
Held HeldBy(Quevlan& q) {
    return {QuevlanProbe::RtcmPort(q), QuevlanProbe::CmrPort(q), QuevlanProbe::RtcmLineSpeed(q),
            QuevlanProbe::CmrLineSpeed(q)};
}

// The text reported when a port is set. A refused start reports another text that includes the
// port number, so this string does not match it.
const char kSamePort[] = "RTCM cannot use the same port as the receiver!";

}  // namespace

// Runs each case on a new decoder, so no port, speed or setting carries over from one to the next.
// The checks cover the return value, the exact bytes sent, the ports and speeds held afterwards
// and the number of reports.
TEST(CorrectionOutput, PacketsAreWrittenByteForByte) {
    struct Case {
        const char* name;
        int id;
        int port;
        // Prepares the decoder before the action. Anything it sends is dropped and does not count
        // towards the expected bytes.
        std::function<void(Quevlan&)> setup;
        std::function<bool(Quevlan&)> action;
        bool result;
        Bytes bytes;
        // State after the action, also when it fails. A refused speed of 115200, for example,
        // still leaves port 3 stored while the line speed stays 0.
        Held held;
        int same_port_reports;  // level 2 and level 3 code 31 reports in all
    };
    const auto none = [](Quevlan&) {};
    // Writes the stored port directly, so the decoder takes RTCM as running on port 2 without a
    // start command having been sent.
    const auto rtcm_on_2 = [](Quevlan& q) { QuevlanProbe::RtcmPort(q) = 2; };
    // Port 0 in a start asks for the default, which is port 2 when the receiver is on port 1, and
    // port 1 when the receiver is on port 2 or its port is unknown. A stop with no port held goes
    // to the default as well, which is why stopping while off still sends a frame for port 2.
    const std::vector<Case> cases = {
        // Start and stop.
        {"RTCM start on the default port", 31, 1, none, [](Quevlan& q) { return q.RTCM_Start(0); },
         true,
         Twice({0x02, 0x00, 0x49, 0x06, 0x02, 0x01, 0x08, 0x00, 0x01, 0x00, 0x5B, 0x03}),
         {.rtcm_port = 2}, 0},
        {"RTCM start, default beside port 2", 31, 2, none,
         [](Quevlan& q) { return q.RTCM_Start(0); }, true, Twice(Output49h(1, true, 8)),
         {.rtcm_port = 1}, 0},
        {"RTCM start, port unknown", 31, 0, none, [](Quevlan& q) { return q.RTCM_Start(0); },
         true, Twice(Output49h(1, true, 8)), {.rtcm_port = 1}, 0},
        {"RTCM start on port 3", 31, 1, none, [](Quevlan& q) { return q.RTCM_Start(3); }, true,
         Twice(Output49h(3, true, 8)), {.rtcm_port = 3}, 0},
        {"RTCM start on the receiver port", 31, 1, none,
         [](Quevlan& q) { return q.RTCM_Start(1); }, false, {}, {}, 1},
        {"CMR start on the default port", 31, 1, none, [](Quevlan& q) { return q.CMR_Start(0); },
         true, Twice(Output49h(2, true, 22)), {.cmr_port = 2}, 0},
        {"CMR start on the receiver port", 31, 3, none,
         [](Quevlan& q) { return q.CMR_Start(3); }, false, {}, {}, 1},
        {"RTCM stop", 31, 1, rtcm_on_2, [](Quevlan& q) { return q.RTCM_Stop(); }, true,
         Output49h(2, false, 8), {}, 0},
        {"RTCM stop while off", 31, 1, none, [](Quevlan& q) { return q.RTCM_Stop(); }, true,
         Output49h(2, false, 8), {}, 0},
        {"CMR stop", 31, 1, [](Quevlan& q) { QuevlanProbe::CmrPort(q) = 3; },
         [](Quevlan& q) { return q.CMR_Stop(); }, true, Output49h(3, false, 22), {}, 0},
        {"CMR stop leaves RTCM", 31, 1, rtcm_on_2, [](Quevlan& q) { return q.CMR_Stop(); }, true,
         Output49h(2, false, 22), {.rtcm_port = 2}, 0},

        // Ports alone send nothing.
        {"RTCM port", 31, 1, none, [](Quevlan& q) { return q.RTCM_Set_Port(3); }, true, {},
         {.rtcm_port = 3}, 0},
        {"RTCM port of the receiver", 31, 1, rtcm_on_2,
         [](Quevlan& q) { return q.RTCM_Set_Port(1); }, false, {}, {.rtcm_port = 2}, 1},
        {"CMR port", 31, 1, none, [](Quevlan& q) { return q.CMR_Set_Port(4); }, true, {},
         {.cmr_port = 4}, 0},
        {"CMR port of the receiver", 31, 4, none, [](Quevlan& q) { return q.CMR_Set_Port(4); },
         false, {}, {}, 1},

        // Line settings of the output port.
        {"RTCM serial params", 31, 1, none,
         [](Quevlan& q) { return q.RTCM_Set_Serial_Params(3, 9600, 8, 0, 1, 0, 0); }, true,
         Twice(SerialParams(3, 9600, 8, 0, 1)), {.rtcm_port = 3, .rtcm_line_speed = 9600}, 0},
        {"RTCM serial params on the receiver port", 31, 1, rtcm_on_2,
         [](Quevlan& q) { return q.RTCM_Set_Serial_Params(1, 9600, 8, 0, 1, 0, 0); }, false, {},
         {.rtcm_port = 2}, 1},
        {"RTCM serial params refused", 31, 1, none,
         [](Quevlan& q) { return q.RTCM_Set_Serial_Params(3, 115200, 8, 0, 1, 0, 0); }, false,
         {}, {.rtcm_port = 3}, 0},
        {"CMR serial params", 31, 1, none,
         [](Quevlan& q) { return q.CMR_Set_Serial_Params(2, 19200, 7, 2, 2, 0, 0); }, true,
         Twice(SerialParams(2, 19200, 7, 2, 2)), {.cmr_port = 2, .cmr_line_speed = 19200}, 0},
        {"RTCM serial speed takes a port", 31, 1, none,
         [](Quevlan& q) { return q.RTCM_Set_serial_speed(3); }, true,
         Twice(SerialParams(3, 9600, 8, 0, 1)), {.rtcm_port = 3, .rtcm_line_speed = 9600}, 0},

        // RTCM output settings.
        {"RTCM default output", 31, 1, none,
         [](Quevlan& q) { return q.RTCM_SetDefaultOutput(5, 5); }, true,
         Twice(sim::Frame(0x4E, {0, 5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), {}, 0},
        {"RTCM default output with antenna", 31, 1,
         [](Quevlan& q) {
             // These calls only store values. They reach the receiver with the next output
             // settings packet, which the action sends.
             q.RTCM_SetAntennaSerial("AB");
             q.SetAntennaType(7);
             q.SetAntennaHt(1.5);
         },
         [](Quevlan& q) { return q.RTCM_SetDefaultOutput(1023, 10); }, true,
         Twice(Rtcm{.version = 10, .id = 1023, .height = 1.5, .antenna_type = 7, .serial = "AB"}
                   .Frame()),
         {}, 0},
        {"RTCM message scheduled", 31, 1,
         [](Quevlan& q) {
             // A speed of 100 must appear as code 4, and ID 300 needs both ID bytes, so a packet
             // that kept only the low byte would fail here.
             QuevlanProbe::RtcmTransSpeed(q) = 100;
             QuevlanProbe::RtcmStationId(q) = 300;
             q.RTCM_SetMesg16("HELLO");
         },
         [](Quevlan& q) { return q.RTCM_EnableMesg(18, 0x101); }, true,
         Twice(Rtcm{.id = 300, .speed_code = 4, .mesg16 = "HELLO", .type = 18, .rate = 1}
                   .Frame()),
         {}, 0},
        {"RTCM message unscheduled", 31, 1,
         [](Quevlan& q) { QuevlanProbe::RtcmTransSpeed(q) = 25; },
         [](Quevlan& q) { return q.RTCM_DisableMesg(21); }, true,
         Twice(Rtcm{.speed_code = 1, .type = 21, .rate = 0}.Frame()), {}, 0},
        {"RTCM message type 0", 31, 1, none, [](Quevlan& q) { return q.RTCM_EnableMesg(0, 1); },
         false, {}, {}, 0},
        {"RTCM message type 22", 31, 1, none,
         [](Quevlan& q) { return q.RTCM_DisableMesg(22); }, false, {}, {}, 0},
        {"RTCM transmission speed", 31, 1, none,
         [](Quevlan& q) { return q.RTCM_Set_trans_speed(150); }, true,
         Twice(Rtcm{.speed_code = 6, .type = 6, .rate = 255}.Frame()), {}, 0},
        {"RTCM transmission speed 50", 31, 1, none,
         [](Quevlan& q) { return q.RTCM_Set_trans_speed(50); }, true,
         Twice(Rtcm{.speed_code = 2, .type = 6, .rate = 255}.Frame()), {}, 0},
        {"RTCM transmission speed 75", 31, 1, none,
         [](Quevlan& q) { return q.RTCM_Set_trans_speed(75); }, false, {}, {}, 0},
        {"RTCM packet at its largest", 31, 1,
         [](Quevlan& q) {
             // Both strings are longer than the decoder keeps: the text is cut from 80 to 63
             // characters, and the serial number from 40 to 31. The cut drops the end, leaving 20
             // 'a' and 11 'z', and only then is the order reversed for sending.
             q.RTCM_SetMesg16(std::string(80, 'M').c_str());
             q.RTCM_SetAntennaSerial(std::string(20, 'a').append(20, 'z').c_str());
             q.RTCM_SetOutputVersion(20);
             q.SetAntennaHt(8.0);
             q.SetAntennaType(255);
         },
         [](Quevlan& q) { return q.RTCM_EnableMesg(1, 255); }, true,
         Twice(Rtcm{.version = 20,
                    .mesg16 = std::string(63, 'M'),
                    .type = 1,
                    .rate = 255,
                    .height = 8.0,
                    .antenna_type = 255,
                    .serial = std::string(20, 'a').append(11, 'z')}
                   .Frame()),
         {}, 0},

        // CMR output settings.
        {"CMR settings, GLONASS receiver", 44, 1,
         [](Quevlan& q) {
             // The height is set as a double but expected as the single 1.234f. Receiver 44
             // accepts CMR version 2 in this case, while receiver 31 refuses it in the next.
             q.SetAntennaHt(1.234);
             q.SetAntennaType(9);
         },
         [](Quevlan& q) { return q.CMR_SetMsgParams(5, 2, 100); }, true,
         Twice(Cmr(2, 5, 1.234f, 9, 2)), {}, 0},
        {"CMR version 2, GPS receiver", 31, 1, none,
         [](Quevlan& q) { return q.CMR_SetMsgParams(5, 2, 100); }, false, {}, {}, 0},
        {"CMR at the limits", 31, 1, none,
         [](Quevlan& q) { return q.CMR_SetMsgParams(31, 1, 950); }, true,
         Twice(Cmr(1, 31, 0.0f, 0, 19)), {}, 0},
        {"CMR ID 32", 44, 1, none, [](Quevlan& q) { return q.CMR_SetMsgParams(32, 0, 0); },
         false, {}, {}, 0},
        {"CMR delay 951", 44, 1, none, [](Quevlan& q) { return q.CMR_SetMsgParams(1, 0, 951); },
         false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        h.SetReceiverId(c.id);
        h.SetPort(c.port);
        c.setup(h.q());
        // Commands() hands over the bytes collected so far and starts again empty, so this call
        // discards the output of the setup.
        h.Commands();
        EXPECT_EQ(c.action(h.q()), c.result);
        EXPECT_EQ(h.Commands(), c.bytes);
        const Held held = HeldBy(h.q());
        EXPECT_EQ(held.rtcm_port, c.held.rtcm_port);
        EXPECT_EQ(held.cmr_port, c.held.cmr_port);
        EXPECT_EQ(held.rtcm_line_speed, c.held.rtcm_line_speed);
        EXPECT_EQ(held.cmr_line_speed, c.held.cmr_line_speed);
        EXPECT_EQ(h.reports().Count(31), c.same_port_reports);
        // Output commands are paced by the receiver's replies, not by waits.
        EXPECT_EQ(h.clock().SleptMs(), 0u);
    }
}

// Follows one decoder through refusal, start and stop. The steps build on each other, because the
// port stored by one is what the next one reads.
TEST(CorrectionOutput, StartStopRoundOnTheReceiverWithPort1) {
    QuevlanHarness h;
    h.SetReceiverId(31);
    h.SetPort(1);
    Quevlan& q = h.q();
    EXPECT_FALSE(q.RTCM_Aktiv());

    EXPECT_FALSE(q.RTCM_Start(1));
    EXPECT_TRUE(h.Commands().empty());
    // A refused start reports code 31 at level 3, while a refused port setting below reports the
    // same code at level 2. Counting by level keeps the two apart.
    EXPECT_EQ(h.reports().Count(31, 3), 1);
    EXPECT_TRUE(h.reports().Contains("RTCM cannot use the same port 1 as the receiver!"));

    EXPECT_FALSE(q.RTCM_Set_Port(1));
    EXPECT_EQ(h.reports().Count(31, 2), 1);
    EXPECT_TRUE(h.reports().Contains(kSamePort));

    EXPECT_TRUE(q.RTCM_Start(0));
    EXPECT_EQ(h.Commands(), Twice(Output49h(2, true, 8)));
    EXPECT_TRUE(q.RTCM_Aktiv());
    // The default that the start picked is now the stored port, and the stop below takes its port
    // from there before clearing it to 0.
    EXPECT_EQ(q.RTCM_Get_Port(), 2u);

    EXPECT_TRUE(q.RTCM_Stop());
    EXPECT_EQ(h.Commands(), Output49h(2, false, 8));
    EXPECT_FALSE(q.RTCM_Aktiv());
    EXPECT_EQ(q.RTCM_Get_Port(), 0u);
}

// Uses one decoder throughout, so each refused value is checked against the one accepted before
// it. Moving a step can change what later checks expect.
TEST(CorrectionOutput, StoredParametersAndTheirLimits) {
    QuevlanHarness h;
    h.SetReceiverId(31);
    h.SetPort(1);
    Quevlan& q = h.q();

    EXPECT_TRUE(q.RTCM_Set_ID(1023));
    EXPECT_FALSE(q.RTCM_Set_ID(1024));
    EXPECT_EQ(QuevlanProbe::RtcmStationId(q), 1023);

    // Text that is too long is cut and still accepted, so the return value does not tell the
    // caller about the loss.
    EXPECT_TRUE(q.RTCM_SetMesg16(std::string(70, 'x').c_str()));
    EXPECT_EQ(QuevlanProbe::Mesg16Length(q), 63);
    EXPECT_EQ(std::string(QuevlanProbe::Mesg16(q)), std::string(63, 'x'));
    EXPECT_TRUE(q.RTCM_SetMesg16("short"));
    EXPECT_EQ(QuevlanProbe::Mesg16Length(q), 5);
    EXPECT_STREQ(QuevlanProbe::Mesg16(q), "short");
    // A null pointer is accepted and clears the text, with the length going back to 0 as well.
    EXPECT_TRUE(q.RTCM_SetMesg16(static_cast<const char*>(nullptr)));
    EXPECT_EQ(QuevlanProbe::Mesg16Length(q), 0);
    EXPECT_STREQ(QuevlanProbe::Mesg16(q), "");

    EXPECT_TRUE(q.RTCM_SetAntennaSerial(std::string(40, 's').c_str()));
    EXPECT_EQ(QuevlanProbe::AntennaSerialLength(q), 31);
    EXPECT_EQ(std::string(QuevlanProbe::AntennaSerial(q)), std::string(31, 's'));

    // Both ends of the range, 0 and 8, are allowed. 8.0 has to stay last, because the next loop
    // expects it to be still stored after each refusal.
    for (double ok : {0.0, 2.5, 8.0}) {
        EXPECT_TRUE(q.SetAntennaHt(ok)) << ok;
        EXPECT_EQ(QuevlanProbe::AntennaHeight(q), ok);
    }
    // NaN compares false with every number, so a test only for "below 0 or above 8" would let it
    // through. The check has to refuse it explicitly or require the value to lie inside the range.
    for (double bad : {8.01, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(q.SetAntennaHt(bad)) << bad;
        EXPECT_EQ(QuevlanProbe::AntennaHeight(q), 8.0);
    }
    EXPECT_TRUE(q.SetAntennaType(200));
    EXPECT_EQ(QuevlanProbe::AntennaType(q), 200);

    // The allowed versions run from 2 to 20. Both values just outside are refused and leave the
    // initial 5 in place.
    EXPECT_FALSE(q.RTCM_SetOutputVersion(1));
    EXPECT_FALSE(q.RTCM_SetOutputVersion(21));
    EXPECT_EQ(QuevlanProbe::RtcmVersion(q), 5);
    EXPECT_TRUE(q.RTCM_SetOutputVersion(2));
    EXPECT_TRUE(q.RTCM_SetOutputVersion(20));
    EXPECT_EQ(QuevlanProbe::RtcmVersion(q), 20);

    EXPECT_TRUE(q.CMR_SetOutputVersion(1));
    EXPECT_FALSE(q.CMR_SetOutputVersion(2));
    EXPECT_EQ(QuevlanProbe::CmrVersion(q), 1);

    // The delay is stored in whole steps of 50 ms, rounded down: 99 gives 1 and 950 gives 19. 951
    // would also divide to 19, so its refusal shows that the limit applies to the milliseconds,
    // before the division.
    EXPECT_TRUE(q.CMR_SetTimeDelay(99));
    EXPECT_EQ(QuevlanProbe::CmrDelay(q), 1);
    EXPECT_TRUE(q.CMR_SetTimeDelay(950));
    EXPECT_EQ(QuevlanProbe::CmrDelay(q), 19);
    EXPECT_FALSE(q.CMR_SetTimeDelay(951));
    EXPECT_EQ(QuevlanProbe::CmrDelay(q), 19);

    EXPECT_TRUE(q.RTCM_Set_trans_speed(100));
    EXPECT_EQ(q.RTCM_Get_trans_speed(), 100u);
    EXPECT_FALSE(q.RTCM_Set_trans_speed(0));
    EXPECT_EQ(q.RTCM_Get_trans_speed(), 100u);
    // Setting the transmission speed also sends packets. They are checked in the table above and
    // only dropped here.
    h.Commands();

    // A refused default output changes neither value.
    EXPECT_FALSE(q.RTCM_SetDefaultOutput(7, 21));
    // The call before has a valid ID with a bad version, this one a bad ID with a valid version.
    // Both must be checked before either is stored, or one of the values below would change.
    EXPECT_FALSE(q.RTCM_SetDefaultOutput(1024, 10));
    EXPECT_EQ(QuevlanProbe::RtcmStationId(q), 1023);
    EXPECT_EQ(QuevlanProbe::RtcmVersion(q), 20);

    EXPECT_FALSE(q.CMR_SetMsgParams(40, 0, 0));
    EXPECT_EQ(QuevlanProbe::CmrStationId(q), 0);
    // 220 ms is stored as 4 steps, the remaining 20 ms being dropped. The call also replaces the
    // version 1 set earlier with 0.
    EXPECT_TRUE(q.CMR_SetMsgParams(12, 0, 220));
    EXPECT_EQ(QuevlanProbe::CmrStationId(q), 12);
    EXPECT_EQ(QuevlanProbe::CmrVersion(q), 0);
    EXPECT_EQ(QuevlanProbe::CmrDelay(q), 4);
    h.Commands();

    // The argument is the port, not a speed. The speed read back is the 9600 that this call
    // applies.
    EXPECT_TRUE(q.RTCM_Set_serial_speed(3));
    EXPECT_EQ(q.RTCM_Get_serial_speed(), 9600u);

    // The fixed answers of the command interface.
    EXPECT_TRUE(q.RTCM_UseCA());
    EXPECT_FALSE(q.RTCM_UseL1P());
    EXPECT_FALSE(q.RTCM_Set_Health(1));
    EXPECT_FALSE(q.RTCM_Set_Quality(1));
    EXPECT_FALSE(q.RTCM_Set_MaxAge(1));
    EXPECT_FALSE(q.RTCM_EnableAuto());
    EXPECT_FALSE(q.RTCM_DisableAuto());
    h.Commands();
    EXPECT_EQ(h.clock().SleptMs(), 0u);
}

TEST(CorrectionOutput, CmrHeightIsASingle) {
    // A height with no exact single: the packet carries the rounded single,
    // not the first four bytes of the double.
    QuevlanHarness h;
    h.SetReceiverId(44);
    ASSERT_TRUE(h.q().SetAntennaHt(0.1));
    ASSERT_TRUE(h.q().CMR_SetMsgParams(1, 0, 0));
    const Bytes b = h.Commands();
    // Two copies of 24 bytes, each with 18 data bytes and 6 for the frame.
    ASSERT_EQ(b.size(), 48u);
    // The height starts at byte 8, after four frame bytes and four data bytes. As a single, 0.1 is
    // 3D CC CC CD with the high byte first, while the double would begin 3F B9 99 99. The outer
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ((Bytes{b.begin() + 8, b.begin() + 12}), (Bytes{0x3D, 0xCC, 0xCC, 0xCD}));
}

// Through the command interface, as the host calls them.
TEST(CorrectionOutput, CommandInterfaceReachesTheDecoder) {
    QuevlanHarness h;
    h.SetReceiverId(31);
    h.SetPort(2);
    // Calling through the base class checks that its virtual functions lead to the decoder's own
    // versions.
    Command_Server& commands = h.q();
    EXPECT_TRUE(commands.RTCM_Set_Port(3));
    EXPECT_EQ(commands.RTCM_Get_Port(), 3u);
    // Port 0 means the default, not the port stored just before. With the receiver on port 2 the
    // output moves from 3 to 1, and the stop below goes to port 1 as well.
    EXPECT_TRUE(commands.RTCM_Start(0));
    EXPECT_EQ(h.Commands(), Twice(Output49h(1, true, 8)));
    EXPECT_TRUE(commands.RTCM_Aktiv());
    EXPECT_TRUE(commands.RTCM_Set_ID(17));
    EXPECT_EQ(QuevlanProbe::RtcmStationId(h.q()), 17);
    EXPECT_TRUE(commands.RTCM_Stop());
    EXPECT_EQ(h.Commands(), Output49h(1, false, 8));
}

// Each command must return false as soon as a write is refused, whether that is the first copy or
// the second.
TEST(CorrectionOutput, FailedWritesStopTheCommand) {
    struct Case {
        const char* name;
        int accept;
        std::function<bool(Quevlan&)> action;
        // What the line took before refusing: one copy when it accepts a single write, nothing
        // when it accepts none.
        Bytes sent;
        // The port is 2 before each action. A failed start or stop leaves it so, but the serial
        // parameters store their port before sending, hence the 4 in the last case.
        int rtcm_port_after;
    };
    const std::vector<Case> cases = {
        {"start, second copy lost", 1, [](Quevlan& q) { return q.RTCM_Start(3); },
         Output49h(3, true, 8), 2},
        {"start lost", 0, [](Quevlan& q) { return q.RTCM_Start(3); }, {}, 2},
        {"stop lost", 0, [](Quevlan& q) { return q.RTCM_Stop(); }, {}, 2},
        {"CMR start lost", 0, [](Quevlan& q) { return q.CMR_Start(3); }, {}, 2},
        {"default output, second copy lost", 1,
         [](Quevlan& q) { return q.RTCM_SetDefaultOutput(5, 5); },
         sim::Frame(0x4E, {0, 5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 2},
        {"message lost", 0, [](Quevlan& q) { return q.RTCM_EnableMesg(1, 1); }, {}, 2},
        {"CMR settings, second copy lost", 1,
         [](Quevlan& q) { return q.CMR_SetMsgParams(5, 1, 0); }, Cmr(1, 5, 0.0f, 0, 0), 2},
        {"serial params, second copy lost", 1,
         [](Quevlan& q) { return q.RTCM_Set_Serial_Params(4, 9600, 8, 0, 1, 0, 0); },
         SerialParams(4, 9600, 8, 0, 1), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the harness, so it is destroyed after it and the decoder's pointer to
        // the line stays valid for the decoder's whole life.
        CutLine line(c.accept);
        QuevlanHarness h;
        h.q().Connect(static_cast<Byte_Client*>(&line));
        h.SetReceiverId(31);
        h.SetPort(1);
        // A non-zero port that differs from those requested shows both mistakes: a failed start
        // that stores its new port, and a failed stop that clears the old one.
        QuevlanProbe::RtcmPort(h.q()) = 2;
        EXPECT_FALSE(c.action(h.q()));
        EXPECT_EQ(line.Take(), c.sent);
        EXPECT_EQ(QuevlanProbe::RtcmPort(h.q()), c.rtcm_port_after);
        EXPECT_EQ(QuevlanProbe::CmrPort(h.q()), 0);
        // The speed is stored only after both copies are written, so it stays 0 even when the
        // first copy got through.
        EXPECT_EQ(QuevlanProbe::RtcmLineSpeed(h.q()), 0u);
    }
}
