#pragma once
// Receiver records for the observation decoder tests: small RT17 and RT27
// epochs, and what the decoder writes back as time requests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/epo_data.h"
#include "sim/rt17.h"
#include "sim/rt27.h"

namespace obstest {

// The receiver's time request: two 14h packets.
inline const std::vector<unsigned char> kTimeRequest = {0x02, 0x00, 0x14, 0x00, 0x14, 0x03,
                                                        0x02, 0x00, 0x14, 0x00, 0x14, 0x03};

// How many time requests a command stream holds, and whether it holds
// nothing else.
inline int TimeRequests(const std::vector<unsigned char>& commands, bool* only_requests = nullptr) {
    const std::size_t n = kTimeRequest.size();
    int count = 0;
    bool only = commands.size() % n == 0;
    for (std::size_t i = 0; i + n <= commands.size(); i += n) {
        if (std::equal(kTimeRequest.begin(), kTimeRequest.end(), commands.begin() + i)) {
            ++count;
        } else {
            only = false;
        }
    }
    if (only_requests) *only_requests = only;
    return count;
}

// An RT17 satellite with an L1 block only.
inline sim::Rt17Satellite Rt17L1Sat(std::uint8_t prn, double range = 21'000'000.0) {
    sim::Rt17Satellite s;
    s.prn = prn;
    s.l1.pseudorange = range;
    s.l1.phase = -110'000'000.0 - prn;
    s.l1.doppler = 1000.0 + prn;
    return s;
}

// A concise RT17 epoch with one satellite per PRN given.
inline sim::Rt17Epoch Rt17At(double seconds, std::vector<std::uint8_t> prns = {5}) {
    sim::Rt17Epoch e;
    e.receiveTimeMs = seconds * 1000.0;
    e.clockOffsetMs = 0.25;
    for (std::uint8_t prn : prns) e.satellites.push_back(Rt17L1Sat(prn));
    return e;
}

// An RT27 L1 C/A block.
inline sim::Rt27Block CaBlock(double range = 21'000'000.0, double phase = 110'000'000.0,
                              double doppler = -1234.5) {
    sim::Rt27Block b;
    b.blockType = sim::kBlockL1;
    b.trackType = 0;
    b.range = range;
    b.phase = phase;
    b.doppler = doppler;
    return b;
}

// An RT27 L2 block: range as its difference from the C/A range; no Doppler,
// which an L2 block does not carry.
inline sim::Rt27Block L2Block(std::uint8_t track, double difference = 3.5,
                              double phase = 85'000'000.0) {
    sim::Rt27Block b;
    b.blockType = sim::kBlockL2;
    b.trackType = track;
    b.snr = 38.0;
    b.range = difference;
    b.phase = phase;
    b.flags = sim::kPhaseValid | sim::kRangeValid | sim::kPhaseTracked;
    return b;
}

inline sim::Rt27Satellite GpsSat(std::uint8_t id, std::vector<sim::Rt27Block> blocks) {
    sim::Rt27Satellite s;
    s.satelliteId = id;
    s.blocks = std::move(blocks);
    return s;
}

// An RT27 epoch of GPS satellites with an L1 C/A block each; satellite k
// (from 0) gets range 20,000,000 + 1000 k.
inline sim::Rt27Epoch Rt27At(std::uint16_t week, double seconds, int satellites = 1) {
    sim::Rt27Epoch e;
    e.week = week;
    e.receiveTimeMs = static_cast<std::uint32_t>(seconds * 1000.0 + 0.5);
    e.clockOffsetMs = 0.125;
    for (int k = 0; k < satellites; ++k)
        e.satellites.push_back(GpsSat(static_cast<std::uint8_t>(k + 1), {CaBlock(20'000'000.0 + 1000.0 * k)}));
    return e;
}

inline double Seconds(const EPO_DATA& e) {
    unsigned short week = 0;
    double seconds = 0;
    e.ReadGPSTime(week, seconds);
    return seconds;
}

inline unsigned short Week(const EPO_DATA& e) {
    unsigned short week = 0;
    double seconds = 0;
    e.ReadGPSTime(week, seconds);
    return week;
}

}  // namespace obstest
