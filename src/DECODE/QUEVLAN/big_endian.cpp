#include "DECODE/QUEVLAN/big_endian.h"

#include <cmath>
#include <cstdint>
#include <limits>

double big_endian_detail::ScaleFar(double v, int scale) {
    // Clamped so that negating it cannot overflow; beyond a few thousand the
    // result is 0 or infinite either way.
    const int s = scale < -4000 ? -4000 : (scale > 4000 ? 4000 : scale);
    return std::ldexp(v, -s);
}

namespace {

// Truncation toward zero, reduced modulo 2^32: in-range values keep their
// two's complement bits and nothing undefined reaches the conversion.
std::uint32_t TruncateToWord(double v) {
    const double t = std::trunc(v);
    if (t > -9.0e15 && t < 9.0e15) return static_cast<std::uint32_t>(static_cast<std::int64_t>(t));
    if (!std::isfinite(t)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::fmod(t, 4294967296.0)));
}

}  // namespace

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
