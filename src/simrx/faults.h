#pragma once
// Line faults on the receiver's output, on demand: damaged bytes, lost
// bytes and bursts of noise. The faults follow the seed and the order of the
// bytes, so a recording made twice with the same seed is damaged alike.

#include <cstdint>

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

}  // namespace simrx
