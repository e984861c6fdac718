/*
 * Keeps GPS ephemerides by PRN and derives satellite positions, a rough station position and
 * viewing angles from them. Read fills the lists that Find searches; CodePosition calls Find for
 * each range and solves for the receiver, and its result can serve as the station of a
 * Topocentric. That class then turns Earth-fixed satellite positions into elevation and azimuth.
 * Times are seconds since the GPS epoch throughout, lengths metres.
 */
#include "qc/gps_orbit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "output/rinex_format.h"
#include "qc/nav_records.h"
#include "qc/qc.h"

namespace quevlan::qc {

namespace {

double Field(std::string_view line, std::size_t col) { return NavField(line, col); }

}  // namespace

bool GpsOrbits::Read(const std::string& path, std::string& error) {
    const auto take = [&](const std::vector<std::string>& rec) {
        if (rec.size() < 8 || rec[0][0] != 'G') return;
        GpsEphemeris e;
        const int prn = std::atoi(rec[0].substr(1, 2).c_str());
        output::GpsBroadcastOrbit& o = e.orbit;
        o.Crs = Field(rec[1], 23);
        o.DeltaN = Field(rec[1], 42);
        o.M0 = Field(rec[1], 61);
        o.Cuc = Field(rec[2], 4);
        o.e = Field(rec[2], 23);
        o.Cus = Field(rec[2], 42);
        const double sqrt_a = Field(rec[2], 61);
        // The record holds the square root of the semi-major axis, the orbit its full length.
        o.A = sqrt_a * sqrt_a;
        o.toe = Field(rec[3], 4);
        o.Cic = Field(rec[3], 23);
        o.Omega0 = Field(rec[3], 42);
        o.Cis = Field(rec[3], 61);
        o.i0 = Field(rec[4], 4);
        o.Crc = Field(rec[4], 23);
        o.omega = Field(rec[4], 42);
        o.OmegaDot = Field(rec[4], 61);
        o.IDOT = Field(rec[5], 4);
        const double week = Field(rec[5], 42);
        e.health = Field(rec[6], 23);
        // Week and seconds of week joined, so differences stay right across a week change: week
        // 2300 with toe 7200 gives 1391047200.
        e.toe_abs = week * output::kSecondsPerWeek + o.toe;
        // The clock polynomial about toc, for a code position.
        o.af0 = Field(rec[0], 23);
        o.af1 = Field(rec[0], 42);
        o.af2 = Field(rec[0], 61);
        const auto num = [&](std::size_t col, std::size_t n) { return std::atoi(rec[0].substr(col, n).c_str()); };
        // The length is tested first because substr throws when it starts past the end of the
        // line. A line too short for a date takes toe as the clock's reference time.
        e.toc_abs = rec[0].size() >= 23
                        ? CivilToSeconds(num(4, 4), num(9, 2), num(12, 2), num(15, 2), num(18, 2), num(21, 2))
                        : e.toe_abs;
        // A GPS orbit has a root near 5153, so this drops records with a missing or zero axis.
        if (prn > 0 && sqrt_a > 1000.0) eph_[prn].push_back(e);
    };
    return ReadNavRecords(path, {}, take, error);
}

// The pointer holds until the next Read that adds to this PRN. At equal distance in time the first
// stored entry wins.
const GpsEphemeris* GpsOrbits::Find(int prn, double t) const {
    const auto it = eph_.find(prn);
    if (it == eph_.end()) return nullptr;
    const GpsEphemeris* best = nullptr;
    for (const auto& e : it->second) {
        if (e.health != 0) continue;
        const double d = std::fabs(t - e.toe_abs);
        if (d <= 4 * 3600.0 && (!best || d < std::fabs(t - best->toe_abs))) best = &e;
    }
    return best;
}

std::vector<int> GpsOrbits::Satellites() const {
    std::vector<int> out;
    for (const auto& [prn, v] : eph_) out.push_back(prn);
    return out;
}

std::array<double, 3> SatellitePosition(const GpsEphemeris& e, double t) {
    // The clock argument can be 0 because only the position of the result is used.
    return output::GpsSatellite(e.orbit, t - e.toe_abs, 0.0).position;
}

std::optional<std::array<double, 3>> CodePosition(const GpsOrbits& orbits, double t,
                                                  const std::vector<std::pair<int, double>>& ranges) {
    constexpr double kC = 299792458.0, kOmega = 7.2921151467e-5;
    struct Sat {
        std::array<double, 3> p;
        double range;
    };
    std::vector<Sat> sats;
    for (const auto& [prn, range] : ranges) {
        const GpsEphemeris* e = orbits.Find(prn, t);
        if (!e || range < 1.5e7 || range > 3.0e7) continue;
        // The satellite is placed where it was when it sent: a range of 21 000 km means 0.07 s
        // before t.
        const double tt = t - range / kC;
        const output::GpsSatelliteState st = output::GpsSatellite(e->orbit, tt - e->toe_abs, tt - e->toc_abs);
        // The Earth turns while the signal flies.
        const double th = kOmega * range / kC;
        const auto& q = st.position;
        // Turns the satellite into the Earth-fixed frame of the reception time, some 135 m for
        // 0.07 s of flight, and adds its clock offset to the range, so that only the receiver
        // clock remains unknown.
        sats.push_back({{q[0] * std::cos(th) + q[1] * std::sin(th), -q[0] * std::sin(th) + q[1] * std::cos(th), q[2]},
                        range + kC * st.clock});
    }
    // Four unknowns need four ranges; the fifth gives the residual test below something to judge.
    if (sats.size() < 5) return std::nullopt;
    std::array<double, 4> x{};  // position and receiver clock, metres
    for (int it = 0; it < 10; ++it) {
        double n[4][5] = {};
        for (const Sat& s : sats) {
            const double dx = x[0] - s.p[0], dy = x[1] - s.p[1], dz = x[2] - s.p[2];
            const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
            // The first four entries are the derivatives by position and clock, the last is
            // measured minus computed range.
            const double row[5] = {dx / r, dy / r, dz / r, 1.0, s.range - (r + x[3])};
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 5; ++j) n[i][j] += row[i] * row[j];
            }
        }
        // Gauss-Jordan on the normal equations.
        for (int c = 0; c < 4; ++c) {
            // Rows are not exchanged, so a vanishing pivot, as from satellites in a degenerate
            // geometry, ends the attempt.
            if (std::fabs(n[c][c]) < 1e-12) return std::nullopt;
            for (int r = 0; r < 4; ++r) {
                if (r == c) continue;
                const double f = n[r][c] / n[c][c];
                for (int j = c; j < 5; ++j) n[r][j] -= f * n[c][j];
            }
        }
        double step = 0;
        for (int i = 0; i < 4; ++i) {
            const double d = n[i][4] / n[i][i];
            x[static_cast<std::size_t>(i)] += d;
            step = std::max(step, std::fabs(d));
        }
        // Starting from the Earth's centre, the solution is repeated until no unknown moves by 1
        // mm; after ten rounds the tests below decide whether it is kept.
        if (step < 1e-3) break;
    }
    // Residuals of some metres at most, and a point near the Earth's surface.
    double sum2 = 0;
    for (const Sat& s : sats) {
        const double r = std::hypot(x[0] - s.p[0], x[1] - s.p[1], x[2] - s.p[2]);
        sum2 += (s.range - r - x[3]) * (s.range - r - x[3]);
    }
    const double radius = std::hypot(x[0], x[1], x[2]);
    if (std::sqrt(sum2 / static_cast<double>(sats.size())) > 100.0 || radius < 6.2e6 || radius > 6.5e6) {
        return std::nullopt;
    }
    return std::array<double, 3>{x[0], x[1], x[2]};
}

Topocentric::Topocentric(const std::array<double, 3>& st) : st_(st) {
    // Geodetic latitude on WGS 84 by iteration; longitude direct.
    constexpr double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double p = std::hypot(st[0], st[1]);
    const double lon = std::atan2(st[1], st[0]);
    // This start is exact for a station on the ellipsoid; the rounds below bring in its height.
    double lat = std::atan2(st[2], p * (1 - e2));
    for (int k = 0; k < 5; ++k) {
        const double s = std::sin(lat);
        const double nr = a / std::sqrt(1 - e2 * s * s);
        const double h = p / std::cos(lat) - nr;
        lat = std::atan2(st[2], p * (1 - e2 * nr / (nr + h)));
    }
    sl_ = std::sin(lat), cl_ = std::cos(lat), so_ = std::sin(lon), co_ = std::cos(lon);
}

void Topocentric::ElevationAzimuth(const std::array<double, 3>& sat, double& elevation, double& azimuth) const {
    const auto& st = st_;
    const double sl = sl_, cl = cl_, so = so_, co = co_;
    const double dx = sat[0] - st[0], dy = sat[1] - st[1], dz = sat[2] - st[2];
    const double east = -so * dx + co * dy;
    const double north = -sl * co * dx - sl * so * dy + cl * dz;
    const double up = cl * co * dx + cl * so * dy + sl * dz;
    constexpr double kDeg = 180.0 / 3.14159265358979323846;
    elevation = std::atan2(up, std::hypot(east, north)) * kDeg;
    // With east first, the angle runs clockwise from north: due east is 90, and due west comes out
    // as -90 and becomes 270.
    azimuth = std::atan2(east, north) * kDeg;
    if (azimuth < 0) azimuth += 360.0;
}

}  // namespace quevlan::qc
