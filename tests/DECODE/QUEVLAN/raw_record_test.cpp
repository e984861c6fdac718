// Raw data records (57h): pages joined into records and dispatched.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/observation_records.h"
#include "sim/frame.h"
#include "sim/packets.h"
#include "sim/paging.h"
#include "support/quevlan_harness.h"

using testsupport::QuevlanHarness;

namespace {

constexpr std::size_t kPart = sim::kPageRecordBytes;  // 244

// An RT27 record of exactly 584 bytes (244 + 244 + 96): a padded epoch
// header and 20 satellites of 28 bytes, whose blocks straddle the pages.
sim::Bytes Record584(double seconds) {
    sim::Rt27Epoch e = obstest::Rt27At(2111, seconds, 20);
    e.headerPadding = 12;
    sim::Bytes r = sim::EncodeRT27(e);
    EXPECT_EQ(r.size(), 584u);
    return r;
}

// Part k of a record as one page carries it.
sim::Bytes Part(const sim::Bytes& record, std::size_t k) {
    const std::size_t begin = std::min(record.size(), k * kPart);
    const std::size_t end = std::min(record.size(), begin + kPart);
    return sim::Bytes(record.begin() + static_cast<std::ptrdiff_t>(begin),
                      record.begin() + static_cast<std::ptrdiff_t>(end));
}

sim::Bytes Page(const sim::Bytes& record, std::size_t part, std::uint8_t page_byte,
                std::uint8_t reply = 7, std::uint8_t type = sim::kRecordRt27) {
    return sim::RawDataPacket(type, page_byte, reply, 0, Part(record, part));
}

sim::Bytes WithBadChecksum(sim::Bytes packet) {
    packet[packet.size() - 2] ^= 0x5A;
    return packet;
}

std::vector<double> EpochSeconds(QuevlanHarness& h) {
    std::vector<double> out;
    for (std::size_t i = 0; i < h.epochs.size(); ++i) out.push_back(obstest::Seconds(h.epochs[i]));
    return out;
}

constexpr double kA = 100000.0, kB = 100030.0;

}  // namespace

TEST(RawRecord, ThreePagesMakeOneRecordOfTheirJoinedBytes) {
    QuevlanHarness h;
    const sim::Bytes a = Record584(kA);
    h.Feed(Page(a, 0, 0x13));
    h.Feed(Page(a, 1, 0x23));
    EXPECT_EQ(h.epochs.size(), 0u);
    h.Feed(Page(a, 2, 0x33));
    ASSERT_EQ(h.epochs.size(), 1u);
    const EPO_DATA& e = h.epochs[0];
    ASSERT_EQ(e.ReadUint8Epo(1), 20);
    // Every satellite, the ones across the page joins included, is read
    // from the right bytes.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(e.ReadUint8Obs(4, i), i + 1) << i;
        EXPECT_DOUBLE_EQ(e.ReadDoubleObs(15, i), 20'000'000.0 + 1000.0 * i) << i;
        EXPECT_DOUBLE_EQ(e.ReadDoubleObs(20, i), -110'000'000.0) << i;
    }
    EXPECT_TRUE(h.reports().Reports().empty());
    EXPECT_EQ(QuevlanProbe::RecordLength(h.q()), 0);
    EXPECT_EQ(QuevlanProbe::ReplyNumber(h.q()), 999);
}

// Sequences of pages of two 3-page records A and B (reply 7 unless stated)
// and what comes of them.
TEST(RawRecord, PageSequences) {
    struct Step {
        char record;  // 'A', 'B'; 'W' WAAS packet, 'X' record type 17, 'T' type 2, 'S' 3-byte packet
        std::size_t part;
        std::uint8_t page_byte;
        std::uint8_t reply = 7;
        bool bad_checksum = false;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<double> epochs;
        std::vector<std::string> reports;  // fragments, one report each
    };
    const std::string k1106 = CST(1106), k1122 = CST(1122), k1101 = CST(1101);
    const std::vector<Case> cases = {
        {"in order", {{'A', 0, 0x13}, {'A', 1, 0x23}, {'A', 2, 0x33}}, {kA}, {}},
        {"page skipped, then the missing one refused",
         {{'A', 0, 0x13}, {'A', 2, 0x33}, {'A', 1, 0x23}}, {}, {}},
        // A first page always starts afresh: the record in progress is lost.
        {"second first page starts a new record",
         {{'A', 0, 0x13}, {'B', 0, 0x13}, {'B', 1, 0x23}, {'B', 2, 0x33}}, {kB}, {}},
        {"three first pages in a row, the last one completed",
         {{'A', 0, 0x13}, {'A', 0, 0x13}, {'A', 0, 0x13}, {'A', 1, 0x23}, {'A', 2, 0x33}}, {kA}, {}},
        {"reply number changes within the record",
         {{'A', 0, 0x13}, {'A', 1, 0x23, 8}, {'A', 2, 0x33, 8}}, {}, {k1106}},
        {"WAAS record between pages leaves the collection alone",
         {{'A', 0, 0x13}, {'W', 0, 0x11}, {'A', 1, 0x23}, {'A', 2, 0x33}}, {kA}, {}},
        {"record type above 16 discards the record in progress",
         {{'A', 0, 0x13}, {'X', 0, 0x11}, {'A', 1, 0x23}, {'A', 2, 0x33}}, {}, {k1122}},
        {"record type 2 is collected and dropped silently",
         {{'T', 0, 0x13}, {'T', 1, 0x23}, {'T', 2, 0x33}}, {}, {}},
        {"page with a bad checksum is dropped and sent again",
         {{'A', 0, 0x13}, {'A', 1, 0x23, 7, true}, {'A', 1, 0x23}, {'A', 2, 0x33}}, {kA}, {k1101}},
        {"packet shorter than the page header is dropped",
         {{'A', 0, 0x13}, {'S', 0, 0}, {'A', 1, 0x23}, {'A', 2, 0x33}}, {kA}, {"shorter than its"}},
        {"first page of a new record after a complete one",
         {{'A', 0, 0x13}, {'A', 1, 0x23}, {'A', 2, 0x33}, {'B', 0, 0x13}, {'B', 1, 0x23}, {'B', 2, 0x33}},
         {kA, kB}, {}},
    };
    const sim::Bytes a = Record584(kA), b = Record584(kB);
    std::array<std::uint8_t, sim::kWaasMessageBytes> waas{};
    waas[0] = 0x53;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        for (const Step& s : c.steps) {
            sim::Bytes packet;
            switch (s.record) {
                case 'A': packet = Page(a, s.part, s.page_byte, s.reply); break;
                case 'B': packet = Page(b, s.part, s.page_byte, s.reply); break;
                case 'W': packet = sim::WaasPackets(waas, 3)[0]; break;
                case 'X': packet = sim::RawDataPacket(17, 0x11, 7, 0, {1, 2, 3}); break;
                case 'T': packet = Page(a, s.part, s.page_byte, s.reply, 2); break;
                case 'S': packet = sim::Frame(sim::kRawDataType, {0x06, 0x11, 0x07}); break;
            }
            h.Feed(s.bad_checksum ? WithBadChecksum(packet) : packet);
        }
        EXPECT_EQ(EpochSeconds(h), c.epochs);
        const auto reports = h.reports().Reports();
        ASSERT_EQ(reports.size(), c.reports.size());
        for (std::size_t i = 0; i < reports.size(); ++i)
            EXPECT_NE(reports[i].text.find(c.reports[i]), std::string::npos) << reports[i].text;
    }
}

// Pages numbered 0 are taken again and again; they must never be joined
// beyond the record buffer (3907 bytes: 16 pages of 244 fit, a 17th not).
TEST(RawRecord, EndlessPagesWithoutNumberAreCutOffAtTheBuffer) {
    QuevlanHarness h;
    const sim::Bytes a = Record584(kA), b = Record584(kB);
    h.Feed(Page(a, 0, 0x13));
    for (int k = 0; k < 15; ++k) h.Feed(Page(a, 1, 0x03));
    EXPECT_EQ(QuevlanProbe::RecordLength(h.q()), 16 * 244);
    EXPECT_TRUE(h.reports().Reports().empty());

    for (int k = 0; k < 20; ++k) h.Feed(Page(a, 1, 0x03));
    EXPECT_EQ(h.reports().Count(48, 3), 1);
    EXPECT_TRUE(h.reports().Contains("3907"));
    EXPECT_EQ(QuevlanProbe::RecordLength(h.q()), 0);
    EXPECT_EQ(QuevlanProbe::PageCount(h.q()), 0);
    EXPECT_EQ(h.epochs.size(), 0u);

    // The next record is joined and decoded as usual.
    h.Feed(sim::Concat({Page(b, 0, 0x13), Page(b, 1, 0x23), Page(b, 2, 0x33)}));
    EXPECT_EQ(EpochSeconds(h), std::vector<double>{kB});
}

// A record of one page, sent with the paging helper, arriving in small pieces.
TEST(RawRecord, OnePageRecordInAnySplit) {
    for (std::size_t chunk : {0u, 1u, 7u}) {
        QuevlanHarness h;
        h.Feed(sim::Concat(sim::Rt27Packets(obstest::Rt27At(2111, kA, 3), 9)), chunk);
        ASSERT_EQ(h.epochs.size(), 1u) << chunk;
        EXPECT_EQ(h.epochs[0].ReadUint8Epo(1), 3);
        EXPECT_EQ(obstest::Week(h.epochs[0]), 2111);
    }
}
