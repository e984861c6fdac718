/*
 * Splits records of chosen sizes into packets, unframes these and joins their payloads again to
 * prove that nothing is lost, repeated or reordered. A page carries a 4-byte header and up to 244
 * record bytes. The other tests fix the page byte for a known case, the 15-page limit and the
 * builder for a single page.
 */
#include "sim/paging.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "sim/be_reader.h"

namespace {

using sim::Bytes;
using simtest::Unframe;

// The pattern 1, 8, 15, ... repeats only after 256 bytes, which is longer than a page, so
// neighbouring pages start differently (1, then 173) and a swap would be noticed.
Bytes Counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

TEST(SimPaging, PagesAreFullUntilTheLast) {
    struct Case {
        std::size_t recordBytes;
        std::vector<std::size_t> dataBytes;  // per packet
    };
    // The sizes sit on the edges: an empty record still produces one page with just the header,
    // 244 bytes fill a page exactly, and 245 spill a single byte into a second.
    const std::vector<Case> cases = {
        {584, {248, 248, 100}},  // 244 + 244 + 96
        {0, {4}},
        {1, {5}},
        {244, {248}},
        {245, {248, 5}},
        {15 * 244, std::vector<std::size_t>(15, 248)},
    };
    for (const auto& c : cases) {
        const Bytes record = Counting(c.recordBytes);
        const auto pages = sim::PageRecord(6, 9, 0x03, record, 0x28);
        ASSERT_EQ(pages.size(), c.dataBytes.size()) << c.recordBytes;
        const std::size_t count = pages.size();
        Bytes joined;
        for (std::size_t p = 0; p < count; ++p) {
            const auto u = Unframe(pages[p]);
            EXPECT_EQ(u.type, 0x57);
            EXPECT_EQ(u.status, 0x28);
            ASSERT_EQ(u.data.size(), c.dataBytes[p]) << c.recordBytes << " page " << p + 1;
            EXPECT_EQ(u.data[0], 6) << "record type";
            // The high half is the page number counted from 1, the low half the page total; page 2
            // of 3 is 0x23.
            EXPECT_EQ(u.data[1], ((p + 1) << 4) | count) << "page byte";
            EXPECT_EQ(u.data[2], 9) << "reply number";
            EXPECT_EQ(u.data[3], 0x03) << "record flags";
            joined.insert(joined.end(), u.data.begin() + 4, u.data.end());
        }
        EXPECT_EQ(joined, record) << c.recordBytes;
        EXPECT_EQ(sim::PageRecordStream(6, 9, 0x03, record, 0x28), sim::Concat(pages));
    }
}

TEST(SimPaging, ThreePageRecordHasPageBytes13h23h33h) {
    const auto pages = sim::PageRecord(0, 1, 0, Counting(584));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(Unframe(pages[0]).data[1], 0x13);
    EXPECT_EQ(Unframe(pages[1]).data[1], 0x23);
    EXPECT_EQ(Unframe(pages[2]).data[1], 0x33);
}

TEST(SimPaging, MoreThanFifteenPagesIsRefused) {
    // 3661 bytes would need a sixteenth page, and four bits cannot hold 16.
    EXPECT_THROW(sim::PageRecord(0, 1, 0, Bytes(15 * 244 + 1)), std::length_error);
}

TEST(SimPaging, RawDataPacketTakesThePageByteAsGiven) {
    // This sends page 3 of 3 without its predecessors, which PageRecord would not do.
    const auto u = Unframe(sim::RawDataPacket(0, 0x33, 5, 1, {0xAA, 0xBB}));
    EXPECT_EQ(u.data, (Bytes{0, 0x33, 5, 1, 0xAA, 0xBB}));
}

}  // namespace
