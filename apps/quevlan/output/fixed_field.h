#pragma once
// The digits of Fortran Fw.d fields (rinex_format.h's FormatFixed), inline
// so that a writer's F14.3 observation fields are made without a call and
// with their width known to the compiler.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace output {

int FormatFixed(char* out, double value, int width, int decimals);

namespace fixed_field {

// The digit lanes below are stored lowest byte first.
static_assert(std::endian::native == std::endian::little, "the digit lanes are written as little-endian words");

// The eight decimal digits of v < 10^8 (leading zeros included), one per
// byte as a value 0-9, the first in the lowest byte: every lane split in
// two three times (by 10^4, 10^2, 10), all lanes at once, with
// multiplications instead of divisions.
inline std::uint64_t EightDigits(std::uint32_t v) {
    std::uint64_t x = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
    // For the lanes' values (below 10^4, then below 10^2):
    // n / 100 = (n * 10486) >> 20 and n / 10 = (n * 103) >> 10.
    std::uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007FULL;
    x = q | ((x - q * 100) << 16);
    q = ((x * 103) >> 10) & 0x000F000F000F000FULL;
    return q | ((x - q * 10) << 8);
}

constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ULL;
constexpr std::uint64_t kZeroToBlank = 0x1010101010101010ULL;  // '0' - ' ' in every byte

// A word with its lowest n bytes set (none for n <= 0, all for n >= 8).
constexpr std::uint64_t LowBytes(int n) { return n <= 0 ? 0 : n >= 8 ? ~0ULL : (1ULL << (8 * n)) - 1; }

// What turns the first n of 16 digits ('0') into blanks, per word.
struct BlankMask {
    std::uint64_t high, low;
};
constexpr std::array<BlankMask, 17> BlankMasks() {
    std::array<BlankMask, 17> masks{};
    for (int n = 0; n <= 16; ++n)
        masks[static_cast<std::size_t>(n)] = {LowBytes(n) & kZeroToBlank, LowBytes(n - 8) & kZeroToBlank};
    return masks;
}
constexpr std::array<BlankMask, 17> kBlankMasks = BlankMasks();

// The ticks of a field (x = value * 10^D rounded) as the 16 characters of
// their digits, the leading zeros but the last whole digit blank and the
// sign before the first digit.
struct Ticks {
    char text[16];
    int length;  // characters of the number: digits, point and sign
    bool sign_before;  // 16 digits: the sign goes before the text
};

// x = value * 10^D with |x| below 2^52: there the rounded value prints as
// exactly the digits of its ticks, so they are written directly, without
// a loop or a branch on the number of digits.
// Inlined into the callers, so that the text stays in registers.
template <int D>
[[gnu::always_inline]] inline Ticks TicksOf(double x) {
    // Rounding half away from zero, as std::round: the fraction of a value
    // this small is exact.
    // Without branches: which way a measurement's last digit rounds is
    // a coin toss for the branch predictor.
    long long ticks = static_cast<long long>(x);
    const double fraction = x - static_cast<double>(ticks);
    ticks += static_cast<long long>(fraction >= 0.5) - static_cast<long long>(fraction <= -0.5);
    const bool negative = ticks < 0;
    const unsigned long long u = static_cast<unsigned long long>(negative ? -ticks : ticks);
    // Half the fields (Dopplers, strengths) have no more than eight digits.
    const std::uint64_t high = u < 100000000 ? 0 : EightDigits(static_cast<std::uint32_t>(u / 100000000));
    const std::uint64_t low = EightDigits(static_cast<std::uint32_t>(u % 100000000));
    // Leading zero digits (a zero byte is a zero digit), but the last whole
    // digit stays: they become blanks.
    const int zeros = high != 0 ? std::countr_zero(high) / 8 : low != 0 ? 8 + std::countr_zero(low) / 8 : 16;
    const int blanks = std::min(zeros, 15 - D);
    Ticks t;
    const BlankMask& mask = kBlankMasks[static_cast<std::size_t>(blanks)];
    const std::uint64_t high_text = high + kAsciiZeros - mask.high;
    const std::uint64_t low_text = low + kAsciiZeros - mask.low;
    std::memcpy(t.text, &high_text, 8);
    std::memcpy(t.text + 8, &low_text, 8);
    if (negative && blanks > 0) t.text[blanks - 1] = '-';
    t.sign_before = negative && blanks == 0;
    t.length = 16 - blanks + (D > 0 ? 1 : 0) + (negative ? 1 : 0);
    return t;
}

// Blanks before the digits in the scratch line: fields up to 40 columns.
constexpr int kBlankRoom = 24;

// Fw.D of x = value * 10^D (|x| below 2^52): w, or 0 (nothing written)
// when the value does not fit. The field is made in a scratch line
// (blanks, the whole digits, the point, the decimals) and its last w
// columns copied out.
template <int D>
inline int FormatTicks(char* out, double x, int width) {
    const Ticks t = TicksOf<D>(x);
    if (t.length > width) return 0;
    constexpr int kWhole = 16 - D;
    char line[kBlankRoom + 17];
    std::memset(line, ' ', kBlankRoom);
    if (t.sign_before) line[kBlankRoom - 1] = '-';
    std::memcpy(line + kBlankRoom, t.text, kWhole);
    if constexpr (D > 0) {
        line[kBlankRoom + kWhole] = '.';
        std::memcpy(line + kBlankRoom + kWhole + 1, t.text + kWhole, D);
    }
    constexpr int kEnd = kBlankRoom + 16 + (D > 0 ? 1 : 0);
    std::memcpy(out, line + kEnd - width, static_cast<std::size_t>(width));
    return width;
}

// The same for a width known here: a field no wider than the 16 digits
// with their point is copied straight from them.
template <int W, int D>
[[gnu::always_inline]] inline int FormatTicks(char* out, double x) {
    constexpr int kWholeColumns = W - D - (D > 0 ? 1 : 0);  // sign and whole digits
    if constexpr (kWholeColumns > 16 - D) {
        return FormatTicks<D>(out, x, W);
    } else {
        // Here a number that fits has its sign within the 16.
        const Ticks t = TicksOf<D>(x);
        if (t.length > W) return 0;
        std::memcpy(out, t.text + 16 - D - kWholeColumns, kWholeColumns);
        if constexpr (D > 0) {
            out[kWholeColumns] = '.';
            std::memcpy(out + kWholeColumns + 1, t.text + 16 - D, D);
        }
        return W;
    }
}

}  // namespace fixed_field

// FormatFixed(out, value, 14, 3), the observation field: 14 or 0.
[[gnu::always_inline]] inline int FormatF14_3(char* out, double value) {
    const double x = value * 1000.0;
    // Not finite, or too large for the ticks: the general way (which
    // refuses what does not fit).
    if (!(std::fabs(x) < 4.0e15)) return FormatFixed(out, value, 14, 3);
    return fixed_field::FormatTicks<14, 3>(out, x);
}

}  // namespace output
