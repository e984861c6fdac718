#pragma once
// Satellite orbits as Keplerian elements in the broadcast form: a reference
// time, the six elements, their secular rates and the harmonic corrections.
// The GPS truth orbits are exactly what the broadcast user algorithm makes
// of these elements, so an ephemeris built from them reproduces the truth;
// GLONASS orbits add a perigee drift, which the broadcast form lacks.

#include "simrx/geodesy.h"
#include "simrx/gps_time.h"

namespace simrx {

struct KeplerOrbit {
    GpsTime toe;  // reference time of the elements
    double sqrtA = 5153.7;  // sqrt(m)
    double e = 0.0;
    double i0 = 0.0;  // radians at toe
    // Longitude of the ascending node at the start of toe's week, in the
    // broadcast convention: node(t) = Omega0 + (OmegaDot - We)(t - toe) - We toe.sow.
    double Omega0 = 0.0;
    double omega = 0.0;  // argument of perigee at toe
    double M0 = 0.0;  // mean anomaly at toe
    double deltaN = 0.0;  // rad/s added to the Keplerian mean motion
    double OmegaDot = 0.0;  // rad/s
    double IDOT = 0.0;  // rad/s
    double Cuc = 0.0, Cus = 0.0, Cic = 0.0, Cis = 0.0;  // radians
    double Crc = 0.0, Crs = 0.0;  // metres
    double perigeeRate = 0.0;  // rad/s; 0 for every orbit the broadcast form must reproduce

    double MeanMotion() const;
};

// Earth-fixed position at t, and the eccentric anomaly (for the relativistic
// clock term).
Vec3 OrbitPosition(const KeplerOrbit& orbit, const GpsTime& t, double* eccentricAnomaly = nullptr);
// Earth-fixed velocity and acceleration by central differences.
Vec3 OrbitVelocity(const KeplerOrbit& orbit, const GpsTime& t);
Vec3 OrbitAcceleration(const KeplerOrbit& orbit, const GpsTime& t);

// The same orbit with its elements given at another reference time.
KeplerOrbit Rereference(const KeplerOrbit& orbit, const GpsTime& toe);

// Angle folded into (-pi, pi].
double WrapPi(double angle);

// Argument of latitude (perigee plus true anomaly) at t, for node crossings.
double ArgumentOfLatitude(const KeplerOrbit& orbit, const GpsTime& t);

}  // namespace simrx
