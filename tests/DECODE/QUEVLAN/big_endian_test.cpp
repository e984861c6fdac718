/*
 * Checks the conversion between numbers and big-endian byte fields in both directions. Reading
 * joins the bytes to an integer, signed or unsigned, and divides it by 2^scale; writing multiplies
 * by 2^scale, truncates and stores the low bytes. Fields of 8 bytes hold a double and ignore scale
 * and sign flag. Tables of fixed byte patterns pin each direction on its own, and the round trips
 * then show that the two agree. Separate tests cover 4-byte floats and copies of BigEndianIO.
 */
#include "DECODE/QUEVLAN/big_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives the expected bytes without using the code under test. The shift runs from 56 down to 0, so
// the top byte comes first: 1.0 starts with 3F F0.
Bytes DoubleBytes(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    Bytes b(8);
    for (int k = 0; k < 8; ++k) b[static_cast<std::size_t>(k)] = static_cast<unsigned char>(bits >> (56 - 8 * k));
    return b;
}

struct ReadCase {
    const char* what;
    Bytes bytes;
    int size;
    int is_unsigned;
    // The power of two the raw integer is divided by: 0003 with scale 1 reads as 1.5, and 0005
    // with scale -1 as 10.
    int scale;
    double want;
};

TEST(big_endian, ReadBigEndianForms) {
    // Sizes 1 to 4, 6 and 8 are field forms; any other size reads as 0. In the 6-byte form only
    // the high 32 bits carry the sign: FFFFFFFF 8000 is -1 * 65536 + 32768 = -32768. A double
    // below 1e-30 in magnitude reads as 0, and an exponent of 2047 reads as infinity even where
    // the pattern is a NaN.
    const std::vector<ReadCase> cases = {
        // All zero is 0.0 in every form.
        {"zero 1s", {0}, 1, 0, 0, 0.0},
        {"zero 2u", {0, 0}, 2, 1, 0, 0.0},
        {"zero 3s scaled", {0, 0, 0}, 3, 0, 8, 0.0},
        {"zero 4u", {0, 0, 0, 0}, 4, 1, 0, 0.0},
        {"zero 6s", {0, 0, 0, 0, 0, 0}, 6, 0, 0, 0.0},
        {"zero 8", Bytes(8, 0), 8, 0, 0, 0.0},
        // 1 byte
        {"FF signed", {0xFF}, 1, 0, 0, -1.0},
        {"FF unsigned", {0xFF}, 1, 1, 0, 255.0},
        {"80 signed", {0x80}, 1, 0, 0, -128.0},
        {"7F signed", {0x7F}, 1, 0, 0, 127.0},
        // 2 bytes
        {"7FFF signed reads as unsigned", {0x7F, 0xFF}, 2, 0, 0, 32767.0},
        {"8000 signed", {0x80, 0x00}, 2, 0, 0, -32768.0},
        {"FFFE unsigned", {0xFF, 0xFE}, 2, 1, 0, 65534.0},
        {"0005 scale -1 doubles", {0x00, 0x05}, 2, 0, -1, 10.0},
        {"0003 scale 1", {0x00, 0x03}, 2, 1, 1, 1.5},
        // 3 bytes
        {"800000 signed", {0x80, 0x00, 0x00}, 3, 0, 0, -8388608.0},
        {"800000 signed scale 8", {0x80, 0x00, 0x00}, 3, 0, 8, -32768.0},
        {"800000 unsigned", {0x80, 0x00, 0x00}, 3, 1, 0, 8388608.0},
        {"FFFFFF signed", {0xFF, 0xFF, 0xFF}, 3, 0, 0, -1.0},
        {"123456 unsigned", {0x12, 0x34, 0x56}, 3, 1, 0, 0x123456},
        // 4 bytes
        {"80000000 signed", {0x80, 0, 0, 0}, 4, 0, 0, -2147483648.0},
        {"80000000 unsigned", {0x80, 0, 0, 0}, 4, 1, 0, 2147483648.0},
        {"FFFFFFFF unsigned", {0xFF, 0xFF, 0xFF, 0xFF}, 4, 1, 0, 4294967295.0},
        {"FFFFFFFF signed scale 22", {0xFF, 0xFF, 0xFF, 0xFF}, 4, 0, 22, -1.0 / 4194304.0},
        {"01020304 scale 15", {1, 2, 3, 4}, 4, 0, 15, 0x01020304 / 32768.0},
        // 6 bytes: high 32 bits, low 16 bits always unsigned
        {"6s low part unsigned", {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00}, 6, 0, 0, -32768.0},
        {"6s minus one", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6, 0, 0, -1.0},
        {"6s most negative", {0x80, 0, 0, 0, 0, 0}, 6, 0, 0, -140737488355328.0},
        {"6u all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6, 1, 0, 281474976710655.0},
        {"6u mixed", {0, 0, 0, 1, 0, 2}, 6, 1, 0, 65538.0},
        {"6s scaled", {0, 0, 0, 1, 0, 0}, 6, 0, 16, 1.0},
        // 8 bytes
        {"one", {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, 8, 0, 0, 1.0},
        {"minus 2.5", DoubleBytes(-2.5), 8, 0, 0, -2.5},
        {"scale and sign flag ignored", DoubleBytes(6378137.125), 8, 1, 7, 6378137.125},
        {"1e-31 vanishes", DoubleBytes(1e-31), 8, 0, 0, 0.0},
        {"-1e-31 vanishes", DoubleBytes(-1e-31), 8, 0, 0, 0.0},
        {"1e-30 is kept", DoubleBytes(1e-30), 8, 0, 0, 1e-30},
        {"subnormal vanishes", {0, 0, 0, 0, 0, 0, 0, 1}, 8, 0, 0, 0.0},
        {"largest", DoubleBytes(std::numeric_limits<double>::max()), 8, 0, 0,
         std::numeric_limits<double>::max()},
        {"exponent 2047 is infinite", {0x7F, 0xF0, 0, 0, 0, 0, 0, 0}, 8, 0, 0, kInf},
        {"NaN pattern is infinite too", {0x7F, 0xF8, 0, 0, 0, 0, 0, 1}, 8, 0, 0, kInf},
        {"negative NaN pattern", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, 0, 0, -kInf},
        // Not field forms
        {"size 5", {1, 2, 3, 4, 5}, 5, 0, 0, 0.0},
        {"size 7", {1, 2, 3, 4, 5, 6, 7}, 7, 1, 0, 0.0},
        {"size 9", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 0, 0, 0.0},
        {"size 0", {0xFF}, 0, 0, 0, 0.0},
        {"size -1", {0xFF}, -1, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        const double got = ReadBigEndian(c.bytes.data(), c.size, c.is_unsigned, c.scale);
        // Exact comparison is intended, but it treats -0.0 and 0.0 as equal; the sign of a
        // vanished double has its own test below.
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(big_endian, ReadExtremeScales) {
    const unsigned char one[2] = {0x00, 0x01};
    // Outside the normal exponent range the result still matches ldexp.
    for (int scale : {1022, 1023, 1074, 1100, 2000, -1023, -1024, -1100, -2000}) {
        EXPECT_EQ(ReadBigEndian(one, 2, 1, scale), std::ldexp(1.0, -scale)) << scale;
    }
    const unsigned char big[4] = {0x7F, 0xFF, 0xFF, 0xFF};
    // The product exceeds the largest double, so both sides are infinite.
    EXPECT_EQ(ReadBigEndian(big, 4, 0, -1000), std::ldexp(2147483647.0, 1000));
    EXPECT_EQ(ReadBigEndian(big, 4, 0, std::numeric_limits<int>::max()), 0.0);
    // The smallest int has no positive counterpart in an int, so a reader that simply negates the
    // scale would overflow here.
    EXPECT_EQ(ReadBigEndian(big, 4, 0, std::numeric_limits<int>::min()), kInf);
}

TEST(big_endian, ReadNegativeTinyDoubleKeepsSign) {
    // The limit zeroes the magnitude and the sign is applied afterwards.
    const Bytes b = DoubleBytes(-1e-31);
    // Looks at the sign bit because -0.0 == 0.0 holds and a plain comparison could not tell them
    // apart.
    EXPECT_TRUE(std::signbit(ReadBigEndian(b.data(), 8, 0, 0)));
    const Bytes z = Bytes(8, 0);
    EXPECT_FALSE(std::signbit(ReadBigEndian(z.data(), 8, 0, 0)));
}

struct WriteCase {
    const char* what;
    double value;
    int size;
    int scale;
    Bytes want;
};

// The scaled value is cut toward zero, so -1.9 is stored as -1, or FF FF. Only the low bytes are
// kept: 2^32 + 7 leaves 7 in four bytes. NaN and infinity are stored as zero bytes in integer
// fields.
TEST(big_endian, WriteBigEndianForms) {
    const std::vector<WriteCase> cases = {
        {"-2.5 as double", -2.5, 8, 0, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
        {"double ignores scale", 1.0, 8, 5, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"1.5 size 2 scale 1", 1.5, 2, 1, {0x00, 0x03}},
        {"-1 size 1", -1.0, 1, 0, {0xFF}},
        {"255 size 1", 255.0, 1, 0, {0xFF}},
        {"truncates toward zero", -1.9, 2, 0, {0xFF, 0xFF}},
        {"truncates positive", 2.9, 1, 0, {0x02}},
        {"-8388608 size 3", -8388608.0, 3, 0, {0x80, 0x00, 0x00}},
        {"low bytes only", 0x12345678, 2, 0, {0x56, 0x78}},
        {"negative scale", 12.0, 1, -2, {0x03}},
        {"unsigned 32-bit max", 4294967295.0, 4, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"int32 min", -2147483648.0, 4, 0, {0x80, 0, 0, 0}},
        {"above 2^32 wraps", 4294967296.0 + 7.0, 4, 0, {0, 0, 0, 7}},
        {"NaN writes zero", std::numeric_limits<double>::quiet_NaN(), 4, 0, {0, 0, 0, 0}},
        {"infinity writes zero", kInf, 2, 0, {0, 0}},
        {"huge writes without trap", 1e300, 4, 0, {}},
    };
    for (const auto& c : cases) {
        std::array<unsigned char, 10> buf;
        // The buffer is larger than the widest field, and the fill pattern shows up a byte written
        // behind it.
        buf.fill(0xAA);
        ASSERT_TRUE(WriteBigEndian(c.value, c.size, 0, c.scale, buf.data())) << c.what;
        for (std::size_t k = static_cast<std::size_t>(c.size); k < buf.size(); ++k)
            EXPECT_EQ(buf[k], 0xAA) << c.what << ": wrote past the field";
        // The loop runs over the expected bytes, so the case with an empty list checks success and
        // the field's bounds without fixing the stored value.
        for (std::size_t k = 0; k < c.want.size(); ++k)
            EXPECT_EQ(buf[k], c.want[k]) << c.what << " byte " << k;
    }
}

// Size 6 can be read but not written. A refusal must leave the buffer as it was, which the fill
// pattern shows.
TEST(big_endian, WriteRefusesOtherSizes) {
    for (int size : {0, -1, 5, 6, 7, 9, 16}) {
        std::array<unsigned char, 16> buf;
        buf.fill(0x5A);
        EXPECT_FALSE(WriteBigEndian(1.0, size, 0, 0, buf.data())) << size;
        for (unsigned char b : buf) EXPECT_EQ(b, 0x5A) << size;
    }
}

TEST(big_endian, IntegerRoundTrips) {
    const int scales[] = {0, 7, 8, 15, 19, 22, -1};
    for (int size = 1; size <= 4; ++size) {
        const int bits = 8 * size;
        for (int is_unsigned = 0; is_unsigned <= 1; ++is_unsigned) {
            // The limits are computed in 64 bits since the unsigned 4-byte maximum, 2^32 - 1, does
            // not fit a 32-bit int. For one signed byte they come to -128 and 127.
            const std::int64_t lo = is_unsigned ? 0 : -(std::int64_t{1} << (bits - 1));
            const std::int64_t hi = is_unsigned ? (std::int64_t{1} << bits) - 1 : (std::int64_t{1} << (bits - 1)) - 1;
            const std::int64_t raws[] = {lo, lo + 1, -1, 0, 1, 2, hi / 3, hi - 1, hi};
            for (int scale : scales) {
                for (std::int64_t raw : raws) {
                    // The shared list contains -1, which no unsigned field can hold.
                    if (raw < lo || raw > hi) continue;
                    // A raw value has at most 32 significant bits and scaling by a power of two
                    // changes only the exponent, so the double is exact and the comparison below
                    // needs no tolerance.
                    const double value = std::ldexp(static_cast<double>(raw), -scale);
                    unsigned char buf[4] = {};
                    ASSERT_TRUE(WriteBigEndian(value, size, is_unsigned, scale, buf));
                    EXPECT_EQ(ReadBigEndian(buf, size, is_unsigned, scale), value)
                        << "size " << size << (is_unsigned ? " unsigned" : " signed") << " scale " << scale
                        << " raw " << raw;
                }
            }
        }
    }
}

TEST(big_endian, DoubleRoundTrips) {
    // No finite value here is smaller in magnitude than 1e-30, as it would read back as 0. NaN is
    // left out because it reads as infinity.
    const double values[] = {1.0,    -1.0,   -2.5,   3.141592653589793, 6378137.123456, -4919475.0001,
                             1e-30,  -1e-29, 1e300,  std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(), kInf, -kInf};
    for (double v : values) {
        unsigned char buf[8];
        ASSERT_TRUE(WriteBigEndian(v, 8, 0, 0, buf));
        EXPECT_EQ(ReadBigEndian(buf, 8, 0, 0), v) << v;
    }
}

TEST(big_endian, FloatFields) {
    struct Case {
        std::array<unsigned char, 4> bytes;
        float want;
    };
    // The patterns are plain IEEE single values: 47 80 00 00 has the exponent 143 - 127 = 16 and
    // an empty fraction, which makes 65536.
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, 0.0f},
        {{0x3F, 0x80, 0, 0}, 1.0f},
        {{0xC0, 0x20, 0, 0}, -2.5f},
        {{0x47, 0x80, 0, 0}, 65536.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadBigEndianFloat(c.bytes.data()), c.want) << c.want;

    for (float v : {0.0f, 1.0f, -2.5f, 1.2345e-7f, 3.4e38f, -123.456f}) {
        // The two bytes behind the field act as a guard; the first of them must still be AA after
        // the write.
        unsigned char buf[6] = {0, 0, 0, 0, 0xAA, 0xAA};
        WriteBigEndianFloat(v, buf);
        EXPECT_EQ(ReadBigEndianFloat(buf), v);
        EXPECT_EQ(buf[4], 0xAA);
    }
    unsigned char one[4];
    WriteBigEndianFloat(1.0f, one);
    // The round trip would also pass if both directions used the wrong byte order, so the written
    // order is checked on its own.
    EXPECT_EQ(one[0], 0x3F);
    EXPECT_EQ(one[1], 0x80);
}

// Assignment and copy construction are separate operations and are checked one after the other;
// the value has its top bit set and four different bytes, so a partial or reordered copy would
// show.
TEST(big_endian, BigEndianIOCopies) {
    BigEndianIO a;
    a.word = 0xDEADBEEF;
    BigEndianIO b;
    b = a;
    EXPECT_EQ(b.word, 0xDEADBEEFu);
    const BigEndianIO c(a);
    EXPECT_EQ(c.word, 0xDEADBEEFu);
}

}  // namespace
