#include "output/json_number.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "output/fixed_field.h"

namespace output {

namespace {

constexpr std::uint64_t kPow5[] = {1ULL,           5ULL,           25ULL,        125ULL,        625ULL,
                                   3125ULL,        15625ULL,       78125ULL,     390625ULL,     1953125ULL,
                                   9765625ULL,     48828125ULL,    244140625ULL, 1220703125ULL, 6103515625ULL,
                                   30517578125ULL, 152587890625ULL};
constexpr int kMaxFractionDigits = 16;
constexpr double kFixedLimit = 1e15;  // from here on the library writes an exponent

// The digits of v >= 1 at out; the end of them.
char* Whole(char* out, std::uint64_t v) {
    if (v >= 100000000) return std::to_chars(out, out + 20, v).ptr;
    // Eight digits, the leading zeros (the lowest bytes) shifted out.
    const std::uint64_t digits = fixed_field::EightDigits(static_cast<std::uint32_t>(v));
    const int zeros = std::countr_zero(digits) / 8;
    const std::uint64_t text = (digits + fixed_field::kAsciiZeros) >> (8 * zeros);
    std::memcpy(out, &text, 8);
    return out + (8 - zeros);
}

// value = n * 2^-j exactly, 1 <= value < 10^15, n odd or j = 0: the
// library's text when it is that value's own decimal expansion, else null.
//
// The expansion has j decimals (n / 2^j = n * 5^j / 10^j). When its last
// decimal's unit 10^-j is larger than half the spacing of doubles there
// (2^(e-1), e the exponent of the last bit of the mantissa), no other
// decimal of as few digits lies within the values that read back as this
// one, nor does a shorter one (a decimal with a finer last unit and no
// more digits is below the value's leading power of ten, which for a
// non-integer is more than 10^-j away). Grisu2 finds the fewest digits
// within those values, so these are its digits; an integer (j = 0) is the
// same with a last unit of at least 1. The library's layout of them is
// "integer.fraction", or "integer.0".
char* Exact(char* out, std::uint64_t n, int j, int e) {
    if (j == 0) {
        out = Whole(out, n);
        std::memcpy(out, ".0", 2);
        return out + 2;
    }
    if (j > kMaxFractionDigits) return nullptr;
    // 10^j < 2^(1-e): 1 - e at least the bit length of 10^j.
    const std::uint64_t ten_j = kPow5[j] << j;
    if (1 - e < static_cast<int>(std::bit_width(ten_j))) return nullptr;
    out = Whole(out, n >> j);
    *out++ = '.';
    // The j decimals of the fraction's bits (r / 2^j = r * 5^j / 10^j) as
    // the first j of 8 or 16 digits: all are stored, the end is after j.
    const std::uint64_t fraction = (n & ((std::uint64_t{1} << j) - 1)) * kPow5[j];
    if (j <= 8) {
        const std::uint64_t digits =
            fixed_field::EightDigits(static_cast<std::uint32_t>(fraction * (kPow5[8 - j] << (8 - j)))) +
            fixed_field::kAsciiZeros;
        std::memcpy(out, &digits, 8);
        return out + j;
    }
    const std::uint64_t all = fraction * (kPow5[16 - j] << (16 - j));
    const std::uint64_t high =
        fixed_field::EightDigits(static_cast<std::uint32_t>(all / 100000000)) + fixed_field::kAsciiZeros;
    const std::uint64_t low =
        fixed_field::EightDigits(static_cast<std::uint32_t>(all % 100000000)) + fixed_field::kAsciiZeros;
    std::memcpy(out, &high, 8);
    std::memcpy(out + 8, &low, 8);
    return out + j;
}

}  // namespace

char* JsonNumber(char* out, double value) {
    const double magnitude = value < 0 ? -value : value;
    if (magnitude >= 1.0 && magnitude < kFixedLimit) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
        const int exponent = static_cast<int>(bits >> 52) - 1075;  // of the mantissa's last bit
        std::uint64_t n = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
        // Below 10^15 < 2^50 the mantissa's last bit is a fraction: exponent < 0.
        const int zeros = std::countr_zero(n);
        n >>= zeros;
        const int j = -exponent - zeros;
        char* p = out;
        if (value < 0) *p++ = '-';
        if (j <= 0) {
            if (char* end = Exact(p, n << -j, 0, exponent)) return end;
        } else if (char* end = Exact(p, n, j, exponent)) {
            return end;
        }
    }
    return nlohmann::detail::to_chars(out, out + 64, value);
}

}  // namespace output
