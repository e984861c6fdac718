/*
 * Checks the big-endian field writer with tables of named lambdas, one table for bytes that must
 * come out and one for values that must be refused. A case gets its own new ByteWriter, so bytes
 * left by one case cannot reach the next, and the case name is streamed into the assertion to
 * identify a failing row. Two shorter tests cover the extreme values a scaled field still accepts
 * and the joining of byte strings.
 */
#include "sim/bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sim::Bytes;
using sim::ByteWriter;
using sim::Sign;

struct WriteCase {
    std::string name;
    std::function<void(ByteWriter&)> write;
    Bytes expected;
};

TEST(SimBytes, FieldsAreBigEndianTwosComplement) {
    // Scaled takes value, k, width in bytes and sign, and stores value * 2^k rounded to the
    // nearest integer. So 1.5 at k = 7 gives 192 (0xC0), -0.625 at k = 2 gives -2.5 and rounds
    // away from zero to -3 (0xFD), and k = -1 halves 358 to 179. Units divides by a step instead:
    // 45.3 / 0.1 = 453 = 0x01C5.
    const std::vector<WriteCase> cases = {
        {"u8", [](ByteWriter& w) { w.U8(0xAB); }, {0xAB}},
        {"u16", [](ByteWriter& w) { w.U16(0x1234); }, {0x12, 0x34}},
        {"u24 max", [](ByteWriter& w) { w.U24(0xFFFFFF); }, {0xFF, 0xFF, 0xFF}},
        {"u32", [](ByteWriter& w) { w.U32(0x01020304); }, {0x01, 0x02, 0x03, 0x04}},
        {"i8 min", [](ByteWriter& w) { w.I8(-128); }, {0x80}},
        {"i16 -2", [](ByteWriter& w) { w.I16(-2); }, {0xFF, 0xFE}},
        {"i24 -1", [](ByteWriter& w) { w.I24(-1); }, {0xFF, 0xFF, 0xFF}},
        {"i24 max", [](ByteWriter& w) { w.I24(0x7FFFFF); }, {0x7F, 0xFF, 0xFF}},
        {"i32 min", [](ByteWriter& w) { w.I32(-2147483648LL); }, {0x80, 0x00, 0x00, 0x00}},
        {"i48 -32768", [](ByteWriter& w) { w.I48(-32768); }, {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00}},
        {"double 1.0", [](ByteWriter& w) { w.F64(1.0); }, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"double -2.5", [](ByteWriter& w) { w.F64(-2.5); }, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
        {"float 1.0", [](ByteWriter& w) { w.F32(1.0f); }, {0x3F, 0x80, 0x00, 0x00}},
        {"scaled u32 2^-7", [](ByteWriter& w) { w.Scaled(1.5, 7, 4, Sign::kUnsigned); }, {0, 0, 0, 0xC0}},
        {"scaled i16 2^-8 negative", [](ByteWriter& w) { w.Scaled(-1.5, 8, 2, Sign::kSigned); }, {0xFE, 0x80}},
        {"scaled rounds to nearest", [](ByteWriter& w) { w.Scaled(0.30, 2, 1, Sign::kUnsigned); }, {0x01}},
        {"scaled half away from zero", [](ByteWriter& w) { w.Scaled(-0.625, 2, 1, Sign::kSigned); }, {0xFD}},
        {"scaled negative k", [](ByteWriter& w) { w.Scaled(358.0, -1, 1, Sign::kUnsigned); }, {179}},
        {"units of 0.1", [](ByteWriter& w) { w.Units(45.3, 0.1, 2, Sign::kUnsigned); }, {0x01, 0xC5}},
        {"text padded", [](ByteWriter& w) { w.Text("542", 5); }, {'5', '4', '2', ' ', ' '}},
        {"text exact", [](ByteWriter& w) { w.Text("AB", 2); }, {'A', 'B'}},
        {"fill", [](ByteWriter& w) { w.Fill(3, 0xEE); }, {0xEE, 0xEE, 0xEE}},
        {"patch", [](ByteWriter& w) { w.U16(0).Patch8(1, 7); }, {0x00, 0x07}},
    };
    for (const auto& c : cases) {
        ByteWriter w;
        c.write(w);
        EXPECT_EQ(w.bytes(), c.expected) << c.name;
    }
}

TEST(SimBytes, ValuesOutsideTheFieldThrowInsteadOfWrapping) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The range check has to apply to the rounded value: 255.5 becomes 256 and no longer fits one
    // byte, and 128.0 * 2^8 = 32768 is one past the signed 16-bit maximum.
    const std::vector<std::pair<std::string, std::function<void(ByteWriter&)>>> cases = {
        {"u8 256", [](ByteWriter& w) { w.U8(256); }},
        {"u16 negative int", [](ByteWriter& w) { w.U16(-1); }},
        {"u24 2^24", [](ByteWriter& w) { w.U24(0x1000000); }},
        {"i8 128", [](ByteWriter& w) { w.I8(128); }},
        {"i8 -129", [](ByteWriter& w) { w.I8(-129); }},
        {"i24 2^23", [](ByteWriter& w) { w.I24(0x800000); }},
        {"i48 2^47", [](ByteWriter& w) { w.I48(std::int64_t{1} << 47); }},
        {"scaled i16 just over", [](ByteWriter& w) { w.Scaled(128.0, 8, 2, Sign::kSigned); }},
        {"scaled u8 negative", [](ByteWriter& w) { w.Scaled(-0.5, 0, 1, Sign::kUnsigned); }},
        {"scaled rounds over the top", [](ByteWriter& w) { w.Scaled(255.5, 0, 1, Sign::kUnsigned); }},
        {"scaled NaN", [nan](ByteWriter& w) { w.Scaled(nan, 0, 4, Sign::kSigned); }},
        {"scaled infinity", [](ByteWriter& w) { w.Scaled(INFINITY, 0, 4, Sign::kSigned); }},
    };
    for (const auto& [name, write] : cases) {
        ByteWriter w;
        EXPECT_THROW(write(w), std::out_of_range) << name;
        // A writer that throws must not leave part of a field behind.
        EXPECT_EQ(w.size(), 0u) << name << ": nothing is written";
    }
    // Text that is too long is a length error, not a range error, and is not cut to fit.
    ByteWriter w;
    EXPECT_THROW(w.Text("TOO LONG", 4), std::length_error);
}

TEST(SimBytes, ScaledFieldsReachTheirLimits) {
    ByteWriter w;
    // At k = 8 these are the integers -32768 and 32767, the ends of a signed 16-bit field; 255.4
    // below still rounds down to 255.
    w.Scaled(-128.0, 8, 2, Sign::kSigned).Scaled(127.99609375, 8, 2, Sign::kSigned);
    w.Scaled(255.4, 0, 1, Sign::kUnsigned);
    EXPECT_EQ(w.bytes(), (Bytes{0x80, 0x00, 0x7F, 0xFF, 0xFF}));
}

TEST(SimBytes, ConcatJoinsInOrder) {
    EXPECT_EQ(sim::Concat({{1, 2}, {}, {3}}), (Bytes{1, 2, 3}));
}

}  // namespace
