#pragma once
// Line faults on the receiver's output, on demand: damaged bytes, lost
// bytes and bursts of noise. The faults follow the seed and the order of the
// bytes, so a recording made twice with the same seed is damaged alike.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/bytes.h"
#include "simrx/rng.h"

namespace simrx {

struct FaultConfig {
    double byteErrorRate = 0.0;  // per byte: one bit flipped
    double dropRate = 0.0;  // per byte: the byte lost
    double garbageRate = 0.0;  // per byte: a burst of 1 to 16 random bytes before it
    std::uint64_t seed = 1;

    bool Any() const { return byteErrorRate > 0.0 || dropRate > 0.0 || garbageRate > 0.0; }
};

class FaultInjector {
public:
    explicit FaultInjector(const FaultConfig& config) : config_(config), rng_(config.seed) {}

    // Appends in, as the line delivers it, to out.
    void Apply(const sim::Bytes& in, sim::Bytes& out);

private:
    FaultConfig config_;
    Sequence rng_;
};

// Faults that keep a record of what they hit, for measuring a decoder
// against the clean stream: which clean bytes were changed or lost and where
// every clean byte ended up on the line.
struct TrackedFaultConfig {
    double bitErrorRate = 0.0;  // per byte: one bit flipped
    double dropRate = 0.0;  // per byte: the byte lost
    double garbageRate = 0.0;  // per gap between packets: 1 to 16 random bytes
    double truncateRate = 0.0;  // per packet: cut at a random byte, the rest of it lost
    std::uint64_t seed = 1;
};

struct TrackedFaults {
    sim::Bytes bytes;  // as the line delivers them
    // Per clean offset (and one past the end): the line offset of that byte,
    // or of the next byte that survived when it was lost.
    std::vector<std::size_t> where;
    std::vector<std::uint8_t> touched;  // per clean offset: 1 when flipped or lost
    std::size_t flipped = 0, dropped = 0, truncated = 0, garbage = 0;  // bytes
};

// Damages clean from offset `from` on. packetStarts are the clean offsets
// where packets begin, ascending: garbage goes only into the gaps before
// them and truncation cuts one packet short.
TrackedFaults ApplyTracked(const sim::Bytes& clean, const std::vector<std::size_t>& packetStarts, std::size_t from,
                           const TrackedFaultConfig& config);

}  // namespace simrx
