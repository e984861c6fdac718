// Power and voltage status (41h): the request and the decoded record per
// model family.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/frame.h"
#include "sim/packets.h"
#include "support/quevlan_harness.h"

namespace {

using Bytes = std::vector<unsigned char>;
using testsupport::QuevlanHarness;

// Volts per count of a raw reading, for the families that do not send millivolts: 800 counts give
// 800 * 0.014365234375 = 11.492 V, shown as "11.5 V".
constexpr double kK = 0.014365234375;

// A true result does not mean that something was sent: receivers 17 and 19 return true and write
// nothing, while 0, 24 and 63 write one 41h packet without data.
TEST(PowerStatus, VoltageRequest) {
    struct Case {
        int id;
        Bytes written;
    };
    const Bytes request = {0x02, 0x00, 0x41, 0x00, 0x41, 0x03};
    for (const Case& c : std::vector<Case>{{0, request}, {17, {}}, {19, {}}, {24, request}, {63, request}}) {
        QuevlanHarness h;
        h.SetReceiverId(c.id);
        EXPECT_TRUE(h.q().Get_Voltage()) << c.id;
        EXPECT_EQ(h.Commands(), c.written) << c.id;
    }
}

// The receiver id stays at its initial 0, one that does send the request, so the false result
// comes from the closed line and not from the model.
TEST(PowerStatus, VoltageRequestFailsWithoutALine) {
    QuevlanHarness h;
    h.q().Byte_Server::Disconnect();
    EXPECT_FALSE(h.q().Get_Voltage());
}

// One packet and the record expected from it. The voltage is that of the supply the source number
// selects; text1 and text2 list the readings rounded to one decimal.
struct Case {
    const char* name;
    int id;
    sim::PowerStatus status;
    double voltage;
    int temperature;
    std::string source, text1, text2;
};

// The temperature stands between the third and the fourth reading in the argument list. Without r4
// the packet has no fourth reading at all, which is not the same as one of 0. The fixed value
// 0x1234 lets the tests see that the field is passed on unchanged.
sim::PowerStatus Status(std::uint8_t source, std::uint16_t r1, std::uint16_t r2, std::uint16_t r3,
                        std::uint16_t temperature, std::optional<std::uint16_t> r4 = std::nullopt) {
    sim::PowerStatus s;
    s.source = source;
    s.value = 0x1234;
    s.reading1 = r1;
    s.reading2 = r2;
    s.reading3 = r3;
    s.temperature = temperature;
    s.reading4 = r4;
    return s;
}

TEST(PowerStatus, RecordByModelFamily) {
    // Outside receiver 29 the temperature arrives in kelvin and 273 is taken off: 300 gives 27,
    // while a field of 0 stays 0 instead of becoming -273. Receiver 29 keeps it raw (301) and
    // divides its readings by 1000. The order of the texts differs too: receivers 26 and 31 show
    // readings 3 and 4, then 1 and 2; receiver 63 shows 1 and 3, then 2 and 4.
    const std::vector<Case> cases = {
        {"reading 255 is no supply", 0, Status(1, 255, 0, 0, 0), 0.0, 0, "", "", ""},
        {"reading 256", 0, Status(1, 256, 0, 0, 300), 256 * kK, 27, "", "", ""},
        {"source 0 reads the temperature field", 0, Status(0, 900, 0, 0, 300), 300 * kK, 27, "", "", ""},
        {"receiver 29 in millivolts", 29, Status(1, 12000, 11500, 0, 301), 12.0, 301, "Primary port",
         "12.0 V  /  11.5 V", ""},
        {"receiver 29 secondary", 29, Status(2, 12000, 11500, 0, 0), 11.5, 0, "Secondary port",
         "12.0 V  /  11.5 V", ""},
        {"receiver 26 on source 3", 26, Status(3, 800, 900, 1000, 310, 1100), 1000 * kK, 37, "External port 2",
         "14.4 V  /  15.8 V", "11.5 V  /  12.9 V"},
        {"receiver 31 on source 4", 31, Status(4, 800, 900, 1000, 310, 1100), 1100 * kK, 37, "External port 3",
         "14.4 V  /  15.8 V", "11.5 V  /  12.9 V"},
        {"receiver 26 without reading 4", 26, Status(4, 800, 900, 1000, 310), 0.0, 37, "External port 3",
         "14.4 V  /  0.0 V", "11.5 V  /  12.9 V"},
        {"receiver 63 on source 1", 63, Status(1, 800, 900, 1000, 273), 800 * kK, 0, "External 26 pin",
         "11.5 V  /  14.4 V", "12.9 V  /  0.0 V"},
        {"receiver 63 on source 4 has no name", 63, Status(4, 800, 900, 1000, 273, 700), 700 * kK, 0, "",
         "11.5 V  /  14.4 V", "12.9 V  /  0.0 V"},
        {"receiver 24", 24, Status(2, 800, 900, 1000, 280), 900 * kK, 7, "External",
         "11.5 V  /  12.9 V  /  14.4 V", ""},
        {"receiver outside the families", 5, Status(1, 800, 900, 1000, 280), 800 * kK, 7, "", "", ""},
    };
    // A new harness for each case, so that the record at index 0 and the empty report list belong
    // to this packet alone.
    for (const Case& c : cases) {
        QuevlanHarness h;
        h.SetReceiverId(c.id);
        h.Feed(sim::Packet41h(c.status));
        ASSERT_EQ(h.voltages.size(), 1u) << c.name;
        const Voltage_Data& v = h.voltages[0];
        EXPECT_DOUBLE_EQ(v.voltage, c.voltage) << c.name;
        EXPECT_EQ(v.temperature, c.temperature) << c.name;
        EXPECT_EQ(v.value, 0x1234) << c.name;
        EXPECT_EQ(std::string(v.source), c.source) << c.name;
        EXPECT_EQ(std::string(v.text1), c.text1) << c.name;
        EXPECT_EQ(std::string(v.text2), c.text2) << c.name;
        // A missing source name is no error in itself: receiver 63 on source 4 and receiver 5
        // leave it empty without a report.
        EXPECT_TRUE(h.reports().Reports().empty()) << c.name;
    }
}

// Reading 4 is there only in packets of more than 12 bytes.
TEST(PowerStatus, FourthReadingNeedsThirteenBytes) {
    struct Length {
        std::size_t trailing;
        bool reading4;
        double voltage;
    };
    // The second case holds 11 + 2 = 13 bytes. Its two bytes differ, so the byte order shows as
    // well: 0x0102 is 258 counts or about 3.706 V, whereas swapped bytes would give 513 counts.
    for (const Length& l : std::vector<Length>{{1, false, 0.0}, {0, true, 0x0102 * kK}}) {
        QuevlanHarness h;
        h.SetReceiverId(26);
        sim::PowerStatus s = Status(4, 800, 900, 1000, 300);
        if (l.reading4) s.reading4 = 0x0102;
        s.trailing = l.trailing;  // 11 + 1 = 12 bytes: still no reading 4
        h.Feed(sim::Packet41h(s));
        ASSERT_EQ(h.voltages.size(), 1u);
        EXPECT_DOUBLE_EQ(h.voltages[0].voltage, l.voltage);
    }
}

// Every length from 0 to 255 with random contents: one record per packet
// long enough, nothing read beyond the data.
TEST(PowerStatus, AnyLengthAndContentStaysInsideThePacket) {
    // The fixed seed repeats the same contents on each run, so a failure can be reproduced.
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int id : {0, 17, 24, 26, 29, 63}) {
        QuevlanHarness h;
        h.SetReceiverId(id);
        for (int n = 0; n <= 255; ++n) {
            Bytes data(static_cast<std::size_t>(n));
            for (auto& b : data) b = static_cast<unsigned char>(byte(rng));
            h.Feed(sim::Frame(0x41, data));
        }
        // Lengths 0 to 10 end before the temperature and give no record; 11 to 255 give one each,
        // 245 in all.
        EXPECT_EQ(h.voltages.size(), 256u - 11u) << id;
        for (std::size_t k = 0; k < h.voltages.size(); ++k) {
            EXPECT_LT(std::string(h.voltages[k].text1).size(), 255u);
            EXPECT_GE(h.voltages[k].voltage, 0.0);
        }
    }
}

TEST(PowerStatus, UnknownSourceAndShortPacket) {
    {
        // Source numbers above 4 have no reading: voltage 0, no name, reported.
        QuevlanHarness h;
        h.SetReceiverId(26);
        // The packet does carry all four readings, so the voltage of 0 comes from the source
        // number alone; the text still lists the readings.
        h.Feed(sim::Packet41h(Status(5, 800, 900, 1000, 300, 1100)));
        ASSERT_EQ(h.voltages.size(), 1u);
        EXPECT_EQ(h.voltages[0].voltage, 0.0);
        EXPECT_STREQ(h.voltages[0].source, "");
        EXPECT_STREQ(h.voltages[0].text1, "14.4 V  /  15.8 V");
        EXPECT_EQ(h.reports().Count(48, 2), 1);
    }
    {
        QuevlanHarness h;
        h.SetReceiverId(24);
        // The largest source byte, here in another family and without reading 4, must not select
        // anything outside the known sources and names.
        h.Feed(sim::Packet41h(Status(255, 800, 900, 1000, 300)));
        ASSERT_EQ(h.voltages.size(), 1u);
        EXPECT_STREQ(h.voltages[0].source, "");
        EXPECT_EQ(h.voltages[0].voltage, 0.0);
    }
    {
        // Ten data bytes do not hold the temperature: dropped, reported.
        QuevlanHarness h;
        h.Feed(sim::Frame(0x41, Bytes{1, 0, 0, 4, 0, 4, 0, 4, 0, 1}));
        EXPECT_EQ(h.voltages.size(), 0u);
        // A dropped packet is counted under 48 with 3, whereas the unknown source above, which
        // still gives a record, is counted with 2. No record may stay lent out after the drop.
        EXPECT_EQ(h.reports().Count(48, 3), 1);
        EXPECT_EQ(h.q().Voltage_Server::Outstanding(), 0);
    }
}

}  // namespace
