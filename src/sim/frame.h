#pragma once
// The packet frame the receiver puts around every message:
// STX, status, type, length, data, checksum, ETX.

#include <cstdint>
#include <vector>

#include "sim/bytes.h"

namespace sim {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::size_t kMaxFrameData = 255;

// (status + type + length + data bytes) mod 256.
std::uint8_t Checksum(std::uint8_t status, std::uint8_t type, const std::vector<std::uint8_t>& data);

// A whole packet. More than 255 data bytes throw std::length_error: the
// length byte cannot say so.
std::vector<std::uint8_t> Frame(std::uint8_t type, const std::vector<std::uint8_t>& data,
                                std::uint8_t status = 0);

}  // namespace sim
