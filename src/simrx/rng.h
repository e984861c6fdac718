#pragma once
// Deterministic randomness. Every random value of the simulation is a hash
// of the seed and of what it belongs to (satellite, signal, second), so a
// value does not depend on what was drawn before it: the same seed and the
// same epoch give the same observations in every mode and order.

#include <cmath>
#include <cstdint>

namespace simrx {

constexpr std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

constexpr std::uint64_t Hash(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0) {
    return Mix(Mix(Mix(Mix(seed) ^ a) ^ b) ^ c);
}

// Uniform in [0, 1).
inline double Uniform(std::uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

// Standard normal from two hashes (Box-Muller).
inline double Normal(std::uint64_t h1, std::uint64_t h2) {
    const double u1 = 1.0 - Uniform(h1);  // (0, 1]
    const double u2 = Uniform(h2);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
}

// A sequence for streams whose order is fixed (faults on an output stream).
class Sequence {
public:
    explicit Sequence(std::uint64_t seed) : state_(Mix(seed ^ 0x5EEDull)) {}
    std::uint64_t Next() { return Mix(state_++); }
    double NextUniform() { return Uniform(Next()); }

private:
    std::uint64_t state_;
};

}  // namespace simrx
