// Identification, time and options packets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/quevlan.h"
#include "sim/frame.h"
#include "sim/packets.h"
#include "support/quevlan_harness.h"
#include "time/gps_time.h"

using testsupport::QuevlanHarness;

namespace {

// The packet cut to n data bytes, framed again.
sim::Bytes Truncated(const sim::Bytes& packet, std::size_t n) {
    // Byte 2 of a packet is its type and byte 3 the number of data bytes, which start at byte 4.
    // The packet has to hold that many bytes, or the end iterator runs past the vector. Framing
    // the cut data again gives a well-formed short packet instead of one that breaks off.
    sim::Bytes data(packet.begin() + 4, packet.begin() + 4 + packet[3]);
    data.resize(n, ' ');
    return sim::Frame(packet[2], data);
}

// The last byte closes the frame and the one before it is the checksum. Flipping its low bit
// spoils the sum but leaves type, length and data alone, so the end of the packet can still be
// found. The packet is taken by value, which keeps the caller's copy good.
sim::Bytes Corrupted(sim::Bytes packet) {
    packet[packet.size() - 2] ^= 0x01;
    return packet;
}

// Fields not set here keep the defaults of sim::Identification, among them the short serial number
// and boot version that the tests see as 12345 and 1.00.
sim::Identification Model(const char* type, const char* nav = "542",
                          const char* long_serial = "0000012345") {
    sim::Identification id;
    id.receiverType = type;
    id.navVersion = nav;
    id.longSerial = long_serial;
    return id;
}

}  // namespace

TEST(Identification, IdentificationPacketSetsTextsAndModel) {
    struct Case {
        const char* name;
        std::optional<sim::Bytes> before;  // an earlier packet
        sim::Bytes packet;
        const char* type;
        const char* serial;
        const char* firmware;
        // The id follows the model while the decoder number may not: a K210 with firmware 530
        // gives id 17, but the decoder number stays at the 44 set before the packet.
        int id;
        int decoder_number;
        bool stopped;
    };
    // Fed as the earlier packet, it leaves ten digits behind, so a later short packet that failed
    // to blank its missing part would show some of them.
    const sim::Bytes r7_long = sim::Packet07h(Model("R7", "542", "9876543210"));
    const sim::Bytes k270 = sim::Packet07h(Model("K270"));
    sim::Identification blank_type = Model("");
    sim::Identification short_fields = Model("R7");
    short_fields.serialNumber = "ABC";
    // The model decides which serial number is shown: the K210, K210XR and K270 rows expect the
    // short one, the R7 rows the ten-character one. 45 data bytes precede the long serial, so a
    // cut at 45 drops it whole and a cut at 50 keeps five characters. A cut at 12 keeps the
    // eight-character short serial and four characters of the type: R7 is still shown, but id 24
    // remains from the K270 packet before it.
    const std::vector<Case> cases = {
        {"K210XR", {}, sim::Packet07h(Model("K210XR")), "K210XR", "12345",
         "Nav  5.42 / Boot  1.00", 17, 17, false},
        {"blank type is a K210XR", {}, sim::Packet07h(blank_type), "K210XR", "12345",
         "Nav  5.42 / Boot  1.00", 17, 17, false},
        {"K210 firmware too old", {}, sim::Packet07h(Model("K210", "530")), "K210", "12345",
         "Nav  5.30 / Boot  1.00", 17, 44, true},
        {"K210 firmware 5.40 is enough", {}, sim::Packet07h(Model("K210", "540")), "K210",
         "12345", "Nav  5.40 / Boot  1.00", 17, 17, false},
        {"K270", {}, k270, "K270", "12345", "Nav  5.42 / Boot  1.00", 24, 24, false},
        {"other model: long serial, leading blanks are zeros", {},
         sim::Packet07h(Model("R7", "542", "   1234567")), "R7", "0001234567",
         "Nav  5.42 / Boot  1.00", 44, 44, false},
        {"other model: ten blanks are ten zeros", {}, sim::Packet07h(Model("R7", "542", "")),
         "R7", "0000000000", "Nav  5.42 / Boot  1.00", 44, 44, false},
        // Short packets read blanks where they end, never an earlier packet.
        {"packet without the long serial", r7_long,
         Truncated(sim::Packet07h(Model("R7")), 45), "R7", "0000000000",
         "Nav  5.42 / Boot  1.00", 44, 44, false},
        {"packet with half the long serial", r7_long,
         Truncated(sim::Packet07h(Model("R7", "542", "12345")), 50), "R7", "12345",
         "Nav  5.42 / Boot  1.00", 44, 44, false},
        {"packet ending in the model field", k270, Truncated(sim::Packet07h(short_fields), 12),
         "R7", "0000000000", "Nav  0.00 / Boot  0.00", 24, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        // The start value differs from 17 and 24, so the K-model rows show whether the packet
        // moved the decoder number.
        h.SetReceiverId(44);
        if (c.before) h.Feed(*c.before);
        // Set after the earlier packet and before the tested one, so that only the tested packet
        // can have cleared it.
        QuevlanProbe::ReceiverReady(h.q()) = true;
        h.reports().Clear();
        h.Feed(c.packet);
        Quevlan& q = h.q();
        EXPECT_STREQ(q.Get_Receiver_Type(), c.type);
        EXPECT_STREQ(q.Get_Serial_Number(), c.serial);
        EXPECT_STREQ(q.Get_Firmware_Version(), c.firmware);
        EXPECT_EQ(q.Get_Receiver_ID(), c.id);
        EXPECT_EQ(q.Get_Decoder_Number(), c.decoder_number);
        EXPECT_EQ(QuevlanProbe::ReceiverReady(q).load(), !c.stopped);
        // Refused firmware is reported twice, and the two texts below are looked for separately.
        // The first holds the literal 530, so another stopped row with a different version would
        // need its own text.
        EXPECT_EQ(h.reports().Count(46, 4), c.stopped ? 2 : 0);
        if (c.stopped) {
            EXPECT_TRUE(h.reports().Contains("Nav Process Ver. = \"530\"!"));
            EXPECT_TRUE(h.reports().Contains(CST(1102)));
        }
    }
}

TEST(Identification, IdentificationIsLoggedLineByLine) {
    QuevlanHarness h;
    sim::Identification id = Model("K210XR");
    id.serialNumber = "SN1";
    id.sigVersion = "17";
    id.antennaSerial = "AS123456";
    id.antennaType = "3";
    id.channels = "24";
    id.l1Channels = "12";
    // Each text is shown at its field's width, padded with blanks: SN1 takes eight characters, 542
    // five. The boot line is eight characters wide and takes in AS1, the start of the antenna
    // serial that follows.
    const std::vector<std::string> expected = {
        "receiver_serial   =\"SN1     \"\n", "receiver_type     =\"K210XR  \"\n",
        "nav_process_ver   =\"542  \"\n",    "sig_process_ver   =\"17   \"\n",
        "boot_process_ver  =\"100  AS1\"\n", "antenna_serial    =\"AS123456\"\n",
        "antenna_type      =\"3 \"\n",        "number_channels   =\"24\"\n",
        "number_channels_l1=\"12\"\n",
    };
    // A short packet shows blanks where it ends.
    const std::vector<std::string> short_expected = {
        "receiver_serial   =\"SN1     \"\n", "receiver_type     =\"K2      \"\n",
        "nav_process_ver   =\"     \"\n",
    };
    struct Case {
        sim::Bytes packet;
        // A reference, so the two vectors above must outlive the loop.
        const std::vector<std::string>& lines;
    };
    // Ten data bytes hold the eight of the serial number and the first two of the type, which is
    // why K210XR is logged as K2 and the version as blanks.
    for (const Case& c : {Case{sim::Packet07h(id), expected},
                          Case{Truncated(sim::Packet07h(id), 10), short_expected}}) {
        h.reports().Clear();
        h.Feed(c.packet);
        std::vector<std::string> lines;
        for (const Report& r : h.reports().Reports())
            if (r.level == 0 && r.code == 0) lines.push_back(r.text);
        // The short packet also logs nine lines. The assertion stops the test here if lines are
        // missing, before the loop indexes them.
        ASSERT_EQ(lines.size(), 9u);
        // Only the listed lines are compared: three for the short packet, so its other six are
        // merely counted.
        for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]) << i;
    }
}

TEST(Identification, TimePacketsSetWeekAndReceiverTime) {
    struct Case {
        const char* name;
        sim::Bytes packet;
        double last_sow_before;
        unsigned short week;
        double time;
        double next_request;  // 0: not set
        double last_sow;
        bool ignored;
    };
    // Weeks below a limit get 1024 added: 799 becomes 1823 in 0Ch, whose limit is 800, and 767
    // becomes 1791 in 15h, whose limit is 768. Only 15h sets the next request, 3600 seconds after
    // the receiver time. With 300000 stored as the last time of week, 100.5 is earlier and resets
    // it to 0, while 350000 leaves it alone. The cuts at 44 and 10 take away the week, so the
    // whole packet is ignored with one report.
    const std::vector<Case> cases = {
        {"0Ch week below 800", sim::Packet0ChText("345600", "799"), 0, 1823, 1823 * Gps_Time::kSecondsPerWeek + 345600,
         0, 0, false},
        {"0Ch week 800", sim::Packet0ChText("12", "800"), 0, 800, 800 * Gps_Time::kSecondsPerWeek + 12, 0, 0, false},
        {"15h week below 768", sim::Packet15hText("100.5", "767"), 0, 1791, 1791 * Gps_Time::kSecondsPerWeek + 100.5,
         1791 * Gps_Time::kSecondsPerWeek + 100.5 + 3600, 0, false},
        {"15h week 768", sim::Packet15hText("7", "768"), 0, 768, 768 * Gps_Time::kSecondsPerWeek + 7,
         768 * Gps_Time::kSecondsPerWeek + 7 + 3600, 0, false},
        {"15h after the end of a week", sim::Packet15hText("100.5", "2200"), 300000, 2200,
         2200 * Gps_Time::kSecondsPerWeek + 100.5, 2200 * Gps_Time::kSecondsPerWeek + 100.5 + 3600, 0, false},
        {"15h later in the week", sim::Packet15hText("350000", "2200"), 300000, 2200,
         2200 * Gps_Time::kSecondsPerWeek + 350000, 2200 * Gps_Time::kSecondsPerWeek + 350000 + 3600, 300000, false},
        {"0Ch without its week field", Truncated(sim::Packet0ChText("345600", "2200"), 44), 0, 0, 0, 0, 0, true},
        {"15h without its week field", Truncated(sim::Packet15hText("100", "2200"), 10), 0, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        Quevlan& q = h.q();
        QuevlanProbe::LastSow(q) = c.last_sow_before;
        h.Feed(c.packet);
        EXPECT_EQ(QuevlanProbe::GpsWeek(q).load(), c.week);
        // This value is static, shared by all decoders. The ignored rows expect 0 although earlier
        // rows reached 2200, so it has to be back at 0 for each new harness.
        EXPECT_EQ(Quevlan::LastKnownWeek(), c.week);
        EXPECT_DOUBLE_EQ(QuevlanProbe::ReceiverTime(q), c.time);
        EXPECT_DOUBLE_EQ(QuevlanProbe::NextTimeRequest(q), c.next_request);
        EXPECT_DOUBLE_EQ(QuevlanProbe::LastSow(q), c.last_sow);
        EXPECT_EQ(h.reports().Count(48, 3), c.ignored ? 1 : 0);
    }
}

TEST(Identification, OptionsPageSetsIdAndPort) {
    struct Case {
        int byte44;
        int id;
        int decoder_number;
    };
    // 45, 17 and 68 are accepted as ids and become the decoder number too. 38 and 0 are not: the
    // id turns 0 while the decoder number keeps the 31 set beforehand. The port is taken in both
    // cases.
    for (const Case& c : {Case{45, 45, 45}, Case{17, 17, 17}, Case{68, 68, 68},
                          Case{38, 0, 31}, Case{0, 0, 31}}) {
        SCOPED_TRACE(c.byte44);
        QuevlanHarness h;
        h.SetReceiverId(31);
        sim::Options o;
        o.receiverPort = 3;
        o.receiverId = static_cast<std::uint8_t>(c.byte44);
        h.Feed(sim::Packet4Bh(o));
        EXPECT_EQ(h.q().Get_Receiver_ID(), c.id);
        EXPECT_EQ(h.q().Get_Decoder_Number(), c.decoder_number);
        EXPECT_EQ(h.q().Get_Port(), 3u);
        EXPECT_TRUE(h.Commands().empty());
    }
}

TEST(Identification, OptionBitsSetTheInstalledFlags) {
    struct Case {
        const char* name;
        sim::Options options;
        bool r21, r22, r23, r30, cmr, cmr_plus;
    };
    // Starts from default options and applies one change, so each row differs from the "none" row
    // by a single option and a mix-up between two bits would show.
    auto with = [](auto set) {
        sim::Options o;
        set(o);
        return o;
    };
    const std::vector<Case> cases = {
        {"none", with([](sim::Options&) {}), false, false, false, false, false, false},
        {"RTCM 2.1", with([](sim::Options& o) { o.rtcm21 = true; }), true, false, false, false,
         false, false},
        {"RTCM 2.2", with([](sim::Options& o) { o.rtcm22 = true; }), false, true, false, false,
         false, false},
        {"RTCM 2.3", with([](sim::Options& o) { o.rtcm23 = true; }), false, false, true, false,
         false, false},
        {"RTCM 3.0", with([](sim::Options& o) { o.rtcm30 = true; }), false, false, false, true,
         false, false},
        {"CMR", with([](sim::Options& o) { o.cmr = true; }), false, false, false, false, true,
         false},
        {"CMR+", with([](sim::Options& o) { o.cmrPlus = true; }), false, false, false, false,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        h.Feed(sim::Packet4Bh(c.options));
        const Quevlan& q = h.q();
        EXPECT_EQ(q.RTCM_Version21Installed(), c.r21);
        EXPECT_EQ(q.RTCM_Version22Installed(), c.r22);
        EXPECT_EQ(q.RTCM_Version23Installed(), c.r23);
        EXPECT_EQ(q.RTCM_Version30Installed(), c.r30);
        EXPECT_EQ(q.CMR_CmrInstalled(), c.cmr);
        EXPECT_EQ(q.CMR_CmrPlusInstalled(), c.cmr_plus);
    }
}

TEST(Identification, SecondOptionsPageIsRequestedOnce) {
    QuevlanHarness h;
    sim::Options o;
    o.secondPage = true;
    h.Feed(sim::Packet4Bh(o));
    // After the start byte 02h come status 00h, type 4Ah, length 1 and the data byte 01h. The
    // checksum is the sum of those four, 00h + 4Ah + 01h + 01h = 4Ch, and 03h ends the frame.
    // Comparing the whole stream also rules out a second request.
    EXPECT_EQ(h.Commands(), (std::vector<unsigned char>{0x02, 0x00, 0x4A, 0x01, 0x01, 0x4C, 0x03}));
}

TEST(Identification, SecondOptionsPageChangesOnlyTheFrequencySwitch) {
    QuevlanHarness h;
    Quevlan& q = h.q();
    sim::Options o;
    o.receiverId = 45;
    o.receiverPort = 2;
    // Everything is switched on first, so a second page wrongly read as a first one would clear
    // something.
    o.rtcm21 = o.rtcm22 = o.rtcm23 = o.rtcm30 = o.cmr = o.cmrPlus = true;
    h.Feed(sim::Packet4Bh(o));
    struct Case {
        sim::Bytes packet;
        bool dual;
    };
    // One decoder goes through all the pages, and the order matters: the expected value changes at
    // each step. The cut page comes after one that gave false, so its true must come from the page
    // itself.
    for (const Case& c : {Case{sim::Packet4BhSecondPage(true), false},
                          Case{sim::Packet4BhSecondPage(false), true},
                          Case{sim::Packet4BhSecondPage(true), false},
                          // Byte 9 is beyond this page's end: read as clear.
                          Case{Truncated(sim::Packet4BhSecondPage(true), 5), true}}) {
        h.Feed(c.packet);
        EXPECT_EQ(q.IsDualFrequency(), c.dual);
        EXPECT_EQ(q.Get_Receiver_ID(), 45);
        EXPECT_EQ(q.Get_Port(), 2u);
        EXPECT_TRUE(q.RTCM_Version21Installed() && q.RTCM_Version22Installed() &&
                    q.RTCM_Version23Installed() && q.RTCM_Version30Installed() &&
                    q.CMR_CmrInstalled() && q.CMR_CmrPlusInstalled());
    }
    EXPECT_TRUE(h.Commands().empty());
}

TEST(Identification, ShortOptionsPageReadsZerosWhereItEnds) {
    QuevlanHarness h;
    Quevlan& q = h.q();
    sim::Options o;
    o.receiverId = 45;
    o.receiverPort = 2;
    o.rtcm21 = o.rtcm22 = o.rtcm23 = o.rtcm30 = o.cmrPlus = o.secondPage = true;
    h.Feed(sim::Packet4Bh(o));
    // Takes out the request for the second page that the first packet caused, so that the check
    // for no commands at the end covers the short packet alone.
    h.Commands();
    // A new port number proves that the cut page was processed: the port lies within its seven
    // bytes, the id and the option flags checked below lie beyond them.
    o.receiverPort = 4;
    h.Feed(Truncated(sim::Packet4Bh(o), 7));
    EXPECT_EQ(q.Get_Port(), 4u);
    EXPECT_EQ(q.Get_Receiver_ID(), 0);
    EXPECT_FALSE(q.RTCM_Version21Installed() || q.RTCM_Version22Installed() ||
                 q.RTCM_Version23Installed() || q.RTCM_Version30Installed() ||
                 q.CMR_CmrPlusInstalled());
    // CMR goes the other way from the flags above: where the page ends and zeros are read, it
    // counts as installed.
    EXPECT_TRUE(q.CMR_CmrInstalled());
    // The options still ask for a second page, but that bit is cut off too, so no request goes
    // out.
    EXPECT_TRUE(h.Commands().empty());
}

TEST(Identification, BadPacketsChangeNothing) {
    struct Case {
        const char* name;
        sim::Bytes packet;
    };
    sim::Options o;
    o.receiverId = 45;
    // If the damaged 4Bh were accepted, it would set id 45 and send a request, and both are
    // checked.
    o.secondPage = true;
    const std::vector<Case> cases = {
        {"07h", sim::Packet07h(Model("K270"))},
        {"0Ch", sim::Packet0Ch(100, 2200)},
        {"15h", sim::Packet15h(100, 2200)},
        {"4Bh", sim::Packet4Bh(o)},
        {"40h", sim::Packet40h({1, 2, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        Quevlan& q = h.q();
        h.Feed(Corrupted(c.packet));
        EXPECT_EQ(h.reports().Count(43, 3), 1);
        EXPECT_STREQ(q.Get_Receiver_Type(), "UNKNOWN");
        EXPECT_EQ(q.Get_Receiver_ID(), 0);
        EXPECT_EQ(QuevlanProbe::GpsWeek(q).load(), 0);
        EXPECT_TRUE(h.Commands().empty());
        // The good packet and one after it: the stream stays in step.
        h.reports().Clear();
        h.Feed(c.packet);
        // Week 1999 differs from the 2200 in the 0Ch and 15h rows, so it can only come from this
        // last packet.
        h.Feed(sim::Packet15hText("100", "1999"));
        EXPECT_EQ(QuevlanProbe::GpsWeek(q).load(), 1999);
        EXPECT_EQ(h.reports().Count(43), 0);
    }
}
