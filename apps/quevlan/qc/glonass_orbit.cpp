/*
 * Collects GLONASS ephemerides from navigation files and integrates their state vectors to a
 * requested time. Read or Add fills a list per slot, Find picks an entry for a time, and
 * GlonassPosition or GlonassTrack carries its state there through Carry, Step and Derivative.
 * Times are on the GPS scale, so leap seconds are added once, while reading. Reading a second file
 * adds to the ephemerides already held.
 */
#include "qc/glonass_orbit.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "qc/nav_records.h"
#include "qc/qc.h"

namespace quevlan::qc {

namespace {

double Field(std::string_view line, std::size_t col) { return NavField(line, col); }

// Gives -1 for a line that ends before col and 0 where atoi finds no number; Read's tests of slot
// and date reject both.
int Int(std::string_view line, std::size_t col, std::size_t n) {
    if (col >= line.size()) return -1;
    return std::atoi(std::string(line.substr(col, n)).c_str());
}

using State = std::array<double, 6>;  // position, velocity

// The right-hand side of the equations of motion in the rotating PZ-90 frame.
State Derivative(const State& s, const std::array<double, 3>& acc) {
    constexpr double kGm = 398600.4418e9;  // m^3/s^2
    constexpr double kAe = 6378136.0;  // m
    constexpr double kJ2 = 1082625.75e-9;
    constexpr double kOmega = 7.2921151467e-5;  // rad/s
    const double x = s[0], y = s[1], z = s[2];
    const double r2 = x * x + y * y + z * z;
    const double r = std::sqrt(r2);
    const double g = kGm / (r2 * r);
    const double j = 1.5 * kJ2 * kGm * kAe * kAe / (r2 * r2 * r);
    // Both J2 brackets share this term: it is 0 over the equator and 5 over a pole, where the
    // brackets turn negative.
    const double zz = 5.0 * z * z / r2;
    return {s[3],
            s[4],
            s[5],
            -g * x - j * x * (1.0 - zz) + kOmega * kOmega * x + 2.0 * kOmega * s[4] + acc[0],
            -g * y - j * y * (1.0 - zz) + kOmega * kOmega * y - 2.0 * kOmega * s[3] + acc[1],
            -g * z - j * z * (3.0 - zz) + acc[2]};
}

State Step(const State& s, const std::array<double, 3>& acc, double h) {
    auto add = [](const State& a, const State& b, double f) {
        State o;
        for (std::size_t i = 0; i < 6; ++i) o[i] = a[i] + f * b[i];
        return o;
    };
    const State k1 = Derivative(s, acc);
    const State k2 = Derivative(add(s, k1, h / 2), acc);
    const State k3 = Derivative(add(s, k2, h / 2), acc);
    const State k4 = Derivative(add(s, k3, h), acc);
    State o;
    for (std::size_t i = 0; i < 6; ++i) o[i] = s[i] + h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
    return o;
}

// The state carried by span seconds, in steps of at most 60 s: over the 15
// minutes of a record RK4 stays within millimetres of a fine integration.
State Carry(State s, const std::array<double, 3>& acc, double span) {
    // Rounding up keeps a step within 60 s in either direction: a span of -130 s gives 3 steps of
    // -43.3 s. A span of 0 gives no step and leaves the state unchanged.
    const int n = static_cast<int>(std::ceil(std::fabs(span) / 60.0));
    const double h = n > 0 ? span / n : 0.0;
    for (int k = 0; k < n; ++k) s = Step(s, acc, h);
    return s;
}

State Initial(const GlonassEphemeris& e) {
    return {e.position[0], e.position[1], e.position[2], e.velocity[0], e.velocity[1], e.velocity[2]};
}

}  // namespace

std::array<double, 3> GlonassPosition(const GlonassEphemeris& e, double t) {
    const State s = Carry(Initial(e), e.acceleration, t - e.toe_abs);
    return {s[0], s[1], s[2]};
}

std::array<double, 3> GlonassTrack::Position(const GlonassEphemeris& e, double t) {
    // Starts again from the broadcast state for another ephemeris, or when toe_abs is nearer than
    // the last time. With toe_abs at 0 and the last state at 900 s, 930 s costs one 30 s step,
    // while 100 s is reached from 0 in two. The ephemeris is recognised by its address, so it must
    // stay in place and unchanged between calls.
    if (eph_ != &e || std::fabs(t - t_) > std::fabs(t - e.toe_abs)) {
        eph_ = &e;
        t_ = e.toe_abs;
        state_ = Initial(e);
    }
    state_ = Carry(state_, e.acceleration, t - t_);
    t_ = t;
    return {state_[0], state_[1], state_[2]};
}

bool GlonassOrbits::Read(const std::string& path, std::string& error, int leap_seconds) {
    int leap = leap_seconds;
    const auto header = [&](const std::string& line) {
        if (line.size() > 60 && line.compare(60, 12, "LEAP SECONDS") == 0) {
            const int v = Int(line, 0, 6);
            if (v > 0 && v < 100) leap = v;
        }
    };
    const auto take = [&](const std::vector<std::string>& rec) {
        if (rec.size() < 4 || rec[0][0] != 'R') return;
        const int slot = Int(rec[0], 1, 2);
        const int y = Int(rec[0], 4, 4), mo = Int(rec[0], 9, 2), d = Int(rec[0], 12, 2), h = Int(rec[0], 15, 2),
                  mi = Int(rec[0], 18, 2), sec = Int(rec[0], 21, 2);
        if (slot < 1 || y < 1980 || mo < 1 || mo > 12 || d < 1 || d > 31) return;
        GlonassEphemeris e;
        // UTC 00:15:00 with 18 leap seconds becomes 00:15:18 on the GPS scale.
        e.toe_abs = CivilToSeconds(y, mo, d, h, mi, sec) + leap;
        for (std::size_t i = 0; i < 3; ++i) {
            e.position[i] = Field(rec[i + 1], 4) * 1e3;
            e.velocity[i] = Field(rec[i + 1], 23) * 1e3;
            e.acceleration[i] = Field(rec[i + 1], 42) * 1e3;
        }
        e.clock_bias = Field(rec[0], 23);
        e.clock_drift = Field(rec[0], 42);
        e.health = static_cast<int>(Field(rec[1], 61));
        e.channel = static_cast<int>(std::lround(Field(rec[2], 61)));
        // Drops records with a position near zero; a GLONASS orbit lies about 25 500 km from the
        // Earth's centre.
        if (std::hypot(e.position[0], e.position[1], e.position[2]) > 1.0e7) eph_[slot].push_back(e);
    };
    return ReadNavRecords(path, header, take, error);
}

// The pointer goes into the slot's vector, so it holds only until the next Read or Add for that
// slot. Of two equally near entries the first stored wins.
const GlonassEphemeris* GlonassOrbits::Find(int slot, double t) const {
    const auto it = eph_.find(slot);
    if (it == eph_.end()) return nullptr;
    const GlonassEphemeris* best = nullptr;
    for (const auto& e : it->second) {
        if (e.health != 0) continue;
        const double d = std::fabs(t - e.toe_abs);
        if (d <= 3600.0 && (!best || d < std::fabs(t - best->toe_abs))) best = &e;
    }
    return best;
}

std::vector<int> GlonassOrbits::Satellites() const {
    std::vector<int> out;
    for (const auto& [slot, v] : eph_) out.push_back(slot);
    return out;
}

// Takes the first stored number within -7 to 6; unhealthy records count here too.
int GlonassOrbits::Channel(int slot) const {
    const auto it = eph_.find(slot);
    if (it == eph_.end()) return 99;
    for (const auto& e : it->second) {
        if (e.channel >= -7 && e.channel <= 6) return e.channel;
    }
    return 99;
}

}  // namespace quevlan::qc
