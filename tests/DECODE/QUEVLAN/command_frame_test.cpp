// The one builder of command frames.
#include "DECODE/QUEVLAN/command_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "kernel/byte_server.h"
#include "sim/frame.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One frame is also compared with bytes written out by hand, so the test does not rest on
// sim::Frame alone.
TEST(CommandFrame, BuildsTheFrameOfTypeAndData) {
    struct Case {
        const char* what;
        unsigned char type;
        Bytes data;
    };
    // The checksum is the sum of the bytes from status to data, kept to eight bits: 00h + A3h +
    // 03h + 3 * FFh is 3A3h, which leaves A3h.
    const std::vector<Case> cases = {
        {"no data", 0x14, {}},
        {"satellite request", 0x54, {0x01, 0x05, 0x00}},
        {"checksum wraps", 0xA3, {0xFF, 0xFF, 0xFF}},
        {"255 data bytes", 0x4E, Bytes(255, 0x81)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three spare bytes make sure that Build returns the length of the frame and not that of
        // the buffer.
        Bytes out(c.data.size() + command_frame::kOverhead + 3, 0xEE);
        const std::size_t n = command_frame::Build(c.type, c.data, out);
        ASSERT_EQ(n, c.data.size() + command_frame::kOverhead);
        out.resize(n);
        EXPECT_EQ(out, sim::Frame(c.type, c.data));
    }
    // The worked example: 54h with 01h 05h 00h has checksum 5Dh.
    Bytes out(9);
    command_frame::Build(0x54, Bytes{0x01, 0x05, 0x00}, out);
    EXPECT_EQ(out, (Bytes{0x02, 0x00, 0x54, 0x03, 0x01, 0x05, 0x00, 0x5D, 0x03}));
}

TEST(CommandFrame, RefusesWhatDoesNotFit) {
    Bytes small(8);
    EXPECT_EQ(command_frame::Build(0x54, Bytes{1, 2, 3}, small), 0u) << "one byte short";
    // 300 bytes would hold 256 data bytes and the overhead of 6, so only the data length can cause
    // the refusal.
    Bytes big(300);
    EXPECT_EQ(command_frame::Build(0x4E, Bytes(256, 0), big), 0u) << "more than a length byte counts";
}

TEST(CommandFrame, WritesEachCopyWholeAndHandsItOn) {
    String_Byte_Server stream("stream", 4096, nullptr);
    Collecting_Byte_Client line;
    stream.Connect(&line);
    const Bytes data = {0x01, 0x02};
    ASSERT_TRUE(command_frame::Write(stream, 0x48, data, 2));
    ASSERT_TRUE(command_frame::WriteCopies(stream, 0x14, {}, 2));
    Bytes expected = sim::Frame(0x48, data);
    // Inserting a vector's own range into itself is not allowed, as growth can invalidate the
    // iterators; hence the copy.
    const Bytes again = expected;
    expected.insert(expected.end(), again.begin(), again.end());
    for (int i = 0; i < 2; ++i) {
        const Bytes t = sim::Frame(0x14, {});
        expected.insert(expected.end(), t.begin(), t.end());
    }
    EXPECT_EQ(line.Take(), expected);
    line.Set_Accepting(false);
    EXPECT_FALSE(command_frame::Write(stream, 0x48, data)) << "a line that takes nothing fails the write";
}

}  // namespace
