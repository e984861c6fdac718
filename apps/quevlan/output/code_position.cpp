/*
 * Computes a receiver's Earth-fixed position from one epoch of GPS L1 C/A pseudoranges and
 * broadcast ephemerides. Add stores ephemerides by PRN, and Solve uses those it finds there, so
 * they must be added first. Solve turns each usable pseudorange into a satellite position and a
 * corrected range, then fits three coordinates and the receiver clock by iterated least squares.
 * Each call starts afresh and yields nothing when satellites are too few, the geometry is singular
 * or the result is implausible.
 */
#include "output/code_position.h"

#include <cmath>
#include <vector>

#include "output/gps_broadcast_orbit.h"
#include "output/rinex_format.h"

namespace output {

namespace {

constexpr double kEarthRate = 7.2921151467e-5;  // rad/s
constexpr double kLight = 299792458.0;
// An ephemeris further than this from the epoch is not used.
constexpr double kMaxAge = 4 * 3600.0;
// Four unknowns need four satellites; the fifth leaves residuals that can expose a bad fit.
constexpr int kMinSatellites = 5;
constexpr int kIterations = 12;
// Residuals larger than this (RMS, metres) say the solution is wrong.
constexpr double kMaxRms = 500.0;

// Picks the nearest week: t = 100 with toe = 597600 gives -597500, which becomes 7300 s.
double Wrap(double dt) {
    if (dt > kSecondsPerWeek / 2) return dt - kSecondsPerWeek;
    if (dt < -kSecondsPerWeek / 2) return dt + kSecondsPerWeek;
    return dt;
}

GpsBroadcastOrbit Orbit(const KeplerData& k) {
    GpsBroadcastOrbit o;
    o.toe = k.toe;
    o.A = k.A;
    o.e = k.e;
    o.M0 = k.M0;
    o.DeltaN = k.DeltaN;
    o.omega = k.omega;
    o.Omega0 = k.Omega0;
    o.OmegaDot = k.OmegaDot;
    o.i0 = k.i0;
    o.IDOT = k.IDOT;
    o.Cuc = k.Cuc;
    o.Cus = k.Cus;
    o.Crc = k.Crc;
    o.Crs = k.Crs;
    o.Cic = k.Cic;
    o.Cis = k.Cis;
    o.af0 = k.af0;
    o.af1 = k.af1;
    o.af2 = k.af2;
    o.TGD = k.TGD;
    return o;
}

// The satellite at GPS time t (seconds of the ephemeris' week, within half a week).
GpsSatelliteState Satellite(const KeplerData& k, double t) {
    return GpsSatellite(Orbit(k), Wrap(t - k.toe), Wrap(t - k.toc));
}

// Solves the 4x4 system a x = b in place (Gaussian elimination with
// pivoting); false when it is singular.
bool Solve4(std::array<std::array<double, 4>, 4>& a, std::array<double, 4>& b) {
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        // Even the largest remaining entry is about zero, so dividing by it would be meaningless.
        if (std::fabs(a[pivot][c]) < 1e-12) return false;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < 4; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 4; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = 3; c >= 0; --c) {
        for (int k = c + 1; k < 4; ++k) b[c] -= a[c][k] * b[k];
        b[c] /= a[c][c];
    }
    return true;
}

}  // namespace

void CodePosition::Add(const KeplerData& eph) {
    if (eph.prn < 1 || eph.prn > 32 || eph.week <= 0 || eph.A <= 0.0 || eph.health != 0) return;
    eph_[static_cast<std::size_t>(eph.prn)] = eph;
}

std::optional<CodePosition::Vec3> CodePosition::Solve(const ObsData& epoch) const {
    struct Obs {
        Vec3 sat;
        double range;  // corrected for the satellite clock
    };
    if (epoch.GetWeek() <= 0) return std::nullopt;
    const double t_rx = epoch.GetSeconds();
    std::vector<Obs> obs;
    const int n = epoch.GetSatCount();
    for (int s = 0; s < n && s < 255; ++s) {
        const int prn = epoch.GetSatNumber(s);
        if (prn < 1 || prn > 32 || !eph_[static_cast<std::size_t>(prn)]) continue;
        if (!epoch.HasSignal(s, OBS_L1_CA)) continue;
        const double p = epoch.GetPseudorange(s, OBS_L1_CA);
        // Written as a negated range test so that NaN is rejected too.
        if (!(p > 1.5e7 && p < 3.0e7)) continue;
        const KeplerData& k = *eph_[static_cast<std::size_t>(prn)];
        // The week difference is counted, so an ephemeris from just before the week rollover still
        // qualifies.
        if (std::fabs((epoch.GetWeek() - k.week) * kSecondsPerWeek + t_rx - k.toe) > kMaxAge) continue;
        const double t_tx = t_rx - p / kLight;
        // The receiver's clock error is in both t_rx and p and cancels in t_tx, which is left in
        // satellite clock time. The inner call finds that clock's offset, and the outer one
        // evaluates the orbit at the corrected time.
        const GpsSatelliteState sat = Satellite(k, t_tx - Satellite(k, t_tx).clock);
        const double clock = sat.clock;
        Vec3 x = sat.position;
        // The Earth turns while the signal travels.
        const double angle = kEarthRate * (p / kLight);
        const double c = std::cos(angle), si = std::sin(angle);
        x = {c * x[0] + si * x[1], -si * x[0] + c * x[1], x[2]};
        // A satellite clock 1e-4 s ahead shortens the pseudorange by about 29979 m, which is added
        // back.
        obs.push_back({x, p + kLight * clock});
    }
    if (static_cast<int>(obs.size()) < kMinSatellites) return std::nullopt;
    // Starting at the Earth's centre keeps rho far from zero. The fourth unknown is the receiver
    // clock error in metres.
    std::array<double, 4> x{0.0, 0.0, 0.0, 0.0};
    double rms = 0.0;
    for (int it = 0; it < kIterations; ++it) {
        std::array<std::array<double, 4>, 4> ata{};
        std::array<double, 4> atb{};
        rms = 0.0;
        for (const Obs& o : obs) {
            const double dx = x[0] - o.sat[0], dy = x[1] - o.sat[1], dz = x[2] - o.sat[2];
            const double rho = std::sqrt(dx * dx + dy * dy + dz * dz);
            const std::array<double, 4> h{dx / rho, dy / rho, dz / rho, 1.0};
            const double v = o.range - (rho + x[3]);
            rms += v * v;
            for (int r = 0; r < 4; ++r) {
                for (int k = 0; k < 4; ++k) ata[r][k] += h[r] * h[k];
                atb[r] += h[r] * v;
            }
        }
        if (!Solve4(ata, atb)) return std::nullopt;
        for (int k = 0; k < 4; ++k) x[k] += atb[k];
        // Stops once the position moves by less than 1 mm; rms is from the residuals before this
        // last step.
        if (std::sqrt(atb[0] * atb[0] + atb[1] * atb[1] + atb[2] * atb[2]) < 1e-3) break;
    }
    rms = std::sqrt(rms / static_cast<double>(obs.size()));
    const double radius = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    if (!std::isfinite(radius) || radius < 6.3e6 || radius > 6.4e6 + 1.0e5 || rms > kMaxRms) return std::nullopt;
    return Vec3{x[0], x[1], x[2]};
}

}  // namespace output
