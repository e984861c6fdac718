/*
 * Turns broadcast ephemeris or almanac elements into Earth-fixed positions, and almanac positions
 * into an inertial velocity. Both position functions advance the mean anomaly from the reference
 * time, solve Kepler's equation and rotate the orbit-plane point through the same two helpers.
 * Only the ephemeris path adds harmonic corrections and an inclination rate. Nothing is kept
 * between calls, so their order is free.
 */
#include "support/broadcast_orbit.h"

#include <cmath>

#include "simrx/gps_time.h"

namespace testsupport {

namespace {

// Solves E - e sin E = M by Newton steps from E = M. For e below 1 the divisor is at least 1 - e,
// so it stays above zero. The count of 30 bounds the loop if rounding keeps the step above the
// limit.
double EccentricAnomaly(double M, double e) {
    double E = M;
    for (int k = 0; k < 30; ++k) {
        const double step = (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
        E -= step;
        if (std::fabs(step) < 1e-15) break;
    }
    return E;
}

// Orbit-plane position turned into Earth-fixed axes.
Vec3 ToEarthFixed(double r, double u, double i, double Omega) {
    const double xp = r * std::cos(u);
    const double yp = r * std::sin(u);
    return {xp * std::cos(Omega) - yp * std::cos(i) * std::sin(Omega),
            xp * std::sin(Omega) + yp * std::cos(i) * std::cos(Omega), yp * std::sin(i)};
}

}  // namespace

BroadcastElements FromKepler(const KeplerData& k) {
    BroadcastElements el;
    el.toe = k.toe;
    el.A = k.A;
    el.e = k.e;
    el.i0 = k.i0;
    el.Omega0 = k.Omega0;
    el.omega = k.omega;
    el.M0 = k.M0;
    el.DeltaN = k.DeltaN;
    el.OmegaDot = k.OmegaDot;
    el.IDOT = k.IDOT;
    el.Cuc = k.Cuc;
    el.Cus = k.Cus;
    el.Cic = k.Cic;
    el.Cis = k.Cis;
    el.Crc = k.Crc;
    el.Crs = k.Crs;
    return el;
}

Vec3 EphemerisPosition(const BroadcastElements& el, double t) {
    double tk = t - el.toe;
    // Across a week change, t = 100 with toe = 604000 gives -603900, which becomes 900 s. One week
    // at most is added or taken off.
    if (tk > 302400.0) tk -= simrx::kSecondsPerWeek;
    if (tk < -302400.0) tk += simrx::kSecondsPerWeek;
    const double n = std::sqrt(kGpsMu / (el.A * el.A * el.A)) + el.DeltaN;
    const double E = EccentricAnomaly(el.M0 + n * tk, el.e);
    // atan2 keeps the quadrant, which an arc cosine would lose for the second half of the orbit.
    const double nu = std::atan2(std::sqrt(1.0 - el.e * el.e) * std::sin(E), std::cos(E) - el.e);
    const double phi = nu + el.omega;
    const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    const double u = phi + el.Cus * s2 + el.Cuc * c2;
    const double r = el.A * (1.0 - el.e * std::cos(E)) + el.Crs * s2 + el.Crc * c2;
    const double i = el.i0 + el.Cis * s2 + el.Cic * c2 + el.IDOT * tk;
    // Omega0 is referred to the start of the week, so the Earth's turn up to toe is taken off as
    // well as that during tk.
    const double Omega = el.Omega0 + (el.OmegaDot - kGpsEarthRate) * tk - kGpsEarthRate * el.toe;
    return ToEarthFixed(r, u, i, Omega);
}

Vec3 AlmanacPosition(const almanac& alm, double gps_seconds) {
    const double A = alm.sqrtA * alm.sqrtA;
    // Whole weeks count here and nothing is folded, so alm.week must use the same unbroken count
    // as gps_seconds.
    const double tk = gps_seconds - (alm.week * simrx::kSecondsPerWeek + alm.toa);
    const double n = std::sqrt(kGpsMu / (A * A * A));
    const double E = EccentricAnomaly(alm.M0 + n * tk, alm.e);
    const double nu = std::atan2(std::sqrt(1.0 - alm.e * alm.e) * std::sin(E), std::cos(E) - alm.e);
    const double u = nu + alm.omega;
    const double r = A * (1.0 - alm.e * std::cos(E));
    const double Omega = alm.Omega0 + (alm.OmegaDot - kGpsEarthRate) * tk - kGpsEarthRate * alm.toa;
    return ToEarthFixed(r, u, alm.i, Omega);
}

Vec3 AlmanacInertialVelocity(const almanac& alm, double gps_seconds) {
    const double h = 0.5;
    const Vec3 before = AlmanacPosition(alm, gps_seconds - h);
    const Vec3 after = AlmanacPosition(alm, gps_seconds + h);
    // Both turned into the Earth-fixed axes of the middle time.
    auto rotate = [](const Vec3& p, double angle) {
        const double c = std::cos(angle), s = std::sin(angle);
        return Vec3{c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]};
    };
    // The axes turn by about 3.6e-5 rad in half a second. Without these rotations the difference
    // would be the velocity relative to the turning Earth, off by up to about 1.9 km/s at a radius
    // of 26,560 km.
    const Vec3 b = rotate(before, -kGpsEarthRate * h);
    const Vec3 a = rotate(after, kGpsEarthRate * h);
    return {(a[0] - b[0]) / (2 * h), (a[1] - b[1]) / (2 * h), (a[2] - b[2]) / (2 * h)};
}

}  // namespace testsupport
