/*
 * Evaluates a satellite orbit given as broadcast Kepler elements with harmonic corrections.
 * OrbitPosition goes from mean to eccentric to true anomaly, corrects angle, radius and
 * inclination, and rotates the result into the Earth-fixed frame. Velocity and acceleration are
 * differences of such positions, and Rereference moves the elements to another reference time
 * along the same path.
 */
#include "simrx/orbit.h"

#include <cmath>

namespace simrx {

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

// Newton's method on E - e sin E = M, in radians. It needs e below 1 so that the divisor stays
// positive; 30 passes is the limit if the steps don't shrink below 1e-15.
double SolveKepler(double M, double e) {
    double E = M;
    for (int i = 0; i < 30; ++i) {
        const double d = (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
        E -= d;
        if (std::fabs(d) < 1e-15) break;
    }
    return E;
}

}  // namespace

double KeplerOrbit::MeanMotion() const {
    const double a = sqrtA * sqrtA;
    return std::sqrt(kGpsMu / (a * a * a)) + deltaN;
}

// Brings an angle into the range above -pi up to and including pi: 3.5 becomes about -2.783.
double WrapPi(double angle) {
    double a = std::fmod(angle, kTwoPi);
    if (a > kTwoPi / 2) a -= kTwoPi;
    if (a <= -kTwoPi / 2) a += kTwoPi;
    return a;
}

Vec3 OrbitPosition(const KeplerOrbit& o, const GpsTime& t, double* eccentricAnomaly) {
    const double a = o.sqrtA * o.sqrtA;
    const double tk = Diff(t, o.toe);
    const double M = o.M0 + o.MeanMotion() * tk;
    const double E = SolveKepler(M, o.e);
    if (eccentricAnomaly) *eccentricAnomaly = E;
    const double nu = std::atan2(std::sqrt(1.0 - o.e * o.e) * std::sin(E), std::cos(E) - o.e);
    const double phi = nu + o.omega + o.perigeeRate * tk;
    const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    const double u = phi + o.Cus * s2 + o.Cuc * c2;
    const double r = a * (1.0 - o.e * std::cos(E)) + o.Crs * s2 + o.Crc * c2;
    const double inc = o.i0 + o.Cis * s2 + o.Cic * c2 + o.IDOT * tk;
    const double x = r * std::cos(u), y = r * std::sin(u);
    // Omega0 refers to the start of the week of toe, hence the Earth's turn over toe.sow as well
    // as over tk.
    const double node = o.Omega0 + (o.OmegaDot - kEarthRate) * tk - kEarthRate * o.toe.sow;
    const double cn = std::cos(node), sn = std::sin(node), ci = std::cos(inc);
    return {x * cn - y * ci * sn, x * sn + y * ci * cn, y * std::sin(inc)};
}

Vec3 OrbitVelocity(const KeplerOrbit& o, const GpsTime& t) {
    constexpr double h = 0.5;
    return (1.0 / (2.0 * h)) * (OrbitPosition(o, Add(t, h)) - OrbitPosition(o, Add(t, -h)));
}

// Dividing by h squared magnifies rounding in the positions, so the step is longer than for the
// velocity.
Vec3 OrbitAcceleration(const KeplerOrbit& o, const GpsTime& t) {
    constexpr double h = 10.0;
    const Vec3 sum = OrbitPosition(o, Add(t, h)) + OrbitPosition(o, Add(t, -h));
    return (1.0 / (h * h)) * (sum - 2.0 * OrbitPosition(o, t));
}

KeplerOrbit Rereference(const KeplerOrbit& o, const GpsTime& toe) {
    KeplerOrbit r = o;
    const double dt = Diff(toe, o.toe);
    const GpsTime to = toe.Normalised();
    const double weekStartShift = (to.week - o.toe.week) * kSecondsPerWeek;
    r.toe = to;
    r.M0 = WrapPi(o.M0 + o.MeanMotion() * dt);
    r.i0 = o.i0 + o.IDOT * dt;
    r.omega = WrapPi(o.omega + o.perigeeRate * dt);
    // Only a change of week needs the Earth's rate here, as OrbitPosition already accounts for the
    // new toe.sow. One week on takes off about 44.1 rad.
    r.Omega0 = WrapPi(o.Omega0 + o.OmegaDot * dt - kEarthRate * weekStartShift);
    return r;
}

// Leaves out the harmonic corrections and isn't wrapped, so it can exceed a full turn.
double ArgumentOfLatitude(const KeplerOrbit& o, const GpsTime& t) {
    const double tk = Diff(t, o.toe);
    const double E = SolveKepler(o.M0 + o.MeanMotion() * tk, o.e);
    const double nu = std::atan2(std::sqrt(1.0 - o.e * o.e) * std::sin(E), std::cos(E) - o.e);
    return nu + o.omega + o.perigeeRate * tk;
}

}  // namespace simrx
