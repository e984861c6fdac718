#pragma once
// The receiver's real-time survey record (RT17, raw data record type 0) in
// its two layouts: concise (single bytes and floats) and expanded (doubles).
//
// Which measurement blocks are written follows from the flag bytes exactly as
// a reader walks them: the L1 block when flags 1 bit 6 is set, the L2 block
// when flags 1 bit 0 is set, both only when flags 3 bit 0 is set (expanded
// layout; the concise layout has no flags 3 and always counts it as set).
// So raw flag overrides that announce or hide blocks still give a record
// that a reader walks as intended.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/bytes.h"

namespace sim {

struct Rt17L1Block {
    double snr = 45.0;  // concise: written in units of 0.25
    double pseudorange = 21'000'000.0;  // metres
    double phase = 110'000'000.0;  // cycles, with the receiver's own sign
    double doppler = 0.0;  // Hz; concise: float
};

struct Rt17L2Block {
    double snr = 40.0;  // concise: written in units of 0.25
    double phase = 85'000'000.0;  // cycles, with the receiver's own sign
    double rangeMinusL1 = 0.0;  // metres; concise: float
};

struct Rt17Extension {
    std::uint8_t ignored = 0;
    std::uint8_t l1SlipCounter = 0;
    std::uint8_t l2SlipCounter = 0;
    std::uint8_t reserved = 0;  // expanded only
    double l2Doppler = 0.0;  // Hz; expanded only
};

struct Rt17Satellite {
    std::uint8_t prn = 1;

    // What the flag bytes say.
    bool l1Present = true;  // flags 1 bit 6
    bool l2Present = false;  // flags 1 bit 0
    bool l1Slip = false;  // flags 1 bit 1
    bool l2Slip = false;  // flags 1 bit 2
    bool l1PhaseValid = true;  // flags 1 bit 4
    bool l2RangeValid = true;  // flags 1 bit 5
    bool l2TrackingBit = false;  // flags 2 bit 1: set means L2 tracking mode 0
    bool l2SignalIndexBit = false;  // flags 2 bit 2: set means L2 on signal index 2, clear index 3
    bool blocksPresent = true;  // flags 3 bit 0; expanded only
    // Raw flag bytes replacing the ones derived from the values above.
    std::optional<std::uint8_t> flags1;
    std::optional<std::uint8_t> flags2;
    std::optional<std::uint8_t> flags3;

    int elevation = 45;  // degrees; concise: 1 byte, expanded: 2 bytes, signed
    unsigned azimuth = 180;  // degrees, 2 bytes unsigned

    Rt17L1Block l1;
    Rt17L2Block l2;
    Rt17Extension extension;  // written when the epoch has extensions
};

struct Rt17Epoch {
    double receiveTimeMs = 0.0;  // milliseconds of the GPS week
    double clockOffsetMs = 0.0;
    bool concise = true;
    bool extension = false;
    std::vector<Rt17Satellite> satellites;
    // Satellite count byte different from the number of blocks written.
    std::optional<std::uint8_t> satelliteCount;
};

// Record flags for the 57h header: bit 0 concise, bit 1 extension.
std::uint8_t Rt17RecordFlags(const Rt17Epoch& epoch);

// The flag bytes a satellite block carries (override or derived).
std::uint8_t Rt17Flags1(const Rt17Satellite& sat);
std::uint8_t Rt17Flags2(const Rt17Satellite& sat);
std::uint8_t Rt17Flags3(const Rt17Satellite& sat);

// The record bytes, not paged. Values that do not fit their fields throw
// std::out_of_range.
Bytes EncodeRT17(const Rt17Epoch& epoch);

// The record as the receiver sends it: raw data packets of record type 0.
std::vector<Bytes> Rt17Packets(const Rt17Epoch& epoch, std::uint8_t replyNumber = 0, std::uint8_t status = 0);

}  // namespace sim
