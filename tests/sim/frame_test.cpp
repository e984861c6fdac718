/*
 * Pins the packet envelope to literal bytes: 0x02, status, type, data length, the data, a checksum
 * and 0x03. Known packets are compared whole, and the separate checksum function must agree with
 * the byte that was framed. A second test takes the one-byte length to its limit.
 */
#include "sim/frame.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sim::Bytes;

TEST(SimFrame, KnownPacketsAreByteExact) {
    struct Case {
        std::string name;
        std::uint8_t type;
        Bytes data;
        std::uint8_t status;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"second options page request", 0x4A, {0x01}, 0, {0x02, 0x00, 0x4A, 0x01, 0x01, 0x4C, 0x03}},
        {"power request, no data", 0x41, {}, 0, {0x02, 0x00, 0x41, 0x00, 0x41, 0x03}},
        {"time request", 0x14, {}, 0, {0x02, 0x00, 0x14, 0x00, 0x14, 0x03}},
        {"status counts in the checksum", 0x14, {}, 0x20, {0x02, 0x20, 0x14, 0x00, 0x34, 0x03}},
        {"checksum keeps the low 8 bits", 0x57, {0xFF, 0xFF}, 0xFF,
         // FF + 57 + 02 + FF + FF = 0x356
         {0x02, 0xFF, 0x57, 0x02, 0xFF, 0xFF, 0x56, 0x03}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::Frame(c.type, c.data, c.status), c.expected) << c.name;
        // The checksum is the byte just before the final 0x03, hence size - 2.
        EXPECT_EQ(sim::Checksum(c.status, c.type, c.data), c.expected[c.expected.size() - 2]) << c.name;
    }
}

TEST(SimFrame, LengthByteLimitsTheData) {
    // 255 data bytes plus 6 envelope bytes make 261; a 256th byte could not be expressed in the
    // length byte, so framing throws.
    const Bytes max = sim::Frame(0x40, Bytes(255, 0x11));
    ASSERT_EQ(max.size(), 261u);
    EXPECT_EQ(max[3], 255);
    EXPECT_EQ(max.back(), sim::kEtx);
    EXPECT_THROW(sim::Frame(0x40, Bytes(256, 0)), std::length_error);
}

}  // namespace
