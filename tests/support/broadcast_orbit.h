#pragma once
// Satellite positions from GPS broadcast elements, after the user algorithms
// of IS-GPS-200 (ephemeris: table 20-IV; almanac: the same equations without
// the harmonic corrections). Earth-centred, Earth-fixed WGS 84 metres.

#include <array>

#include "kernel/records.h"

namespace testsupport {

inline constexpr double kGpsMu = 3.986005e14;             // m^3/s^2
inline constexpr double kGpsEarthRate = 7.2921151467e-5;  // rad/s

using Vec3 = std::array<double, 3>;

struct BroadcastElements {
    double toe = 0;  // seconds of week
    double A = 0;    // semi-major axis, metres
    double e = 0;
    double i0 = 0, Omega0 = 0, omega = 0, M0 = 0;  // radians
    double DeltaN = 0, OmegaDot = 0, IDOT = 0;     // radians per second
    double Cuc = 0, Cus = 0, Cic = 0, Cis = 0;     // radians
    double Crc = 0, Crs = 0;                       // metres
};

BroadcastElements FromKepler(const KeplerData& k);

// Position at t seconds of week; t - toe is taken within half a week.
Vec3 EphemerisPosition(const BroadcastElements& el, double t);

// Position of a Keplerian almanac at gps_seconds (week * 604800 + seconds
// of week); the reference time is the almanac's week and toa.
Vec3 AlmanacPosition(const almanac& alm, double gps_seconds);

// Inertial velocity (in the Earth-fixed axes of time t) of an almanac orbit,
// by central differences.
Vec3 AlmanacInertialVelocity(const almanac& alm, double gps_seconds);

}  // namespace testsupport
