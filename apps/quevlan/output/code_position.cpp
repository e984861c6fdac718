#include "output/code_position.h"

#include <cmath>
#include <vector>

namespace output {

namespace {

constexpr double kMu = 3.986005e14;  // m^3/s^2
constexpr double kEarthRate = 7.2921151467e-5;  // rad/s
constexpr double kLight = 299792458.0;
constexpr double kRelativity = -4.442807633e-10;  // s / sqrt(m)
constexpr double kHalfWeek = 302400.0;
constexpr double kWeek = 604800.0;
// An ephemeris further than this from the epoch is not used.
constexpr double kMaxAge = 4 * 3600.0;
constexpr int kMinSatellites = 5;
constexpr int kIterations = 12;
// Residuals larger than this (RMS, metres) say the solution is wrong.
constexpr double kMaxRms = 500.0;

double Wrap(double dt) {
    if (dt > kHalfWeek) return dt - kWeek;
    if (dt < -kHalfWeek) return dt + kWeek;
    return dt;
}

// Solves the 4x4 system a x = b in place (Gaussian elimination with
// pivoting); false when it is singular.
bool Solve4(std::array<std::array<double, 4>, 4>& a, std::array<double, 4>& b) {
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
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

CodePosition::Vec3 CodePosition::SatellitePosition(const KeplerData& k, double t, double* clock) {
    const double tk = Wrap(t - k.toe);
    const double n = std::sqrt(kMu / (k.A * k.A * k.A)) + k.DeltaN;
    const double M = k.M0 + n * tk;
    double E = M;
    for (int i = 0; i < 30; ++i) {
        const double step = (E - k.e * std::sin(E) - M) / (1.0 - k.e * std::cos(E));
        E -= step;
        if (std::fabs(step) < 1e-14) break;
    }
    if (clock) {
        const double tc = Wrap(t - k.toc);
        *clock = k.af0 + k.af1 * tc + k.af2 * tc * tc + kRelativity * k.e * std::sqrt(k.A) * std::sin(E) - k.TGD;
    }
    const double nu = std::atan2(std::sqrt(1.0 - k.e * k.e) * std::sin(E), std::cos(E) - k.e);
    const double phi = nu + k.omega;
    const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    const double u = phi + k.Cus * s2 + k.Cuc * c2;
    const double r = k.A * (1.0 - k.e * std::cos(E)) + k.Crs * s2 + k.Crc * c2;
    const double i = k.i0 + k.Cis * s2 + k.Cic * c2 + k.IDOT * tk;
    const double Omega = k.Omega0 + (k.OmegaDot - kEarthRate) * tk - kEarthRate * k.toe;
    const double xp = r * std::cos(u), yp = r * std::sin(u);
    return {xp * std::cos(Omega) - yp * std::cos(i) * std::sin(Omega),
            xp * std::sin(Omega) + yp * std::cos(i) * std::cos(Omega), yp * std::sin(i)};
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
        if (!(p > 1.5e7 && p < 3.0e7)) continue;
        const KeplerData& k = *eph_[static_cast<std::size_t>(prn)];
        if (std::fabs((epoch.GetWeek() - k.week) * kWeek + t_rx - k.toe) > kMaxAge) continue;
        double clock = 0.0;
        const double t_tx = t_rx - p / kLight;
        SatellitePosition(k, t_tx, &clock);
        Vec3 x = SatellitePosition(k, t_tx - clock, &clock);
        // The Earth turns while the signal travels.
        const double angle = kEarthRate * (p / kLight);
        const double c = std::cos(angle), si = std::sin(angle);
        x = {c * x[0] + si * x[1], -si * x[0] + c * x[1], x[2]};
        obs.push_back({x, p + kLight * clock});
    }
    if (static_cast<int>(obs.size()) < kMinSatellites) return std::nullopt;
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
        if (std::sqrt(atb[0] * atb[0] + atb[1] * atb[1] + atb[2] * atb[2]) < 1e-3) break;
    }
    rms = std::sqrt(rms / static_cast<double>(obs.size()));
    const double radius = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    if (!std::isfinite(radius) || radius < 6.3e6 || radius > 6.4e6 + 1.0e5 || rms > kMaxRms) return std::nullopt;
    return Vec3{x[0], x[1], x[2]};
}

}  // namespace output
