// Receiver settings commands of the receiver decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "sim/bytes.h"
#include "sim/frame.h"
#include "support/quevlan_harness.h"

using testsupport::QuevlanHarness;

namespace {

using Bytes = std::vector<unsigned char>;

// Frames are flattened into one byte stream, so comparisons check content and order but not how
// the bytes were split over writes. An empty list gives an empty stream, which is how the tables
// express "nothing was sent".
Bytes Join(const std::vector<Bytes>& frames) {
    Bytes all;
    for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// The parenthesised vector constructor makes `times` copies of the frame. The count is cast to an
// unsigned size, so a negative value would ask for a huge vector; callers here pass 2 or 3.
Bytes Repeat(const Bytes& frame, int times) {
    return Join(std::vector<Bytes>(static_cast<std::size_t>(times), frame));
}

// The setup that the decoder's stored settings and identification give.
struct Given {
    // In these tables receiver 31 takes satellite numbers 1 to 32, while receiver 44 also takes
    // numbers up to 64. A port of 0 stands for an unknown port, an interval of 0 makes the logging
    // setup refuse, and rtcm_port is used when a port argument is -1.
    int id = 31;
    int port = 1;
    unsigned long interval = 1000;
    int rtcm_port = 0;
};

// Must leave no bytes on the line: tests compare the complete output after calling it, and the
// refused cases expect that output to be empty.
void Apply(QuevlanHarness& h, const Given& g) {
    h.SetReceiverId(g.id);
    h.SetPort(g.port);
    // The probe returns references to the stored values, so they are set directly. Going through
    // Set_SampleRate instead would send the logging setup and add its frames and pauses to what
    // the test measures.
    QuevlanProbe::SampleInterval(h.q()) = g.interval;
    QuevlanProbe::RtcmPort(h.q()) = g.rtcm_port;
}

Bytes Observations(unsigned char port) {
    return sim::Frame(0x49, {port, 0x01, 0x2F, 0x00, 0x01, 0x0E});
}

// What the logging and observation setup writes for receiver 31 at one
// second, harness output flags (false, true).
std::vector<Bytes> DataSetup(unsigned char mask, unsigned char flags, unsigned char port = 1) {
    // Parentheses are needed here: they give sixteen zero bytes, where braces would give a vector
    // of the two values 16 and 0. Positions not assigned below stay zero and are still part of the
    // checksum and length. An elevation of 90 ends up in byte 2 as 0x5A, and the smoothing and
    // steering settings turn flags 0x04 into 0x05 and 0x06.
    Bytes logging(16, 0);
    logging[1] = 10;
    logging[2] = mask;
    logging[3] = 0x01;
    logging[4] = 0x70;
    logging[5] = 0xFF;
    logging[6] = flags;
    // The order matters because the result is compared as one stream. The last two requests carry
    // no data, so their length byte is 0 and the checksum equals the type byte, 0x14 and 0x4A.
    return {sim::Frame(0x4F, logging), Observations(port),
            {0x02, 0x00, 0x14, 0x00, 0x14, 0x03}, {0x02, 0x00, 0x4A, 0x00, 0x4A, 0x03}};
}

// The index is not always the satellite number. Numbers up to 37 go out unchanged, but from 38 on
// the expected index is 14 higher: 38 becomes 52, 40 becomes 54 (0x36) and 64 becomes 78. Type 4
// switches off, 5 switches on, and 6 is on with the second flag; the second flag without "on"
// still gives 4.
Bytes Sat54h(unsigned char type, unsigned char index) {
    return sim::Frame(0x54, {type, index, 0x00});
}

// Same command type as SerialParams but with 8 data bytes instead of 10, so the two frames differ
// in length byte too. The speed is big-endian: 38400 is 00 00 96 00.
Bytes PortSpeed(unsigned char port, std::uint32_t speed) {
    return sim::Frame(0x48, sim::ByteWriter().U8(port).U32(speed).U8(8).U8(0).U8(1).Take());
}

// The caller passes just the low byte of the sixth setting, already reduced. The worked example
// further down writes this frame out as raw bytes, so a mistake in the builder cannot hide in both
// places.
Bytes SerialParams(unsigned char port, std::uint32_t speed, unsigned char data_bits,
                   unsigned char parity, unsigned char stop_bits, unsigned char flow,
                   unsigned char sixth_low) {
    return sim::Frame(0x48, sim::ByteWriter()
                                .U8(port)
                                .U32(speed)
                                .U8(data_bits)
                                .U8(parity)
                                .U8(stop_bits)
                                .U8(flow)
                                .U8(sixth_low)
                                .Take());
}

// The buffer is first filled with the selector and the text is then copied over everything but
// byte 0, so an empty text still gives one data byte. Selector 0 carries the port as a raw byte,
// not as a digit; port 0 therefore needs std::string(1, '\0'), because a "\0" literal would
// convert to an empty string.
Bytes Met(unsigned char selector, const std::string& text) {
    Bytes d(text.size() + 1, selector);
    std::copy(text.begin(), text.end(), d.begin() + 1);
    return sim::Frame(0xB5, d);
}

// The data is 2 + 8 + 50 + 1 + 3 * 8 = 85 bytes, and four header bytes, a checksum and an end byte
// make it 91. Both texts have fixed widths, so the latitude starts at data offset 61 whatever the
// texts hold.
Bytes Position42h(const std::string& t1, const std::string& t2, double lat, double lon, double h) {
    return sim::Frame(0x42, sim::ByteWriter()
                                .U8(0x01)
                                .U8(0x1F)
                                .Text(t1, 8)
                                .Text(t2, 50)
                                .U8(0x00)
                                .F64(lat)
                                .F64(lon)
                                .F64(h)
                                .Take());
}

// Reads eight bytes, most significant first, and reinterprets the bits: 3F F0 followed by six zero
// bytes gives 1.0. Using at() turns a frame that is too short into an exception instead of a read
// past its end.
double BeDouble(const Bytes& b, std::size_t off) {
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < 8; ++i) u = u << 8 | b.at(off + i);
    return std::bit_cast<double>(u);
}

// A line to the receiver that takes the first `accept` writes and then
// refuses everything (accept < 0: all of them).
class CutLine : public Collecting_Byte_Client {
public:
    // Object has to be initialised here because it is a virtual base, which the most derived class
    // constructs itself.
    explicit CutLine(int accept) : Object("CutLine"), left_(accept) {
        // A count of 0 must refuse from the start, since Received would not run to switch the line
        // off.
        if (left_ == 0) Set_Accepting(false);
    }

protected:
    // Runs for a write that has got through, so the write that uses up the count is still
    // collected and the refusal begins with the next one. With accept 2, two frames arrive and the
    // third fails.
    void Received(const unsigned char*, std::size_t) override {
        if (left_ > 0 && --left_ == 0) Set_Accepting(false);
    }

private:
    // Writes still to be taken. A negative value never passes the test for being above zero, so it
    // never counts down and the line stays open.
    int left_;
};

// Semi-minor axis of the WGS-84 ellipsoid in metres, the distance from the centre to a pole. Both
// the conversion helper and the expected pole heights use it.
constexpr double kB = 6356752.3142;

}  // namespace

TEST(Settings, PacketsAreWrittenByteForByte) {
    // Return value, bytes and pauses are checked separately because they can disagree: switching a
    // WAAS satellite through Receiver_Sat expects a frame and a result of false. Where the called
    // method returns nothing, the lambda returns true and that column carries no information.
    struct Case {
        const char* name;
        Given given;
        std::function<bool(Quevlan&)> action;
        bool result;
        std::vector<Bytes> frames;
        std::uint64_t slept_ms;
    };
    // These buffers are declared ahead of the table because the position cases capture them by
    // reference and read them only when the loop runs the action.
    char abc[] = "ABC";
    char station[] = "Station";
    char long1[] = "ABCDEFGHIJKL";
    std::string sixty(60, 'x');
    // An empty Given means receiver 31 on port 1 with an interval of 1000. Rows that repeat the
    // same call with another receiver id show that the id decides the outcome: the same tracking
    // mode arguments give different bytes for 44 and 31, and no frame for 17.
    const std::vector<Case> cases = {
        // Stored settings go out with the logging and observation setup.
        {"sample interval", {.interval = 0},
         [](Quevlan& q) { return q.Set_SampleRate(1000); }, true, DataSetup(0, 0x04), 150},
        {"sample interval 0 sends nothing", {},
         [](Quevlan& q) { return q.Set_SampleRate(0); }, false, {}, 0},
        {"elevation 90 accepted", {},
         [](Quevlan& q) { return q.Receiver_Set_Elevation(90); }, true, DataSetup(90, 0x04), 150},
        {"elevation 91 refused", {},
         [](Quevlan& q) { return q.Receiver_Set_Elevation(91); }, false, {}, 0},
        {"elevation without interval", {.interval = 0},
         [](Quevlan& q) { return q.Receiver_Set_Elevation(10); }, false, {}, 0},
        {"phase smoothing", {},
         [](Quevlan& q) { q.EnablePhaseSmoothing(true); return true; }, true,
         DataSetup(0, 0x05), 150},
        {"clock steering", {},
         [](Quevlan& q) { q.EnableClockSteering(true); return true; }, true,
         DataSetup(0, 0x06), 150},

        // Satellite selection.
        {"GLONASS satellite on", {.id = 44},
         [](Quevlan& q) { return q.Receiver_Sat(40, true, false); }, true, {Sat54h(5, 0x36)}, 10},
        {"GLONASS satellite on a GPS receiver", {.id = 31},
         [](Quevlan& q) { return q.Receiver_Sat(40, true, false); }, false, {}, 0},
        {"first GLONASS number", {.id = 44},
         [](Quevlan& q) { return q.Receiver_Sat(38, false, false); }, true, {Sat54h(4, 52)}, 10},
        {"last GPS index kept", {.id = 44},
         [](Quevlan& q) { return q.Receiver_Sat(37, true, false); }, true, {Sat54h(5, 37)}, 10},
        {"second flag", {.id = 44},
         [](Quevlan& q) { return q.Receiver_Sat(64, true, true); }, true, {Sat54h(6, 78)}, 10},
        {"second flag without on", {.id = 31},
         [](Quevlan& q) { return q.Receiver_Sat(3, false, true); }, true, {Sat54h(4, 3)}, 10},
        {"above 64 on GLONASS receiver", {.id = 44},
         [](Quevlan& q) { return q.Receiver_Sat(65, true, false); }, false, {}, 0},
        {"32 on GPS receiver", {.id = 31},
         [](Quevlan& q) { return q.Receiver_Sat(32, false, false); }, true, {Sat54h(4, 32)}, 10},
        {"33 on GPS receiver", {.id = 31},
         [](Quevlan& q) { return q.Receiver_Sat(33, true, false); }, false, {}, 0},
        {"satellite 0", {.id = 44},
         [](Quevlan& q) { return q.Receiver_Sat(0, true, false); }, false, {}, 0},
        {"WAAS satellite on", {},
         [](Quevlan& q) { return q.Receiver_Sat(120, true, false); }, false,
         {sim::Frame(0xA3, {0x04, 0x78, 0x02})}, 10},
        {"WAAS satellite off", {.id = 44},
         [](Quevlan& q) { return q.Receiver_Sat(138, false, false); }, false,
         {sim::Frame(0xA3, {0x04, 0x8A, 0x00})}, 10},
        {"139 is no WAAS satellite", {.id = 44},
         [](Quevlan& q) { return q.Receiver_Sat(139, true, false); }, false, {}, 0},
        {"enable", {},
         [](Quevlan& q) { return q.Receiver_Enable_Sat(5); }, true, {Sat54h(5, 5)}, 10},
        {"enable GLONASS", {.id = 38},
         [](Quevlan& q) { return q.Receiver_Enable_Sat(50); }, true, {Sat54h(5, 64)}, 10},
        {"enable out of range", {},
         [](Quevlan& q) { return q.Receiver_Enable_Sat(33); }, false, {}, 0},
        {"enable WAAS number", {.id = 44},
         [](Quevlan& q) { return q.Receiver_Enable_Sat(120); }, false, {}, 0},
        {"disable", {},
         [](Quevlan& q) { return q.Receiver_Disable_Sat(5); }, true, {Sat54h(4, 5)}, 10},
        {"disable 0", {},
         [](Quevlan& q) { return q.Receiver_Disable_Sat(0); }, false, {}, 0},

        // WAAS.
        {"WAAS on, port unknown", {.port = 0},
         [](Quevlan& q) { q.EnableWAAS(true); return true; }, true,
         {sim::Frame(0xA3, {0x00, 0x04, 0x1B})}, 10},
        {"WAAS on", {},
         [](Quevlan& q) { q.EnableWAAS(true); return true; }, true,
         {sim::Frame(0xA3, {0x00, 0x04, 0x1B}),
          sim::Frame(0x49, {0x01, 0x03, 0x2F, 0x00, 0x00, 0x00}), Observations(1)},
         110},
        {"WAAS off", {.port = 2},
         [](Quevlan& q) { q.EnableWAAS(false); return true; }, true,
         {sim::Frame(0xA3, {0x00, 0x00, 0x1B}),
          sim::Frame(0x49, {0x02, 0x00, 0x2F, 0x00, 0x00, 0x00}), Observations(2)},
         110},
        {"one WAAS satellite", {},
         [](Quevlan& q) { return QuevlanProbe::EnableWAASSat(q, 125, true); }, true,
         {sim::Frame(0xA3, {0x04, 0x7D, 0x02})}, 10},

        // Tracking modes.
        {"modes, GLONASS receiver 44", {.id = 44},
         [](Quevlan& q) { q.ConfigureTrackingModes(0, 1, 1, 0, 1); return true; }, true,
         {sim::Frame(0x53, {0xCE, 0x2F, 0x00})}, 0},
        {"modes, single-system receiver 31", {.id = 31},
         [](Quevlan& q) { q.ConfigureTrackingModes(0, 1, 1, 0, 1); return true; }, true,
         {sim::Frame(0x53, {0x0E, 0x00, 0x00})}, 0},
        {"modes, fixed-signal receiver 17", {.id = 17},
         [](Quevlan& q) { q.ConfigureTrackingModes(0, 1, 1, 0, 1); return true; }, true, {}, 0},
        {"modes, multi-system receiver 29", {.id = 29},
         [](Quevlan& q) { q.ConfigureTrackingModes(2, 0, 1, 0, 1); return true; }, true,
         {sim::Frame(0x53, {0x1E, 0x30, 0x00})}, 0},
        {"modes, receiver 68 without GLONASS modes", {.id = 68},
         [](Quevlan& q) { q.ConfigureTrackingModes(1, 2, 1, 0, 2); return true; }, true,
         {sim::Frame(0x53, {0x84, 0x32, 0x00})}, 0},
        {"modes, receiver 38, m4 1", {.id = 38},
         [](Quevlan& q) { q.ConfigureTrackingModes(1, 1, 0, 1, 0); return true; }, true,
         {sim::Frame(0x53, {0x04, 0x24, 0x00})}, 0},
        {"modes, receiver 45, all raised", {.id = 45},
         [](Quevlan& q) { q.ConfigureTrackingModes(2, 0, 1, 2, 1); return true; }, true,
         {sim::Frame(0x53, {0xDE, 0x3B, 0x00})}, 0},

        // Port speed of the host's port: three copies, then the host line.
        {"speed 38400", {},
         [](Quevlan& q) { return q.Set_Speed(38400); }, true, {Repeat(PortSpeed(1, 38400), 3)},
         600},
        {"speed 300", {.port = 3},
         [](Quevlan& q) { return q.Set_Speed(300); }, true, {Repeat(PortSpeed(3, 300), 3)}, 600},
        {"speed 115200", {},
         [](Quevlan& q) { return q.Set_Speed(115200); }, true,
         {Repeat(PortSpeed(1, 115200), 3)}, 600},
        {"speed 14400 refused", {},
         [](Quevlan& q) { return q.Set_Speed(14400); }, false, {}, 0},
        {"speed without port", {.port = 0},
         [](Quevlan& q) { return q.Set_Speed(9600); }, false, {}, 0},

        // Line settings of any port: two copies.
        {"serial params", {},
         [](Quevlan& q) {
             // The last argument picks the port to configure, here 3, independent of the host's
             // own port 1. The null pointer means the accepted speed is not reported back.
             return QuevlanProbe::SetSerialParams(q, 57600, 8, 0, 1, 0, 0, nullptr, 3);
         },
         true, {Repeat(SerialParams(3, 57600, 8, 0, 1, 0, 0), 2)}, 0},
        {"serial params, upper limits", {},
         [](Quevlan& q) {
             // Takes the far end of each setting's range at once. The sixth value 9900 is 0x26AC,
             // and the frame carries its low byte, 0xAC.
             return QuevlanProbe::SetSerialParams(q, 110, 7, 3, 2, 3, 9900, nullptr, 2);
         },
         true, {Repeat(SerialParams(2, 110, 7, 3, 2, 3, 0xAC), 2)}, 0},
        {"serial params, RTCM port", {.rtcm_port = 4},
         [](Quevlan& q) {
             // A port of -1 selects the stored RTCM port, which this row sets to 4.
             return QuevlanProbe::SetSerialParams(q, 9600, 8, 1, 1, 0, 0, nullptr, -1);
         },
         true, {Repeat(SerialParams(4, 9600, 8, 1, 1, 0, 0), 2)}, 0},

        // Met sensor interface.
        {"met off", {},
         [](Quevlan& q) { return q.ConfigMetInterface("abc", "def", -1, 9600, 0, 8, 1); }, true,
         {Met(0, std::string(1, '\0')), Met(1, ""), Met(2, "")}, 0},
        {"met on port 0", {},
         [](Quevlan& q) { return q.ConfigMetInterface("abc", "", 0, 9600, 0, 8, 1); }, true,
         {Met(0, std::string(1, '\0')), Met(1, "abc"), Met(2, "")}, 0},
        {"met on port 2", {},
         [](Quevlan& q) { return q.ConfigMetInterface("*0100P9", "xy", 2, 4800, 1, 7, 2); },
         true,
         {Met(0, "\x02"), Repeat(SerialParams(2, 4800, 7, 1, 2, 0, 0), 2), Met(1, "*0100P9"),
          Met(2, "xy")},
         0},
        {"met line settings refused", {},
         [](Quevlan& q) { return q.ConfigMetInterface("a", "b", 2, 115200, 0, 8, 1); }, false,
         {Met(0, "\x02")}, 0},
        {"met text of 250", {},
         [](Quevlan& q) {
             // Longest text accepted: with the selector in front the data is 251 bytes. The zero
             // speed and line settings do no harm because port 0 sends no serial parameters, so
             // they are not range checked.
             return q.ConfigMetInterface(std::string(250, 'm'), "", 0, 0, 0, 0, 0);
         },
         true, {Met(0, std::string(1, '\0')), Met(1, std::string(250, 'm')), Met(2, "")}, 0},
        {"met first text of 251", {},
         [](Quevlan& q) {
             // One character too many. The length is checked when the text's turn comes, so the
             // port frame has already gone out and is not taken back.
             return q.ConfigMetInterface(std::string(251, 'm'), "", 0, 0, 0, 0, 0);
         },
         false, {Met(0, std::string(1, '\0'))}, 0},
        {"met second text of 251", {},
         [](Quevlan& q) {
             // The second text is checked after the first has been sent, so a refusal here leaves
             // the receiver with the port and the first text.
             return q.ConfigMetInterface("a", std::string(251, 'm'), 0, 0, 0, 0, 0);
         },
         false, {Met(0, std::string(1, '\0')), Met(1, "a")}, 0},

        // Reference position.
        {"position on the equator", {},
         [&](Quevlan& q) { return q.Set_Pos(6378137.0, 0.0, 0.0, abc, station); }, true,
         {Position42h("ABC", "Station", 0.0, 0.0, 0.0)}, 20},
        {"position texts absent", {},
         [](Quevlan& q) {
             // Null texts must produce the same space-filled fields as empty ones, keeping the
             // coordinates at their offsets.
             return QuevlanProbe::SetReceiver42h(q, 48.5, -11.25, 512.75, nullptr, nullptr);
         },
         true, {Position42h("", "", 48.5, -11.25, 512.75)}, 20},
        {"position texts cut", {},
         [&](Quevlan& q) {
             // Twelve characters are cut to 8 and sixty to 50. A text that is too long is
             // shortened and the call still succeeds, unlike the met texts, which are refused.
             return QuevlanProbe::SetReceiver42h(q, -1.0, 2.0, -3.0, long1, sixty.data());
         },
         true, {Position42h("ABCDEFGH", std::string(50, 'x'), -1.0, 2.0, -3.0)}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder, line and clock for each row keep stored settings, bytes and slept time
        // from leaking into the next one.
        QuevlanHarness h;
        Apply(h, c.given);
        EXPECT_EQ(c.action(h.q()), c.result);
        EXPECT_EQ(h.Commands(), Join(c.frames));
        EXPECT_EQ(h.clock().SleptMs(), c.slept_ms);
    }
}

TEST(Settings, WorkedExampleFramesByHand) {
    // Spelled out once without the frame builder: the serial parameters
    // frame is 16 bytes and the position frame 91, status 0 outside the sum.
    QuevlanHarness h;
    EXPECT_TRUE(QuevlanProbe::SetSerialParams(h.q(), 57600, 8, 0, 1, 0, 0, nullptr, 1));
    // The checksum is the low byte of the sum from the type to the last data byte: 0x48 + 0x0A +
    // 0x01 + 0xE1 + 0x08 + 0x01 = 0x13D, so 0x3D. The speed 57600 appears as 00 00 E1 00.
    const Bytes one = {0x02, 0x00, 0x48, 0x0A, 0x01, 0x00, 0x00, 0xE1,
                       0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x3D, 0x03};
    EXPECT_EQ(h.Commands(), Join({one, one}));

    char t1[] = "ABC";
    EXPECT_TRUE(QuevlanProbe::SetReceiver42h(h.q(), 0.0, 0.0, 0.0, t1, nullptr));
    // Commands hands over what was written since the last call, so the two serial frames read
    // above are not part of these 91 bytes.
    const Bytes f = h.Commands();
    ASSERT_EQ(f.size(), 91u);
    // 0x55 is the data length, 85, followed by the first two data bytes.
    EXPECT_EQ((Bytes{f.begin(), f.begin() + 6}), (Bytes{0x02, 0x00, 0x42, 0x55, 0x01, 0x1F}));
    EXPECT_EQ((Bytes{f.begin() + 6, f.begin() + 14}), (Bytes{'A', 'B', 'C', ' ', ' ', ' ', ' ', ' '}));
    unsigned sum = 0;
    // Starts after the start byte and stops before the checksum at 89. Index 1 is the status byte,
    // which is 0 and so does not change the sum.
    for (std::size_t i = 1; i < 89; ++i) sum += f[i];
    EXPECT_EQ(f[89], sum & 0xFF);
    EXPECT_EQ(f[90], 0x03);
}

TEST(Settings, StoredValuesChangeOnlyWhenAccepted) {
    QuevlanHarness h;
    Apply(h, {});
    Quevlan& q = h.q();

    EXPECT_TRUE(q.Receiver_Set_Elevation(10));
    EXPECT_FALSE(q.Receiver_Set_Elevation(91));
    // The refused 91 must not replace the 10 accepted just before.
    EXPECT_EQ(QuevlanProbe::ElevationMask(q), 10);

    // Any interval is stored, even one that makes the setup refuse.
    EXPECT_FALSE(q.Set_SampleRate(0));
    EXPECT_EQ(QuevlanProbe::SampleInterval(q), 0u);
    EXPECT_TRUE(q.Set_SampleRate(250));
    EXPECT_EQ(QuevlanProbe::SampleInterval(q), 250u);

    q.EnablePhaseSmoothing(true);
    q.EnableClockSteering(true);
    EXPECT_TRUE(QuevlanProbe::PhaseSmoothing(q));
    EXPECT_TRUE(QuevlanProbe::ClockSteering(q));

    EXPECT_TRUE(q.Set_Speed(38400));
    // Both ends have to agree: the decoder's stored speed and the host line are changed together,
    // and a refused speed leaves both as they were.
    EXPECT_EQ(q.Get_Speed(), 38400u);
    EXPECT_EQ(h.line().Get_Speed(), 38400u);
    EXPECT_FALSE(q.Set_Speed(14400));
    EXPECT_EQ(q.Get_Speed(), 38400u);
    EXPECT_EQ(h.line().Get_Speed(), 38400u);
    // The speed belongs to the port: unknown port, no speed.
    h.SetPort(0);
    // Get_Speed answers 0 while the port is unknown, but the stored value below survives.
    EXPECT_EQ(q.Get_Speed(), 0u);
    EXPECT_EQ(QuevlanProbe::PortSpeed(q), 38400u);

    unsigned long stored = 0;
    // The pointer receives the speed when the command is accepted. The next call fails on its 6
    // data bits and must leave the 4800 in place, even though its speed of 9600 is valid.
    EXPECT_TRUE(QuevlanProbe::SetSerialParams(q, 4800, 8, 0, 1, 0, 0, &stored, 2));
    EXPECT_EQ(stored, 4800u);
    EXPECT_FALSE(QuevlanProbe::SetSerialParams(q, 9600, 6, 0, 1, 0, 0, &stored, 2));
    EXPECT_EQ(stored, 4800u);
}

TEST(Settings, SerialParamsOutsideTheirRangesAreRefused) {
    struct Case {
        unsigned long speed;
        unsigned char data_bits, parity, stop_bits, flow;
        unsigned short sixth;
    };
    // After the three speed rows, each row spoils one value of the accepted set 9600, 8, 0, 1, 0,
    // 0. Most values sit just past a limit: 109 and 57601 for speeds that may run from 110 to
    // 57600, or 9901 where 9900 is still taken. The first row shows that 115200, which Set_Speed
    // accepts, is refused here.
    const std::vector<Case> cases = {
        {115200, 8, 0, 1, 0, 0}, {109, 8, 0, 1, 0, 0}, {57601, 8, 0, 1, 0, 0},
        {9600, 6, 0, 1, 0, 0},   {9600, 9, 0, 1, 0, 0}, {9600, 8, 4, 1, 0, 0},
        {9600, 8, 0, 0, 0, 0},   {9600, 8, 0, 3, 0, 0}, {9600, 8, 0, 1, 4, 0},
        {9600, 8, 0, 1, 0, 9901},
    };
    for (const Case& c : cases) {
        // Packs the values into one number so a failure names its row: 9600 with 6 data bits,
        // parity 0 and 1 stop bit reads 960060100.
        SCOPED_TRACE(c.speed * 100000 + c.data_bits * 10000 + c.parity * 1000 +
                     c.stop_bits * 100 + c.flow * 10 + c.sixth);
        QuevlanHarness h;
        // 7 is a marker that matches no speed in the table, so any write through the pointer on a
        // refused call shows up.
        unsigned long stored = 7;
        EXPECT_FALSE(QuevlanProbe::SetSerialParams(h.q(), c.speed, c.data_bits, c.parity,
                                                   c.stop_bits, c.flow, c.sixth, &stored, 2));
        EXPECT_TRUE(h.Commands().empty());
        EXPECT_EQ(stored, 7u);
    }
}

TEST(Settings, EveryListedPortSpeedIsAccepted) {
    for (unsigned long s : {300ul, 600ul, 1200ul, 2400ul, 4800ul, 9600ul, 19200ul, 38400ul,
                            57600ul, 115200ul}) {
        QuevlanHarness h;
        h.SetPort(1);
        EXPECT_TRUE(h.q().Set_Speed(s)) << s;
        EXPECT_EQ(h.line().Get_Speed(), s);
    }
    // 14400 and 28800 lie between accepted speeds, so a plain range check would not pass this
    // test; the speed has to be one of the listed values.
    for (unsigned long s : {0ul, 299ul, 14400ul, 28800ul, 230400ul}) {
        QuevlanHarness h;
        h.SetPort(1);
        EXPECT_FALSE(h.q().Set_Speed(s)) << s;
        EXPECT_TRUE(h.Commands().empty());
    }
}

// The line takes a number of writes and then refuses: what was written
// stays sent, the result says false, and nothing is stored.
TEST(Settings, FailedWritesStopTheCommand) {
    // accept is the number of writes the line takes before it refuses; the other columns work as
    // in the byte-for-byte table.
    struct Case {
        const char* name;
        Given given;
        int accept;
        std::function<bool(Quevlan&)> action;
        bool result;
        std::vector<Bytes> frames;
        std::uint64_t slept_ms;
    };
    char t[] = "T";
    // Pauses follow successful writes, so the slept time shows where a command stopped: one port
    // speed copy gives 100 ms, two give 200, and the complete command takes 600. A lost request is
    // not reported alike by all methods: Receiver_Sat still expects true, while
    // Receiver_Enable_Sat and Receiver_Disable_Sat expect false.
    const std::vector<Case> cases = {
        {"speed, second copy lost", {}, 1, [](Quevlan& q) { return q.Set_Speed(9600); }, false,
         {PortSpeed(1, 9600)}, 100},
        {"speed, third copy lost", {}, 2, [](Quevlan& q) { return q.Set_Speed(9600); }, false,
         {PortSpeed(1, 9600), PortSpeed(1, 9600)}, 200},
        {"serial params, second copy lost", {}, 1,
         [](Quevlan& q) {
             return QuevlanProbe::SetSerialParams(q, 9600, 8, 0, 1, 0, 0, nullptr, 2);
         },
         false, {SerialParams(2, 9600, 8, 0, 1, 0, 0)}, 0},
        {"satellite request lost, still true", {}, 0,
         [](Quevlan& q) { return q.Receiver_Sat(5, true, false); }, true, {}, 0},
        {"enable request lost", {}, 0, [](Quevlan& q) { return q.Receiver_Enable_Sat(5); },
         false, {}, 0},
        {"disable request lost", {}, 0, [](Quevlan& q) { return q.Receiver_Disable_Sat(5); },
         false, {}, 0},
        {"WAAS satellite lost", {}, 0,
         [](Quevlan& q) { return QuevlanProbe::EnableWAASSat(q, 120, true); }, false, {}, 0},
        {"WAAS switch lost", {}, 0, [](Quevlan& q) { q.EnableWAAS(true); return true; }, true,
         {}, 0},
        {"WAAS output request lost", {}, 1, [](Quevlan& q) { q.EnableWAAS(true); return true; },
         true, {sim::Frame(0xA3, {0x00, 0x04, 0x1B})}, 10},
        {"met port lost", {}, 0,
         [](Quevlan& q) { return q.ConfigMetInterface("a", "b", 2, 9600, 0, 8, 1); }, false, {},
         0},
        {"met line settings lost", {}, 2,
         [](Quevlan& q) { return q.ConfigMetInterface("a", "b", 2, 9600, 0, 8, 1); }, false,
         {Met(0, "\x02"), SerialParams(2, 9600, 8, 0, 1, 0, 0)}, 0},
        {"met second text lost", {}, 2,
         [](Quevlan& q) { return q.ConfigMetInterface("a", "b", 0, 9600, 0, 8, 1); }, false,
         {Met(0, std::string(1, '\0')), Met(1, "a")}, 0},
        {"position lost", {}, 0,
         [&](Quevlan& q) { return q.Set_Pos(6378137.0, 0.0, 0.0, t, t); }, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the harness so that it is destroyed after the decoder that is connected
        // to it.
        CutLine line(c.accept);
        QuevlanHarness h;
        // Replaces the harness's own line as the target for commands, which is why the bytes are
        // read from `line` below and not from h.Commands().
        h.q().Connect(static_cast<Byte_Client*>(&line));
        Apply(h, c.given);
        EXPECT_EQ(c.action(h.q()), c.result);
        EXPECT_EQ(line.Take(), Join(c.frames));
        EXPECT_EQ(h.clock().SleptMs(), c.slept_ms);
        // Holds for every row, including those that do not touch the speed: no failed command may
        // leave a speed in the decoder or on the line.
        EXPECT_EQ(QuevlanProbe::PortSpeed(h.q()), 0u);
        EXPECT_EQ(line.Get_Speed(), 0u);
    }
}

TEST(Settings, SpeedRefusedByTheHostLineIsNotStored) {
    QuevlanHarness h;
    h.SetPort(1);
    // The line gets a working speed first and is then told to report failure, so the refusal comes
    // from the host's end and not from the receiver.
    h.line().Set_Speed(9600);
    h.line().Set_Speed_Result(false);
    EXPECT_FALSE(h.q().Set_Speed(19200));
    // The receiver was told; only the host's end could not follow.
    EXPECT_EQ(h.Commands(), Repeat(PortSpeed(1, 19200), 3));
    EXPECT_EQ(h.clock().SleptMs(), 600u);
    // The port is known here, so this 0 means that no speed was stored, not that the port is
    // missing.
    EXPECT_EQ(h.q().Get_Speed(), 0u);
}

TEST(Settings, DisableNeedsALineToTheReceiver) {
    QuevlanHarness h;
    // Satellite 5 is in range for this receiver, which leaves the missing connection as the reason
    // for the refusal.
    h.SetReceiverId(31);
    // Calling through the base reference looks Disconnect up in String_Byte_Server, so it is the
    // output side that is cut.
    String_Byte_Server& out = h.q();
    out.Disconnect();
    EXPECT_FALSE(h.q().Receiver_Disable_Sat(5));
    EXPECT_EQ(h.clock().SleptMs(), 0u);
}

// --- Earth-centred to geodetic ----------------------------------------------

namespace {

// WGS-84 forward conversion, written here from the ellipsoid alone.
void ToCartesian(double lat_deg, double lon_deg, double h, double& x, double& y, double& z) {
    const double a = 6378137.0;
    const double e2 = 1.0 - (kB * kB) / (a * a);
    const double lat = lat_deg * std::numbers::pi / 180.0,
                 lon = lon_deg * std::numbers::pi / 180.0;
    // Radius of curvature across the meridian. It equals a on the equator, so latitude 0,
    // longitude 0, height 0 gives x = 6378137 and y = z = 0.
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    x = (n + h) * std::cos(lat) * std::cos(lon);
    y = (n + h) * std::cos(lat) * std::sin(lon);
    // At a pole n is a * a / kB, and multiplying by 1 - e2 turns it into kB, so z becomes kB + h.
    z = (n * (1.0 - e2) + h) * std::sin(lat);
}

}  // namespace

TEST(Settings, CartesianToGeodeticOnTheAxesAndTheEquator) {
    struct Case {
        const char* name;
        double x, y, z;
        double lat, lon, h;
    };
    // On the polar axis the longitude has no meaning and 0 is expected. The centre has no defined
    // latitude either; the expected answer is 90 degrees at height -kB, which still converts back
    // to the origin.
    const std::vector<Case> cases = {
        {"equator, Greenwich", 6378137.0, 0.0, 0.0, 0.0, 0.0, 0.0},
        {"equator, 90 east", 0.0, 6378137.0 + 10.0, 0.0, 0.0, 90.0, 10.0},
        {"equator, date line", -6378137.0, 0.0, 0.0, 0.0, 180.0, 0.0},
        {"north pole", 0.0, 0.0, kB + 100.0, 90.0, 0.0, 100.0},
        {"south pole", 0.0, 0.0, -(kB + 100.0), -90.0, 0.0, 100.0},
        {"below the north pole", 0.0, 0.0, kB - 50.0, 90.0, 0.0, -50.0},
        {"centre", 0.0, 0.0, 0.0, 90.0, 0.0, -kB},
        {"inside at the equator", 6378137.0 - 200.0, 0.0, 0.0, 0.0, 0.0, -200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The conversion overwrites its arguments, x, y, z in metres becoming latitude, longitude
        // in degrees and height in metres, so it works on copies of the constant row.
        double a = c.x, b = c.y, z = c.z;
        CartesianToGeodetic(a, b, z);
        EXPECT_NEAR(a, c.lat, 1e-12);
        EXPECT_NEAR(b, c.lon, 1e-12);
        EXPECT_NEAR(z, c.h, 1e-6);
    }
}

TEST(Settings, CartesianToGeodeticRoundTrips) {
    struct Case {
        double lat, lon, h;
    };
    // Covers both hemispheres, longitudes near the date line, latitudes close to but not on the
    // poles, and heights below and above the ellipsoid.
    const std::vector<Case> cases = {
        {48.1374, 11.5755, 519.0},  {-33.8568, 151.2153, 40.0}, {0.5, -179.9, 0.0},
        {89.9, 45.0, 3000.0},       {-70.0, -60.0, -100.0},     {10.0, 90.0, 9000.0},
        {-89.99, -120.0, 2500.0},   {45.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon << " " << c.h);
        double x[2], y[2], z[2];
        // The forward conversion of this test and the decoder's own.
        ToCartesian(c.lat, c.lon, c.h, x[0], y[0], z[0]);
        GeodeticToCartesian(c.lat, c.lon, c.h, &x[1], &y[1], &z[1]);
        // Index 0 comes from this test's formula and index 1 from the decoder's. If only 1 fails,
        // the decoder's forward conversion is the place to look.
        for (int k = 0; k < 2; ++k) {
            CartesianToGeodetic(x[k], y[k], z[k]);
            // One Bowring step: far below a millimetre on the ground.
            EXPECT_NEAR(x[k], c.lat, 1e-9) << k;
            EXPECT_NEAR(y[k], c.lon, 1e-9) << k;
            EXPECT_NEAR(z[k], c.h, 1e-4) << k;
        }
    }
}

TEST(Settings, SetPosSendsTheConvertedPosition) {
    QuevlanHarness h;
    double x, y, z;
    // The expected position is converted with the test's own formula, so the values read from the
    // frame check the decoder's conversion and its field order together.
    ToCartesian(48.1374, 11.5755, 519.0, x, y, z);
    char t1[] = "MUC1";
    char t2[] = "Roof";
    EXPECT_TRUE(h.q().Set_Pos(x, y, z, t1, t2));
    const Bytes f = h.Commands();
    ASSERT_EQ(f.size(), 91u);
    // Four header bytes come before the data, and the latitude begins after 1 + 1 + 8 + 50 + 1 =
    // 61 data bytes. The other two doubles follow at steps of 8.
    EXPECT_NEAR(BeDouble(f, 4 + 61), 48.1374, 1e-9);
    EXPECT_NEAR(BeDouble(f, 4 + 69), 11.5755, 1e-9);
    EXPECT_NEAR(BeDouble(f, 4 + 77), 519.0, 1e-4);

    EXPECT_TRUE(h.q().Set_Pos(0.0, 0.0, kB + 100.0, t1, t2));
    const Bytes pole = h.Commands();
    ASSERT_EQ(pole.size(), 91u);
    // Compared exactly, not within a tolerance: on the axis the latitude and longitude must come
    // out as precisely 90 and 0. The height still gets a small margin for rounding.
    EXPECT_EQ(BeDouble(pole, 4 + 61), 90.0);
    EXPECT_EQ(BeDouble(pole, 4 + 69), 0.0);
    EXPECT_NEAR(BeDouble(pole, 4 + 77), 100.0, 1e-6);
}
