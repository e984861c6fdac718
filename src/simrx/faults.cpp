/*
 * Damages a byte stream with random garbage, losses and single-bit flips. Apply treats the stream
 * byte by byte and appends to the output, drawing from the injector's own generator. ApplyTracked
 * works on whole packets, seeds a generator for each call, and records where each clean byte went
 * and which were harmed.
 */
#include "simrx/faults.h"

namespace simrx {

void FaultInjector::Apply(const sim::Bytes& in, sim::Bytes& out) {
    if (!config_.Any()) {
        out.insert(out.end(), in.begin(), in.end());
        return;
    }
    for (std::uint8_t b : in) {
        // A fault with rate zero takes no draw, so switching one on shifts the random numbers the
        // others get.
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

// The packet starts must be in ascending order, since they are passed once alongside the bytes.
// The same seed and inputs reproduce the same damage.
TrackedFaults ApplyTracked(const sim::Bytes& clean, const std::vector<std::size_t>& packetStarts, std::size_t from,
                           const TrackedFaultConfig& config) {
    TrackedFaults f;
    f.bytes.reserve(clean.size() + clean.size() / 64);
    f.where.assign(clean.size() + 1, 0);
    f.touched.assign(clean.size(), 0);
    Sequence rng(config.seed);
    // The cut of the current packet: bytes from it to the packet's end are lost.
    std::size_t cut = clean.size(), packetEnd = 0;
    auto next = packetStarts.begin();
    for (std::size_t i = 0; i < clean.size(); ++i) {
        // No numbers are drawn before from, so the length of the clean lead-in does not alter the
        // sequence.
        const bool faulted = i >= from;
        if (next != packetStarts.end() && *next == i) {
            const std::size_t end = next + 1 != packetStarts.end() ? next[1] : clean.size();
            ++next;
            if (faulted && config.garbageRate > 0.0 && rng.NextUniform() < config.garbageRate) {
                const auto n = 1 + rng.Next() % 16;
                for (std::uint64_t k = 0; k < n; ++k) f.bytes.push_back(static_cast<std::uint8_t>(rng.Next()));
                f.garbage += n;
            }
            cut = clean.size();
            packetEnd = end;
            // At least the first byte survives and at least the last is lost: a 10-byte packet
            // keeps 1 to 9.
            if (faulted && config.truncateRate > 0.0 && end - i > 1 && rng.NextUniform() < config.truncateRate)
                cut = i + 1 + rng.Next() % (end - i - 1);
        }
        // Set after any garbage, so it gives the byte's own output position, or for a lost byte
        // the place where output resumes.
        f.where[i] = f.bytes.size();
        if (i >= cut && i < packetEnd) {
            f.touched[i] = 1;
            ++f.truncated;
            continue;
        }
        if (!faulted) {
            f.bytes.push_back(clean[i]);
            continue;
        }
        if (config.dropRate > 0.0 && rng.NextUniform() < config.dropRate) {
            f.touched[i] = 1;
            ++f.dropped;
            continue;
        }
        std::uint8_t b = clean[i];
        if (config.bitErrorRate > 0.0 && rng.NextUniform() < config.bitErrorRate) {
            b = static_cast<std::uint8_t>(b ^ (1u << (rng.Next() % 8)));
            f.touched[i] = 1;
            ++f.flipped;
        }
        f.bytes.push_back(b);
    }
    // The extra entry lets the end of the last packet be looked up like any other position.
    f.where[clean.size()] = f.bytes.size();
    return f;
}

}  // namespace simrx
