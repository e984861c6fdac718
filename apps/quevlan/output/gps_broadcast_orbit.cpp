/*
 * Turns broadcast elements into an Earth-fixed position and a clock offset. Kepler's equation is
 * solved first, because the eccentric anomaly E feeds the relativistic clock term, the true
 * anomaly and the radius. The harmonic corrections then act on latitude argument, radius and
 * inclination before the orbital plane is rotated into the Earth-fixed frame.
 */
#include "output/gps_broadcast_orbit.h"

#include <cmath>

namespace output {

namespace {

constexpr double kMu = 3.986005e14;  // m^3/s^2
constexpr double kEarthRate = 7.2921151467e-5;  // rad/s
constexpr double kRelativity = -4.442807633e-10;  // s / sqrt(m)

}  // namespace

GpsSatelliteState GpsSatellite(const GpsBroadcastOrbit& o, double tk, double tc) {
    const double n = std::sqrt(kMu / (o.A * o.A * o.A)) + o.DeltaN;
    const double M = o.M0 + n * tk;
    double E = M;
    // Newton's iteration from E = M; with e = 0 the first step is zero and ends it. The cap bounds
    // the loop when the steps do not settle.
    for (int i = 0; i < 30; ++i) {
        const double step = (E - o.e * std::sin(E) - M) / (1.0 - o.e * std::cos(E));
        E -= step;
        if (std::fabs(step) < 1e-14) break;
    }
    GpsSatelliteState s;
    s.clock = o.af0 + o.af1 * tc + o.af2 * tc * tc + kRelativity * o.e * std::sqrt(o.A) * std::sin(E) - o.TGD;
    const double nu = std::atan2(std::sqrt(1.0 - o.e * o.e) * std::sin(E), std::cos(E) - o.e);
    const double phi = nu + o.omega;
    const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    const double u = phi + o.Cus * s2 + o.Cuc * c2;
    const double r = o.A * (1.0 - o.e * std::cos(E)) + o.Crs * s2 + o.Crc * c2;
    const double i = o.i0 + o.Cis * s2 + o.Cic * c2 + o.IDOT * tk;
    // The node's longitude in the Earth-fixed frame at toe + tk.
    const double Omega = o.Omega0 + (o.OmegaDot - kEarthRate) * tk - kEarthRate * o.toe;
    const double xp = r * std::cos(u), yp = r * std::sin(u);
    s.position = {xp * std::cos(Omega) - yp * std::cos(i) * std::sin(Omega),
                  xp * std::sin(Omega) + yp * std::cos(i) * std::cos(Omega), yp * std::sin(i)};
    return s;
}

}  // namespace output
