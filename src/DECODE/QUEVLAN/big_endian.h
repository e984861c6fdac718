#pragma once
// Big-endian packet fields <-> double. Integers of 1, 2, 3, 4 and 6 bytes,
// signed (two's complement) or unsigned, scaled by 2^-scale; 8-byte fields
// are IEEE doubles. Every packet decoder reads through here, so the readers
// take no locks, allocate nothing and keep to a handful of branches.

#include <bit>
#include <cstdint>

namespace big_endian_detail {

inline std::uint32_t Be16(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 8) | std::uint32_t{p[1]};
}
inline std::uint32_t Be24(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
}
inline std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// magnitude = (1 + mantissa / 2^52) * 2^(exponent - 1023). For exponents 1 to
// 2046 that is exactly the IEEE value, so the bits are taken as they stand;
// exponent 0 always falls under the 1e-30 limit and 2047 is infinite whatever
// the mantissa. On non-negative doubles the bit patterns order like the
// values, so the limit is one integer compare. The sign goes back on last,
// which turns a vanished negative magnitude into -0.0.
inline double ReadDouble(const unsigned char* p) {
    constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
    constexpr std::uint64_t kExponentMask = std::uint64_t{0x7FF} << 52;
    constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000u;
    constexpr std::uint64_t kTinyBits = std::bit_cast<std::uint64_t>(1e-30);
    const std::uint64_t bits = (std::uint64_t{Be32(p)} << 32) | Be32(p + 4);
    std::uint64_t mag = bits & ~kSignBit;
    mag = (mag & kExponentMask) == kExponentMask ? kInfinityBits : mag;
    mag = mag < kTinyBits ? 0 : mag;
    return std::bit_cast<double>(mag | (bits & kSignBit));
}

// v * 2^-scale beyond the normal exponent range (out of line: never met in
// a packet).
double ScaleFar(double v, int scale);

// v * 2^-scale. Within the normal exponent range the factor is built from its
// bits, which is exact and avoids a library call per field.
inline double Scale(double v, int scale) {
    if (scale == 0) return v;
    if (static_cast<unsigned>(scale) + 1023u <= 2045u)
        return v * std::bit_cast<double>(static_cast<std::uint64_t>(1023 - scale) << 52);
    return ScaleFar(v, scale);
}

}  // namespace big_endian_detail

// Value of the `size`-byte field at `field`, divided by 2^scale. Sizes other
// than 1, 2, 3, 4, 6 and 8 read as 0.0. For size 8 isUnsigned and scale are
// ignored; magnitudes below 1e-30 read as 0 and an all-ones exponent as
// infinity. Inline: with size and form constant at the call, as in every
// packet decoder, a read comes down to the loads, a conversion and a
// multiply. An all-zero field reads as 0.0 in every form without a test of
// its own: integers are 0 and a zero exponent is under the 1e-30 limit.
inline double ReadBigEndian(const unsigned char* field, int size, int isUnsigned, int scale) {
    using namespace big_endian_detail;
    double v;
    switch (size) {
        case 1:
            v = isUnsigned ? double(field[0]) : double(static_cast<std::int8_t>(field[0]));
            break;
        case 2: {
            const std::uint32_t u = Be16(field);
            v = isUnsigned ? double(u) : double(static_cast<std::int16_t>(u));
            break;
        }
        case 3: {
            const std::uint32_t u = Be24(field);
            v = isUnsigned ? double(u) : double(static_cast<std::int32_t>(u << 8) >> 8);
            break;
        }
        case 4: {
            const std::uint32_t u = Be32(field);
            v = isUnsigned ? double(u) : double(static_cast<std::int32_t>(u));
            break;
        }
        case 6: {
            // High 32 bits signed or not, low 16 bits always unsigned: the
            // 48-bit two's complement value.
            const std::uint32_t hi = Be32(field);
            const std::int64_t high = isUnsigned ? std::int64_t{hi} : std::int64_t{static_cast<std::int32_t>(hi)};
            v = double(high * 65536 + std::int64_t{Be16(field + 4)});
            break;
        }
        case 8:
            return ReadDouble(field);
        default:
            return 0.0;
    }
    return Scale(v, scale);
}

// Writes value * 2^scale: sizes 1 to 4 as the low bytes of the 32-bit two's
// complement integer truncated toward zero, size 8 as the IEEE double
// (unscaled). Other sizes write nothing and fail. isUnsigned is not used.
bool WriteBigEndian(double value, int size, int isUnsigned, int scale, unsigned char* field);

// 4-byte IEEE single, most significant byte first.
inline float ReadBigEndianFloat(const unsigned char* p) {
    const std::uint32_t u = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                            (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    return std::bit_cast<float>(u);
}

// The writing counterpart, for commands that carry a single.
inline void WriteBigEndianFloat(float value, unsigned char* p) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(value);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}

// Part of the exported interface: one 32-bit word, copyable, nothing else.
class BigEndianIO {
public:
    std::uint32_t word = 0;
};
