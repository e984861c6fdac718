#pragma once
// An approximate marker position for the observation header when nothing
// else gives one: a single-point least-squares solution from one epoch's
// GPS L1 C/A pseudoranges and the broadcast GPS ephemerides (IS-GPS-200
// user algorithm, satellite clock, Earth rotation during the signal's
// flight; no atmosphere: good to some metres, as APPROX POSITION needs).

#include <array>
#include <optional>

#include "hostlib/obs_data.h"
#include "kernel/records.h"

namespace output {

class CodePosition {
public:
    using Vec3 = std::array<double, 3>;

    // Keeps the latest ephemeris of each GPS satellite.
    void Add(const KeplerData& eph);
    // A solution from the epoch, or none (fewer than five satellites with
    // an ephemeris, no convergence, a result off the Earth's surface).
    std::optional<Vec3> Solve(const ObsData& epoch) const;

private:
    std::array<std::optional<KeplerData>, 33> eph_{};
};

}  // namespace output
