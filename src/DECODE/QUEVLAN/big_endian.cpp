#include "DECODE/QUEVLAN/big_endian.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kExponentMask = std::uint64_t{0x7FF} << 52;
constexpr std::uint64_t kInfinityBits = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
constexpr std::uint64_t kTinyBits = std::bit_cast<std::uint64_t>(1e-30);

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
    const std::uint64_t bits = (std::uint64_t{Be32(p)} << 32) | Be32(p + 4);
    std::uint64_t mag = bits & ~kSignBit;
    mag = (mag & kExponentMask) == kExponentMask ? kInfinityBits : mag;
    mag = mag < kTinyBits ? 0 : mag;
    return std::bit_cast<double>(mag | (bits & kSignBit));
}

// v * 2^-scale. Within the normal exponent range the factor is built from its
// bits, which is exact and avoids a library call per field.
inline double Scale(double v, int scale) {
    if (scale == 0) return v;
    if (static_cast<unsigned>(scale) + 1023u <= 2045u)
        return v * std::bit_cast<double>(static_cast<std::uint64_t>(1023 - scale) << 52);
    // Clamped so that negating it cannot overflow; beyond a few thousand the
    // result is 0 or infinite either way.
    const int s = scale < -4000 ? -4000 : (scale > 4000 ? 4000 : scale);
    return std::ldexp(v, -s);
}

// Truncation toward zero, reduced modulo 2^32: in-range values keep their
// two's complement bits and nothing undefined reaches the conversion.
std::uint32_t TruncateToWord(double v) {
    const double t = std::trunc(v);
    if (t > -9.0e15 && t < 9.0e15) return static_cast<std::uint32_t>(static_cast<std::int64_t>(t));
    if (!std::isfinite(t)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::fmod(t, 4294967296.0)));
}

}  // namespace

// An all-zero field reads as 0.0 in every form without a test of its own:
// integers are 0 and a zero exponent is under the 1e-30 limit.
double ReadBigEndian(const unsigned char* field, int size, int isUnsigned, int scale) {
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

bool WriteBigEndian(double value, int size, int /*isUnsigned*/, int scale, unsigned char* field) {
    if (size == 8) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
        for (int k = 0; k < 8; ++k) field[k] = static_cast<unsigned char>(bits >> (56 - 8 * k));
        return true;
    }
    if (size < 1 || size > 4) return false;
    const std::uint32_t word = TruncateToWord(std::ldexp(value, scale));
    for (int k = 0; k < size; ++k)
        field[k] = static_cast<unsigned char>(word >> (8 * (size - 1 - k)));
    return true;
}
