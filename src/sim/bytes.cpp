/*
 * Appends integers, floats, text and raw bytes to one growing buffer, high byte first, and returns
 * the writer so that calls chain. Uint and Int check size and range, then hand the bits to Put,
 * which checks nothing itself. Scaled and Units turn a real value into a rounded integer and end
 * in the same two. The checks run before bytes are added, so a rejected field leaves the buffer as
 * it was.
 */
#include "sim/bytes.h"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace sim {

namespace {

void CheckSize(std::size_t size) {
    if (size < 1 || size > 8) throw std::invalid_argument("field size " + std::to_string(size) + " not in 1..8");
}

}  // namespace

void ByteWriter::Put(std::uint64_t bits, std::size_t size) {
    // Testing before the decrement lets the unsigned index stop at 0. 0x1234 in 2 bytes goes out
    // as 12h, then 34h.
    for (std::size_t i = size; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

ByteWriter& ByteWriter::Uint(std::uint64_t v, std::size_t size) {
    CheckSize(size);
    // A 64-bit shift of a 64-bit value is undefined, so 8-byte fields, which hold any v, skip the
    // test. In one byte 255 >> 8 is 0 and passes; 256 >> 8 is 1 and throws.
    if (size < 8 && v >> (8 * size) != 0) {
        throw std::out_of_range(std::to_string(v) + " does not fit an unsigned " + std::to_string(size) +
                                "-byte field");
    }
    Put(v, size);
    return *this;
}

ByteWriter& ByteWriter::Int(std::int64_t v, std::size_t size) {
    CheckSize(size);
    if (size < 8) {
        // One byte gives a limit of 128, so -128 to 127 pass.
        const std::int64_t limit = std::int64_t{1} << (8 * size - 1);
        if (v < -limit || v >= limit) {
            throw std::out_of_range(std::to_string(v) + " does not fit a signed " + std::to_string(size) +
                                    "-byte field");
        }
    }
    // The cast keeps the two's-complement bits and Put takes the low bytes: -2 in 2 bytes becomes
    // FFh FEh.
    Put(static_cast<std::uint64_t>(v), size);
    return *this;
}

ByteWriter& ByteWriter::F64(double v) {
    Put(std::bit_cast<std::uint64_t>(v), 8);
    return *this;
}

ByteWriter& ByteWriter::F32(float v) {
    Put(std::bit_cast<std::uint32_t>(v), 4);
    return *this;
}

ByteWriter& ByteWriter::Scaled(double value, int k, std::size_t size, Sign sign) {
    CheckSize(size);
    const double r = std::round(std::ldexp(value, k));
    // Bounds as exact powers of two, tested before any conversion to integer.
    const int bits = static_cast<int>(8 * size);
    const double lo = sign == Sign::kSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
    const double hi = sign == Sign::kSigned ? std::ldexp(1.0, bits - 1) : std::ldexp(1.0, bits);
    // Negated so that a NaN, which fails both comparisons, throws as well. -0.4 rounds to -0.0 and
    // passes as an unsigned 0.
    if (!(r >= lo && r < hi)) {
        throw std::out_of_range(std::to_string(value) + " * 2^" + std::to_string(k) + " does not fit a " +
                                (sign == Sign::kSigned ? "signed " : "unsigned ") + std::to_string(size) +
                                "-byte field");
    }
    if (sign == Sign::kSigned) return Int(static_cast<std::int64_t>(r), size);
    return Uint(static_cast<std::uint64_t>(r), size);
}

ByteWriter& ByteWriter::Units(double value, double unit, std::size_t size, Sign sign) {
    if (!(unit > 0.0)) throw std::invalid_argument("unit must be positive");
    // 45.3 in units of 0.1 is stored as 453; the rounding in Scaled absorbs an inexact quotient.
    return Scaled(value / unit, 0, size, sign);
}

ByteWriter& ByteWriter::Text(std::string_view text, std::size_t width) {
    if (text.size() > width) {
        throw std::length_error("text \"" + std::string(text) + "\" longer than its field of " +
                                std::to_string(width));
    }
    out_.insert(out_.end(), text.begin(), text.end());
    // The length check above keeps this unsigned difference from wrapping.
    out_.insert(out_.end(), width - text.size(), static_cast<std::uint8_t>(' '));
    return *this;
}

ByteWriter& ByteWriter::Append(const Bytes& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteWriter& ByteWriter::Fill(std::size_t n, std::uint8_t byte) {
    out_.insert(out_.end(), n, byte);
    return *this;
}

ByteWriter& ByteWriter::Patch8(std::size_t offset, std::uint8_t v) {
    // at() throws std::out_of_range for an offset not yet written, so a patch cannot extend the
    // buffer.
    out_.at(offset) = v;
    return *this;
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace sim
