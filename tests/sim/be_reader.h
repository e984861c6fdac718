#pragma once
// Reads back what the packet builders write, written apart from them so the
// tests check the builders against the wire format, not against themselves.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

inline std::uint64_t BeU(const Bytes& b, std::size_t off, std::size_t n) {
    if (off + n > b.size()) throw std::out_of_range("read past the end");
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[off + i];
    return v;
}

inline std::int64_t BeI(const Bytes& b, std::size_t off, std::size_t n) {
    const std::uint64_t u = BeU(b, off, n);
    const std::uint64_t sign = std::uint64_t{1} << (8 * n - 1);
    return static_cast<std::int64_t>(u ^ sign) - static_cast<std::int64_t>(sign);
}

inline double BeF64(const Bytes& b, std::size_t off) { return std::bit_cast<double>(BeU(b, off, 8)); }

inline float BeF32(const Bytes& b, std::size_t off) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(BeU(b, off, 4)));
}

inline std::string Str(const Bytes& b, std::size_t off, std::size_t n) {
    if (off + n > b.size()) throw std::out_of_range("read past the end");
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

struct Unframed {
    std::uint8_t status = 0;
    std::uint8_t type = 0;
    Bytes data;
};

// Checks STX, length, checksum and ETX of one whole packet and returns its parts.
inline Unframed Unframe(const Bytes& p) {
    if (p.size() < 6 || p.front() != 0x02 || p.back() != 0x03 || p[3] + 6u != p.size()) {
        throw std::runtime_error("not one framed packet");
    }
    unsigned sum = 0;
    for (std::size_t i = 1; i + 2 < p.size(); ++i) sum += p[i];
    if ((sum & 0xFF) != p[p.size() - 2]) throw std::runtime_error("checksum mismatch");
    return {p[1], p[2], Bytes(p.begin() + 4, p.end() - 2)};
}

}  // namespace simtest
