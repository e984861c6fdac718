#include "simrx/faults.h"

namespace simrx {

void FaultInjector::Apply(const sim::Bytes& in, sim::Bytes& out) {
    if (!config_.Any()) {
        out.insert(out.end(), in.begin(), in.end());
        return;
    }
    for (std::uint8_t b : in) {
        if (config_.garbageRate > 0.0 && rng_.NextUniform() < config_.garbageRate) {
            const auto n = 1 + rng_.Next() % 16;
            for (std::uint64_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(rng_.Next()));
        }
        if (config_.dropRate > 0.0 && rng_.NextUniform() < config_.dropRate) continue;
        if (config_.byteErrorRate > 0.0 && rng_.NextUniform() < config_.byteErrorRate)
            b = static_cast<std::uint8_t>(b ^ (1u << (rng_.Next() % 8)));
        out.push_back(b);
    }
}

}  // namespace simrx
