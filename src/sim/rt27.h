#pragma once
// The receiver's RT27 observation record (raw data record type 6): an epoch
// header, then per satellite a measurement header and one block per signal.
//
// Every length byte is computed from what is written unless overridden. An
// override changes only the declared byte, so a test can declare a length
// that disagrees with the content; padding adds zero bytes that the computed
// length counts, so a reader must honour declared lengths to stay in step.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bytes.h"

namespace sim {

inline constexpr std::uint8_t kBlockL1 = 0;
inline constexpr std::uint8_t kBlockL2 = 1;
inline constexpr std::uint8_t kBlockL5 = 2;

inline constexpr std::uint8_t kSatTypeGlonass = 2;

// Block flag bits.
inline constexpr std::uint8_t kPhaseValid = 0x01;
inline constexpr std::uint8_t kRangeValid = 0x02;
inline constexpr std::uint8_t kDopplerPresent = 0x04;
inline constexpr std::uint8_t kPhaseTracked = 0x20;

// Epoch flag bits.
inline constexpr std::uint8_t kEpochClockDrift = 0x02;
inline constexpr std::uint8_t kEpochExtraByte = 0x10;

// Shortest block a receiver sends; an L5 block's fields are fewer, and the
// block is padded with zeros up to it.
inline constexpr std::size_t kRt27MinBlockLength = 15;

struct Rt27Block {
    std::uint8_t blockType = kBlockL1;
    std::uint8_t trackType = 0;
    double snr = 45.0;  // dB-Hz, written in units of 0.1
    // Metres. The L1 C/A block (block type 0, track type 0) carries the
    // pseudorange (unsigned 4 bytes, 2^-7); every other block its difference
    // from the L1 C/A pseudorange (signed 2 bytes, 2^-8).
    double range = 21'000'000.0;
    // Not written in L5 blocks.
    double phase = 0.0;  // cycles with the receiver's sign; signed 6 bytes, 2^-15
    std::uint8_t slipCounter = 0;
    std::uint8_t flags = kPhaseValid | kRangeValid | kDopplerPresent | kPhaseTracked;
    double doppler = 0.0;  // Hz; signed 3 bytes, 2^-8; written when flags has kDopplerPresent

    std::optional<std::uint8_t> length;  // declared block length
    std::size_t padding = 0;  // zero bytes after the fields
};

struct Rt27Satellite {
    std::uint8_t satelliteId = 1;
    std::uint8_t satelliteType = 0;  // kSatTypeGlonass for GLONASS
    std::uint8_t channel = 0;  // header byte 3, the GLONASS channel
    int elevation = 45;  // degrees, signed byte
    double azimuth = 180.0;  // degrees, written in units of 2 degrees
    std::uint8_t flags = 0;  // satellite flags
    std::vector<Rt27Block> blocks;

    std::optional<std::uint8_t> headerLength;  // declared measurement header length
    std::size_t headerPadding = 0;  // zero bytes after the 8 header fields
    std::optional<std::uint8_t> blockCount;  // declared number of blocks
};

struct Rt27Epoch {
    std::uint16_t week = 0;
    std::uint32_t receiveTimeMs = 0;  // milliseconds of the week
    double clockOffsetMs = 0.0;  // signed 3 bytes, 2^-19
    std::optional<double> clockDrift;  // signed 3 bytes, 2^-22; sets epoch flag bit 1
    std::optional<std::uint8_t> extraByte;  // sets epoch flag bit 4
    std::uint8_t otherFlags = 0;  // further epoch flag bits, ORed in
    std::vector<Rt27Satellite> satellites;

    std::optional<std::uint8_t> headerLength;  // declared epoch header length
    std::size_t headerPadding = 0;  // zero bytes after the epoch header fields
    std::optional<std::uint8_t> satelliteCount;  // declared number of satellites
};

// The epoch flags byte: drift and extra byte bits plus otherFlags.
std::uint8_t Rt27EpochFlags(const Rt27Epoch& epoch);

// The record bytes, not paged. Values that do not fit their fields throw
// std::out_of_range; a header or block longer than 255 bytes throws
// std::length_error.
Bytes EncodeRT27(const Rt27Epoch& epoch);

// The record as the receiver sends it: raw data packets of record type 6.
std::vector<Bytes> Rt27Packets(const Rt27Epoch& epoch, std::uint8_t replyNumber = 0, std::uint8_t recordFlags = 0,
                               std::uint8_t status = 0);

}  // namespace sim
