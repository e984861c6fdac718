/*
 * Wraps packet data between STX and ETX with a header and a checksum, which covers neither of
 * those two bytes.
 */
#include "sim/frame.h"

#include <stdexcept>
#include <string>

namespace sim {

std::uint8_t Checksum(std::uint8_t status, std::uint8_t type, const std::vector<std::uint8_t>& data) {
    unsigned sum = status + type + static_cast<unsigned>(data.size());
    for (std::uint8_t b : data) sum += b;
    // Keeps the low 8 bits: status 0, type 57h and one data byte FFh sum to 87 + 1 + 255 = 343,
    // giving 87.
    return static_cast<std::uint8_t>(sum);
}

std::vector<std::uint8_t> Frame(std::uint8_t type, const std::vector<std::uint8_t>& data, std::uint8_t status) {
    // Must come before the size is narrowed to one byte below, where 256 would become 0.
    if (data.size() > kMaxFrameData) {
        throw std::length_error("packet data of " + std::to_string(data.size()) + " bytes exceed 255");
    }
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + 6);
    out.push_back(kStx);
    out.push_back(status);
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(Checksum(status, type, data));
    out.push_back(kEtx);
    return out;
}

}  // namespace sim
