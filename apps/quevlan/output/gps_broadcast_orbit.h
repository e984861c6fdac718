#pragma once
// A GPS satellite's position and clock from its broadcast ephemeris, after
// the user algorithm of IS-GPS-200 (tables 20-III and 20-IV). One
// computation for every program part that needs a satellite: the code
// position of the observation header and the elevations of `quevlan qc`.

#include <array>

namespace output {

// The broadcast elements, angles in radians, times in seconds of week.
struct GpsBroadcastOrbit {
    double toe = 0;
    double A = 0;  // semi-major axis, metres
    double e = 0, M0 = 0, DeltaN = 0, omega = 0;
    double Omega0 = 0, OmegaDot = 0, i0 = 0, IDOT = 0;
    double Cuc = 0, Cus = 0, Crc = 0, Crs = 0, Cic = 0, Cis = 0;
    // Clock polynomial about toc, and the group delay; zero when unknown.
    double af0 = 0, af1 = 0, af2 = 0, TGD = 0;
};

struct GpsSatelliteState {
    std::array<double, 3> position{};  // Earth-fixed, metres
    double clock = 0;  // satellite clock offset, seconds (L1 C/A, relativity included)
};

// The satellite tk seconds after toe, its clock tc seconds after toc. The
// caller brings both within half a week: it knows its own time scale.
GpsSatelliteState GpsSatellite(const GpsBroadcastOrbit& o, double tk, double tc);

}  // namespace output
