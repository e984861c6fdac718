#pragma once
// Big-endian field writer for building receiver packets byte by byte.
//
// Every integer writer checks that the value fits its field and throws
// std::out_of_range when it does not: a simulator that silently wrapped or
// clamped would hand the decoder something other than what the test meant.
// To write a particular bit pattern, pass it as the unsigned value
// (U24(0xFFFFFF)) or as the signed value it stands for (I24(-1)).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

enum class Sign { kUnsigned, kSigned };

class ByteWriter {
public:
    ByteWriter() = default;

    // Unsigned fields: value must be below 2^(8 * size).
    ByteWriter& U8(std::uint64_t v) { return Uint(v, 1); }
    ByteWriter& U16(std::uint64_t v) { return Uint(v, 2); }
    ByteWriter& U24(std::uint64_t v) { return Uint(v, 3); }
    ByteWriter& U32(std::uint64_t v) { return Uint(v, 4); }
    // Signed two's-complement fields: -2^(8 * size - 1) <= value < 2^(8 * size - 1).
    ByteWriter& I8(std::int64_t v) { return Int(v, 1); }
    ByteWriter& I16(std::int64_t v) { return Int(v, 2); }
    ByteWriter& I24(std::int64_t v) { return Int(v, 3); }
    ByteWriter& I32(std::int64_t v) { return Int(v, 4); }
    ByteWriter& I48(std::int64_t v) { return Int(v, 6); }
    // Any size from 1 to 8 bytes.
    ByteWriter& Uint(std::uint64_t v, std::size_t size);
    ByteWriter& Int(std::int64_t v, std::size_t size);

    // IEEE 754 values, most significant byte first.
    ByteWriter& F64(double v);
    ByteWriter& F32(float v);

    // Integer field holding value * 2^k, rounded to nearest (halves away from
    // zero). A result outside the field, or a NaN, throws std::out_of_range.
    ByteWriter& Scaled(double value, int k, std::size_t size, Sign sign);
    // Integer field holding value / unit, rounded as Scaled (for units that
    // are not powers of two, such as 0.1 dB-Hz).
    ByteWriter& Units(double value, double unit, std::size_t size, Sign sign);

    // Text left-aligned in a field of width bytes, padded with blanks, no
    // terminating zero. Text longer than the field throws std::length_error.
    ByteWriter& Text(std::string_view text, std::size_t width);

    ByteWriter& Append(const Bytes& bytes);
    ByteWriter& Fill(std::size_t n, std::uint8_t byte = 0);

    // Overwrites one byte already written (for a length known only later).
    ByteWriter& Patch8(std::size_t offset, std::uint8_t v);

    std::size_t size() const { return out_.size(); }
    const Bytes& bytes() const { return out_; }
    Bytes Take() { return std::move(out_); }

private:
    void Put(std::uint64_t bits, std::size_t size);

    Bytes out_;
};

// Joins packets into one stream, as they follow each other on the line.
Bytes Concat(const std::vector<Bytes>& parts);

}  // namespace sim
