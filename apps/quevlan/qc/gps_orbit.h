#pragma once
// GPS broadcast ephemerides from a RINEX 3 navigation file, and satellite
// elevation and azimuth seen from a station, after the user algorithm of
// IS-GPS-200 (table 20-IV). Enough for elevation masks and sky plots.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/gps_broadcast_orbit.h"

namespace quevlan::qc {

struct GpsEphemeris {
    double toe_abs = 0;  // seconds since the GPS epoch
    double toc_abs = 0;
    output::GpsBroadcastOrbit orbit;  // the clock polynomial, no group delay
    double health = 0;
};

class GpsOrbits {
public:
    // Reads the G records of a mixed or GPS navigation file.
    bool Read(const std::string& path, std::string& error);
    bool empty() const { return eph_.empty(); }
    // Healthy ephemeris nearest in time within 4 h; nullptr when none.
    const GpsEphemeris* Find(int prn, double t) const;
    std::vector<int> Satellites() const;

private:
    std::map<int, std::vector<GpsEphemeris>> eph_;
};

// Earth-fixed satellite position at GPS time t (seconds since the epoch).
std::array<double, 3> SatellitePosition(const GpsEphemeris& e, double t);

// A single-point position from one epoch's GPS code ranges (PRN, metres) at
// GPS time t: the satellite clocks and the Earth's turn during the flight
// allowed for, no atmosphere (some metres off, plenty for elevations).
// None with fewer than five satellites with an ephemeris, or a solution
// that does not fit.
std::optional<std::array<double, 3>> CodePosition(const GpsOrbits& orbits, double t,
                                                  const std::vector<std::pair<int, double>>& ranges);

// A station's local east-north-up axes, made once.
class Topocentric {
public:
    explicit Topocentric(const std::array<double, 3>& station);
    // Elevation and azimuth in degrees of a satellite at the ECEF position sat.
    void ElevationAzimuth(const std::array<double, 3>& sat, double& elevation, double& azimuth) const;

private:
    std::array<double, 3> st_;
    double sl_, cl_, so_, co_;
};

}  // namespace quevlan::qc
