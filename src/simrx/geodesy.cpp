/*
 * Converts between latitude, longitude and height on the ellipsoid and Earth-centred x, y, z,
 * turns a target into elevation and azimuth at a site, and gives the atmospheric delays for such
 * angles. Callers pass degrees; each function changes them to radians or semicircles itself.
 * Nothing is kept between calls, and Look needs siteEcef to be ToEcef of the same site.
 */
#include "simrx/geodesy.h"

namespace simrx {

namespace {
constexpr double kA = 6378137.0;
constexpr double kF = 1.0 / 298.257223563;
constexpr double kE2 = kF * (2.0 - kF);
}  // namespace

Vec3 ToEcef(const Geodetic& g) {
    const double lat = g.latitudeDeg * kDegree, lon = g.longitudeDeg * kDegree;
    const double s = std::sin(lat), c = std::cos(lat);
    const double n = kA / std::sqrt(1.0 - kE2 * s * s);
    return {(n + g.height) * c * std::cos(lon), (n + g.height) * c * std::sin(lon), (n * (1.0 - kE2) + g.height) * s};
}

Geodetic ToGeodetic(const Vec3& r) {
    const double p = std::hypot(r[0], r[1]);
    Geodetic g;
    g.longitudeDeg = std::atan2(r[1], r[0]) / kDegree;
    // This first latitude is exact at height zero; the loop then refines height and latitude in
    // turn.
    double lat = std::atan2(r[2], p * (1.0 - kE2));
    double h = 0.0;
    for (int i = 0; i < 8; ++i) {
        const double s = std::sin(lat);
        const double n = kA / std::sqrt(1.0 - kE2 * s * s);
        // Near the axis p / cos(lat) tends to 0 / 0, so within 1 m of it the height is |z| less
        // the polar radius.
        h = p > 1.0 ? p / std::cos(lat) - n : std::fabs(r[2]) - n * (1.0 - kE2);
        lat = std::atan2(r[2], p * (1.0 - kE2 * n / (n + h)));
    }
    g.latitudeDeg = lat / kDegree;
    g.height = h;
    return g;
}

LookAngles Look(const Geodetic& site, const Vec3& siteEcef, const Vec3& target) {
    const double lat = site.latitudeDeg * kDegree, lon = site.longitudeDeg * kDegree;
    const Vec3 d = target - siteEcef;
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    const double e = -so * d[0] + co * d[1];
    const double n = -sl * co * d[0] - sl * so * d[1] + cl * d[2];
    const double u = cl * co * d[0] + cl * so * d[1] + sl * d[2];
    LookAngles a;
    a.elevationDeg = std::atan2(u, std::hypot(e, n)) / kDegree;
    a.azimuthDeg = std::atan2(e, n) / kDegree;
    if (a.azimuthDeg < 0.0) a.azimuthDeg += 360.0;
    return a;
}

double KlobucharDelay(const Klobuchar& k, const Geodetic& site, const LookAngles& look, double sow) {
    // The broadcast algorithm works in semicircles.
    const double el = look.elevationDeg / 180.0;
    const double az = look.azimuthDeg * kDegree;
    const double psi = 0.0137 / (el + 0.11) - 0.022;
    double phiI = site.latitudeDeg / 180.0 + psi * std::cos(az);
    // The limit, about 75 degrees, also keeps the cosine that divides in the next step away from
    // zero.
    if (phiI > 0.416) phiI = 0.416;
    if (phiI < -0.416) phiI = -0.416;
    const double lambdaI = site.longitudeDeg / 180.0 + psi * std::sin(az) / std::cos(phiI * kGpsPi);
    const double phiM = phiI + 0.064 * std::cos((lambdaI - 1.617) * kGpsPi);
    // Local time at longitude lambdaI: 0.5 semicircles (90 degrees east) adds 21600 s, six hours.
    // fmod keeps the sign, so a negative result is moved up by a day.
    double t = std::fmod(4.32e4 * lambdaI + sow, kSecondsPerDay);
    if (t < 0.0) t += kSecondsPerDay;
    const double f = 1.0 + 16.0 * std::pow(0.53 - el, 3.0);
    double per = 0.0, amp = 0.0, pm = 1.0;
    for (int n = 0; n < 4; ++n) {
        per += k.beta[n] * pm;
        amp += k.alpha[n] * pm;
        pm *= phiM;
    }
    if (per < 72000.0) per = 72000.0;
    if (amp < 0.0) amp = 0.0;
    const double x = 2.0 * kGpsPi * (t - 50400.0) / per;
    // x is the phase from 14:00 local time; beyond about a quarter cycle only the constant 5 ns
    // night delay is left.
    if (std::fabs(x) >= 1.57) return f * 5e-9;
    return f * (5e-9 + amp * (1.0 - x * x / 2.0 + x * x * x * x / 24.0));
}

double TroposphereDelay(double elevationDeg, double heightM) {
    const double zenith = 2.3 * std::exp(-0.116e-3 * heightM);
    const double s = std::sin(elevationDeg * kDegree);
    // The factor is 1 at the zenith, as 1.001 squared is 1.002001, and stays finite at the
    // horizon, about 22.4.
    return zenith * 1.001 / std::sqrt(0.002001 + s * s);
}

}  // namespace simrx
