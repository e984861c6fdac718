// Doubles in JSON lines: the writer's own way must give the JSON library's
// text byte for byte, on the values where it takes a short cut and next to
// where it stops taking it.
#include "output/json_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

std::string Ours(double v) {
    char buf[64];
    return std::string(buf, output::JsonNumber(buf, v));
}

std::string Library(double v) {
    char buf[64];
    return std::string(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, v));
}

struct Random {
    std::uint64_t state = 2020;
    std::uint64_t Next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state ^ (state >> 29);
    }
    // Up to `bits` random bits, the top one set (an odd number of that length).
    std::uint64_t Bits(int bits) { return ((Next() >> (64 - bits)) | (std::uint64_t{1} << (bits - 1)) | 1); }
};

}  // namespace

TEST(JsonNumber, IsTheLibrarysTextOfEveryKindOfValue) {
    Random r;
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.5,
                                  1.5,
                                  10.0,
                                  100.0,
                                  1e15,
                                  1e15 - 1,
                                  999999999999999.9,
                                  1e15 + 2,
                                  9007199254740993.0,
                                  0.1,
                                  1e-5,
                                  123456.0,
                                  2134.718017578125,
                                  22041254.7734375,
                                  115827600.34100342,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min()};
    // Binary fractions n / 2^j of every length and magnitude: the receiver's
    // scaled integers (pseudoranges in 1/256 m, Dopplers in 1/4096 Hz, ...).
    for (int i = 0; i < 400000; ++i) {
        const int bits = 1 + static_cast<int>(r.Next() % 53);
        const int j = static_cast<int>(r.Next() % 40);
        const double v = std::ldexp(static_cast<double>(r.Bits(bits)), -j);
        values.push_back((r.Next() & 1) ? -v : v);
    }
    // Where the short cut ends: for j decimals, mantissas whose last bit is
    // near 10^-j (2^(1-e) against 10^j).
    for (int j = 1; j <= 20; ++j) {
        const int edge = static_cast<int>(std::ceil(j * std::log2(10.0)));
        for (int e = -edge - 3; e <= -edge + 3; ++e)
            for (int k = 0; k < 2000; ++k) {
                // A 53-bit mantissa ending in j - 1 - e zero bits... at most.
                const int zeros = std::max(0, std::min(52, -e - j));
                const std::uint64_t m = (std::uint64_t{1} << 52) | (r.Next() >> 12);
                const std::uint64_t n = (m >> zeros << zeros) | (std::uint64_t{1} << zeros);
                values.push_back(std::ldexp(static_cast<double>(n), e));
            }
    }
    // Integers, decimals of a few places, and raw bit patterns.
    for (int i = 0; i < 200000; ++i) {
        values.push_back(static_cast<double>(r.Next() >> (11 + r.Next() % 50)));
        values.push_back(std::round(static_cast<double>(r.Next() >> 20) / 1000.0) / std::pow(10.0, r.Next() % 6));
        const std::uint64_t bits = r.Next();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
    }
    long checked = 0;
    for (const double v : values) {
        ASSERT_EQ(Ours(v), Library(v)) << "bits " << std::hex << std::bit_cast<std::uint64_t>(v);
        ++checked;
    }
    EXPECT_GT(checked, 1000000);
}
