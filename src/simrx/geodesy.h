#pragma once
// Vectors, the WGS-84 ellipsoid, look angles and the signal path delays the
// observation model adds (broadcast ionosphere, a simple troposphere).

#include <array>
#include <cmath>

#include "simrx/gps_time.h"

namespace simrx {

inline constexpr double kSpeedOfLight = 299'792'458.0;
inline constexpr double kGpsMu = 3.986005e14;              // m^3/s^2
inline constexpr double kEarthRate = 7.2921151467e-5;      // rad/s
inline constexpr double kGpsPi = 3.1415926535898;          // the value the broadcast algorithms use
inline constexpr double kRelativityF = -4.442807633e-10;   // s / sqrt(m)
inline constexpr double kDegree = 3.14159265358979323846 / 180.0;

inline constexpr double kL1 = 1575.42e6;  // Hz
inline constexpr double kL2 = 1227.60e6;
inline constexpr double kGloL1Base = 1602.0e6;
inline constexpr double kGloL1Step = 0.5625e6;
inline constexpr double kGloL2Base = 1246.0e6;
inline constexpr double kGloL2Step = 0.4375e6;

using Vec3 = std::array<double, 3>;

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(double k, const Vec3& a) { return {k * a[0], k * a[1], k * a[2]}; }
inline double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double Norm(const Vec3& a) { return std::sqrt(Dot(a, a)); }

// Rotation about the Earth's axis by angle (the frame turning with the Earth).
inline Vec3 RotateZ(const Vec3& v, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * v[0] + s * v[1], -s * v[0] + c * v[1], v[2]};
}

struct Geodetic {
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    double height = 0.0;  // metres above the ellipsoid
};

Vec3 ToEcef(const Geodetic& g);
Geodetic ToGeodetic(const Vec3& ecef);

struct LookAngles {
    double elevationDeg = 0.0;
    double azimuthDeg = 0.0;  // 0 to 360, from north through east
};
LookAngles Look(const Geodetic& site, const Vec3& siteEcef, const Vec3& target);

// Broadcast ionosphere coefficients.
struct Klobuchar {
    std::array<double, 4> alpha{};
    std::array<double, 4> beta{};
};
// Delay of the GPS L1 signal in seconds for a user at site looking at the
// given angles at GPS seconds of week sow.
double KlobucharDelay(const Klobuchar& k, const Geodetic& site, const LookAngles& look, double sow);

// Tropospheric delay in metres: a zenith delay mapped by elevation.
double TroposphereDelay(double elevationDeg, double heightM);

}  // namespace simrx
