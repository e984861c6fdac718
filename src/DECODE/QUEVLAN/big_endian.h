#pragma once
// Big-endian packet fields <-> double. Integers of 1, 2, 3, 4 and 6 bytes,
// signed (two's complement) or unsigned, scaled by 2^-scale; 8-byte fields
// are IEEE doubles. Every packet decoder reads through here, so the readers
// take no locks, allocate nothing and keep to a handful of branches.

#include <bit>
#include <cstdint>

// Value of the `size`-byte field at `field`, divided by 2^scale. Sizes other
// than 1, 2, 3, 4, 6 and 8 read as 0.0. For size 8 isUnsigned and scale are
// ignored; magnitudes below 1e-30 read as 0 and an all-ones exponent as
// infinity.
double ReadBigEndian(const unsigned char* field, int size, int isUnsigned, int scale);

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
    BigEndianIO& operator=(const BigEndianIO&) = default;

    std::uint32_t word = 0;
};
