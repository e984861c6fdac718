// The command encoder: kinds, frames and the input fields they carry.
#include "k210/gpsk210.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes the length from the record, so a wrong output_length shows up in the frame checks.
std::vector<unsigned char> Out(const gpsK210_Data& d) {
    return std::vector<unsigned char>(d.output, d.output + d.output_length);
}

// Checks the receiver's frame: STX, status 0, type, length, checksum, ETX.
void ExpectFrame(const std::vector<unsigned char>& p, unsigned char type) {
    // Guards the indexing below: four header bytes, checksum and ETX make six even without data. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_GE(p.size(), 6u);
    EXPECT_EQ(p[0], 0x02);
    EXPECT_EQ(p[1], 0x00);
    EXPECT_EQ(p[2], type);
    ASSERT_EQ(p.size(), p[3] + 6u);
    unsigned sum = 0;
    // Sums from the status byte to the last data byte, leaving out STX, checksum and ETX. For type
    // 0xB5 with data 00 03 that is 00+B5+02+00+03 = 0xBA.
    for (std::size_t i = 1; i < p.size() - 2; ++i) sum += p[i];
    EXPECT_EQ(p[p.size() - 2], sum & 0xFF);
    EXPECT_EQ(p.back(), 0x03);
}

// Copies v in host byte order to any offset, aligned or not. Name T at the call: sizeof v decides
// how many bytes are written, and a plain 60 would write an int's four instead of two.
template <class T>
void Store(gpsK210_Data& d, int offset, T v) {
    std::memcpy(d.input + offset, &v, sizeof v);
}

}  // namespace

TEST(GpsK210, RecordLayoutMatchesTheCallersOffsets) {
    // Input fields are written by raw offset, so a change of padding or member order would move
    // them unnoticed by the compiler.
    EXPECT_EQ(offsetof(gpsK210_Data, kind), 1044u);
    EXPECT_EQ(offsetof(gpsK210_Data, output_length), 1054u);
    EXPECT_EQ(offsetof(gpsK210_Data, output), 1056u);
    EXPECT_NE(gpsK210_Initialise(), 0);
}

TEST(GpsK210, LoggingConfigurationCarriesMaskAndInterval) {
    for (int kind : {1100, 1356}) {
        gpsK210_Data d{};
        d.kind = kind;
        Store<std::int32_t>(d, 0, 1);
        Store<std::uint16_t>(d, 4, 60);
        // 5 degrees in radians.
        Store<double>(d, 8, 5 * 0.017453292519943295);
        Store<std::int32_t>(d, 16, 1000);
        if (kind == 1356) {
            Store<std::int32_t>(d, 44, 1);
            d.input[48] = 1;
        }
        const int n = gpsK210_Encode(&d);
        const auto p = Out(d);
        ASSERT_EQ(n, static_cast<int>(p.size()));
        ExpectFrame(p, 0x4C);
        EXPECT_EQ(p[4], kind == 1100 ? 0x04 : 0x05);
        EXPECT_EQ(p[5], 1);
        // The frame is big-endian: 60 arrives as 00 3C.
        EXPECT_EQ((p[6] << 8) | p[7], 60);
        double mask;
        unsigned char be[8];
        // Turns the big-endian double round for a little-endian host: p[8], the most significant
        // byte, lands in be[7].
        for (int i = 0; i < 8; ++i) be[7 - i] = p[8 + static_cast<std::size_t>(i)];
        std::memcpy(&mask, be, 8);
        EXPECT_DOUBLE_EQ(mask, 5 * 0.017453292519943295);
        EXPECT_EQ((p[16] << 24) | (p[17] << 16) | (p[18] << 8) | p[19], 1000);
        // Subtype, mode, rate, mask, interval, 32, 16 and 32 bits, a double:
        // 34 bytes; the output selection adds 32, 32 and 8 bits.
        EXPECT_EQ(p[3], kind == 1100 ? 34 : 43);
    }
}

TEST(GpsK210, MetPacketsUseTheSettingsSelectors) {
    struct Case {
        int kind;
        std::string text;
        unsigned char port;
        std::vector<unsigned char> data;
    };
    // The first data byte is the selector 0, 1 or 2. The port or the text follows, without its
    // terminating zero.
    const std::vector<Case> cases = {
        {437, "", 3, {0x00, 0x03}},
        {693, "P1", 0, {0x01, 'P', '1'}},
        {949, "T", 0, {0x02, 'T'}},
        {693, "", 0, {0x01}},
    };
    for (const auto& c : cases) {
        gpsK210_Data d{};
        d.kind = c.kind;
        if (c.kind == 437) d.input[0] = c.port;
        std::memcpy(d.input + 1, c.text.c_str(), c.text.size() + 1);
        gpsK210_Encode(&d);
        const auto p = Out(d);
        ExpectFrame(p, 0xB5);
        EXPECT_EQ(std::vector<unsigned char>(p.begin() + 4, p.end() - 2), c.data) << c.kind;
    }
}

TEST(GpsK210, LongTextIsCutToOnePacketAndUnknownKindsYieldNothing) {
    gpsK210_Data d{};
    d.kind = 693;
    // Fills input up to the last byte before kind at 1044: 1042 characters and a zero. The length
    // byte holds at most 255, so the selector leaves room for 254 characters.
    std::memset(d.input + 1, 'x', 1042);
    d.input[1043] = 0;
    gpsK210_Encode(&d);
    EXPECT_EQ(d.output_length, 255 + 6);
    ExpectFrame(Out(d), 0xB5);

    for (int kind : {0, 1, 4242}) {
        gpsK210_Data e{};
        e.kind = kind;
        // A nonzero start value proves that the encoder itself clears the length.
        e.output_length = 99;
        EXPECT_EQ(gpsK210_Encode(&e), 0);
        EXPECT_EQ(e.output_length, 0);
    }
}
