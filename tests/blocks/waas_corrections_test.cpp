// WAAS message decoding into masks and fast corrections.
#include "blocks/waas_corrections.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/shared_data.h"
#include "time/gps_time.h"

namespace {

using Record = std::array<unsigned char, 35>;

// A record with the given message type, time and data bits set from fields.
class RecordBuilder {
public:
    // Bytes 0-3 hold the seconds and 4-5 the week, high byte first, then the satellite. The type
    // fills the upper six bits of byte 7, so type 24 is stored as 96, and the two bits below it
    // belong to the data.
    RecordBuilder(int type, unsigned week = 2086, unsigned sec = 1000) {
        r_.fill(0);
        r_[0] = static_cast<unsigned char>(sec >> 24);
        r_[1] = static_cast<unsigned char>(sec >> 16);
        r_[2] = static_cast<unsigned char>(sec >> 8);
        r_[3] = static_cast<unsigned char>(sec);
        r_[4] = static_cast<unsigned char>(week >> 8);
        r_[5] = static_cast<unsigned char>(week);
        r_[6] = 131;
        r_[7] = static_cast<unsigned char>(type << 2);
    }
    // Writes value into data bits k..k+width-1, most significant first.
    RecordBuilder& Field(int k, int width, unsigned value) {
        for (int i = 0; i < width; ++i) {
            // Data bits count from 1 after the six type bits, so bit 1 is pos 6, in byte 7 with
            // mask 2, and bit 3 opens byte 8. Bit 218 is the last that fits: pos 223, the lowest
            // bit of byte 34.
            const int bit = k + i, pos = bit + 5;
            const unsigned char mask = static_cast<unsigned char>(1u << (7 - pos % 8));
            const bool on = (value >> (width - 1 - i)) & 1u;
            auto& byte = r_[static_cast<size_t>(7 + pos / 8)];
            // Zeros are written as well as ones, so a later Field can overwrite an earlier one.
            byte = static_cast<unsigned char>(on ? (byte | mask) : (byte & ~mask));
        }
        return *this;
    }
    // Points into the builder. With a temporary it stays valid just to the end of the full
    // expression, long enough for Decode(MaskOf(...).data()).
    const unsigned char* data() const { return r_.data(); }

private:
    Record r_;
};

// A satellite's number is also its data bit in the mask; the two bits from 211 hold the IODP, 0 to
// 3.
RecordBuilder MaskOf(std::initializer_list<int> sats, int iodp) {
    RecordBuilder b(1);
    for (int s : sats) b.Field(s, 1, 1);
    b.Field(211, 2, static_cast<unsigned>(iodp));
    return b;
}

// Positions are filled from the front, so the first -1 ends the list; a full mask has none and
// stops at kMaskSize.
std::vector<int> MaskList(const WaasCorrections& w) {
    std::vector<int> out;
    for (int i = 0; i < WaasCorrections::kMaskSize && w.MaskSatellite(i) != -1; ++i)
        out.push_back(w.MaskSatellite(i));
    return out;
}

}  // namespace

TEST(WaasCorrections, MaskIsRebuiltFromGpsGlonassAndWaasBits) {
    WaasCorrections w;
    w.Decode(MaskOf({2, 5, 40, 122}, 1).data());
    EXPECT_EQ(MaskList(w), (std::vector<int>{2, 5, 40, 122}));
    // Even with an unchanged IODP the new mask replaces the old list whole, leaving none of its
    // four satellites behind.
    w.Decode(MaskOf({7}, 1).data());
    EXPECT_EQ(MaskList(w), (std::vector<int>{7}));
    // Bits outside the three ranges are not read.
    w.Decode(MaskOf({33, 37, 62, 119, 139}, 1).data());
    EXPECT_TRUE(MaskList(w).empty());
}

TEST(WaasCorrections, MaskKeepsAtMostFiftyOneSatellites) {
    RecordBuilder b(1);
    // Asks for 32 + 24 = 56 satellites. The first 51 in bit order stay, 32 and then 19 more from
    // 38 on, so the last is 38 + 18 = 56.
    for (int s = 1; s <= 32; ++s) b.Field(s, 1, 1);
    for (int s = 38; s <= 61; ++s) b.Field(s, 1, 1);
    WaasCorrections w;
    w.Decode(b.data());
    const auto list = MaskList(w);
    ASSERT_EQ(list.size(), 51u);
    EXPECT_EQ(list.back(), 56);
}

TEST(WaasCorrections, FastCorrectionsOnlyWithTheMasksIodp) {
    WaasCorrections w;
    // Before any mask nothing is taken.
    w.Decode(RecordBuilder(2).Field(3, 2, 0).Field(5, 12, 5).Field(161, 4, 3).data());
    EXPECT_EQ(w.Udrei(0), -1);
    w.Decode(MaskOf({1, 2}, 2).data());
    w.Decode(RecordBuilder(2).Field(3, 2, 1).Field(5, 12, 5).Field(161, 4, 3).data());
    EXPECT_EQ(w.Udrei(0), -1) << "other IODP ignored";
    // The IODP now matches the mask's. The raw 12 bits are kept as sent, and the block takes this
    // record's time, hence the distinct second 1234.
    w.Decode(RecordBuilder(2, 2086, 1234).Field(3, 2, 2).Field(5, 12, 0xFFF).Field(161, 4, 3).data());
    EXPECT_EQ(w.FastCorrection(0), 0xFFF);
    EXPECT_EQ(w.Udrei(0), 3);
    EXPECT_EQ(w.BlockTimes()[0], 2086 * Gps_Time::kSecondsPerWeek + 1234);
    // A new IODP empties the UDREIs.
    w.Decode(MaskOf({1, 2}, 3).data());
    EXPECT_EQ(w.Udrei(0), -1);
}

TEST(WaasCorrections, FastCorrectionMetres) {
    struct Case {
        int raw;
        double metres;
    };
    // The raw value is a signed 12-bit number in steps of 0.125 m: 0x7FF is 2047 * 0.125 = 255.875
    // and 0x800 is -2048 * 0.125 = -256. These are exact in binary, so plain equality works.
    for (const Case& c : {Case{0xFFF, -0.125}, Case{0x7FF, 255.875}, Case{0x800, -256.0},
                          Case{0, 0.0}, Case{1, 0.125}})
        EXPECT_EQ(WaasCorrections::CorrectionMetres(c.raw), c.metres) << c.raw;
}

TEST(WaasCorrections, BlocksOfTypesTwoToFiveAndMixedMessages) {
    WaasCorrections w;
    w.Decode(MaskOf({1}, 0).data());
    RecordBuilder t5(5);
    t5.Field(3, 2, 0);
    // Type 5 starts at position 39, so its thirteenth value would land on 51, past the last
    // position, and is dropped. The mask names one satellite, yet the other positions are filled
    // too.
    for (int n = 0; n < 13; ++n) t5.Field(5 + 12 * n, 12, 100u + static_cast<unsigned>(n)).Field(161 + 4 * n, 4, 2);
    w.Decode(t5.data());
    EXPECT_EQ(w.Udrei(38), -1);
    for (int i = 39; i <= 50; ++i) EXPECT_EQ(w.FastCorrection(i), 100 + i - 39) << i;
    EXPECT_EQ(w.BlockTimes()[3], 2086 * Gps_Time::kSecondsPerWeek + 1000);

    RecordBuilder t24(24, 2086, 2000);
    // The field at 99 picks the block: six corrections from position 6 * 2 = 12 to 17. The
    // neighbours 11 and 18 must stay empty.
    t24.Field(97, 2, 0).Field(99, 2, 2);
    for (int n = 0; n < 6; ++n) t24.Field(1 + 12 * n, 12, 7).Field(73 + 4 * n, 4, 5);
    w.Decode(t24.data());
    for (int i = 12; i <= 17; ++i) EXPECT_EQ(w.Udrei(i), 5) << i;
    EXPECT_EQ(w.Udrei(11), -1);
    EXPECT_EQ(w.Udrei(18), -1);
    EXPECT_EQ(w.BlockTimes()[2], 2086 * Gps_Time::kSecondsPerWeek + 2000);

    RecordBuilder t7(7);
    t7.Field(5, 2, 0);
    // One four-bit value per position, hence the modulo; the last starts at bit 9 + 4 * 50 = 209,
    // and position 50 reads back 2.
    for (int i = 0; i < 51; ++i) t7.Field(9 + 4 * i, 4, static_cast<unsigned>(i % 16));
    w.Decode(t7.data());
    EXPECT_EQ(w.Degradation(50), 50 % 16);
}

// The real broadcast stream: every message decodes without touching memory
// outside the record, masks follow the IODP, and fast corrections appear.
TEST(WaasCorrections, RealStreamOfGeo131) {
    QV_REQUIRE_SHARED(path, "sbas/geo131_2086_2_23_55_4200.txt");
    std::ifstream in(path);
    std::string line;
    // One decoder takes the whole stream, because masks and corrections build up from message to
    // message.
    WaasCorrections w;
    int masks = 0, with_corrections = 0, lines = 0;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        unsigned week, tow;
        std::string hex;
        // 64 hex digits are the 32 bytes read below; a shorter or incomplete line is skipped and
        // not counted.
        if (!(ss >> week >> tow >> hex) || hex.size() < 64) continue;
        ++lines;
        unsigned char block[32];
        for (int i = 0; i < 32; ++i) block[i] = static_cast<unsigned char>(std::stoul(hex.substr(static_cast<size_t>(2 * i), 2), nullptr, 16));
        // The record holds the message from its type on: drop the preamble.
        Record r{};
        r[0] = static_cast<unsigned char>(tow >> 24);
        r[1] = static_cast<unsigned char>(tow >> 16);
        r[2] = static_cast<unsigned char>(tow >> 8);
        r[3] = static_cast<unsigned char>(tow);
        r[4] = static_cast<unsigned char>(week >> 8);
        r[5] = static_cast<unsigned char>(week);
        r[6] = 131;
        // Bytes 1 to 28 of the block fill the record's bytes 7 to 34; the last three have no place
        // in it.
        for (int i = 0; i < 28; ++i) r[static_cast<size_t>(7 + i)] = block[i + 1];
        const int type = w.Decode(r.data());
        EXPECT_EQ(type, block[1] >> 2);
        if (type == 1) ++masks;
        int n = 0;
        // Counts the masked satellites that have a UDREI after this message, whatever its type.
        for (int i = 0; i < WaasCorrections::kMaskSize && w.MaskSatellite(i) != -1; ++i)
            if (w.Udrei(i) != -1) ++n;
        if (n > 0) ++with_corrections;
    }
    EXPECT_EQ(lines, 4200);
    EXPECT_EQ(masks, 39);
    // A lower bound, since messages before the first mask and its corrections give none.
    EXPECT_GT(with_corrections, 4000);
    const auto list = MaskList(w);
    ASSERT_FALSE(list.empty());
    for (int s : list) EXPECT_TRUE((s >= 1 && s <= 32) || (s >= 38 && s <= 61) || (s >= 120 && s <= 138)) << s;
}
