#pragma once
// GLONASS broadcast ephemerides from a RINEX 3 navigation file, and the
// satellite's position at a time: the broadcast PZ-90 state vector carried
// forward or back with the equations of motion of the GLONASS interface
// control document (central field with J2, the Earth's rotation, the
// broadcast lunisolar accelerations held constant), fourth-order
// Runge-Kutta. PZ-90.11 and WGS 84 differ by centimetres: one frame here.
#include <array>
#include <map>
#include <string>
#include <vector>

namespace quevlan::qc {

struct GlonassEphemeris {
    double toe_abs = 0;  // tb on the GPS scale, seconds since the GPS epoch
    std::array<double, 3> position{}, velocity{}, acceleration{};  // metres, m/s, m/s^2
    double clock_bias = 0, clock_drift = 0;  // -TauN (s) and GammaN of the record
    int health = 0;
    int channel = 99;  // frequency number; 99 unknown
};

class GlonassOrbits {
public:
    // Reads the R records of a mixed or GLONASS navigation file. Their
    // dates are UTC: the header's LEAP SECONDS (else leap_seconds) moves
    // them to the GPS scale. A file without R records is no error.
    bool Read(const std::string& path, std::string& error, int leap_seconds = 18);
    void Add(int slot, const GlonassEphemeris& e) { eph_[slot].push_back(e); }
    bool empty() const { return eph_.empty(); }
    // Healthy ephemeris nearest in time within an hour; nullptr when none.
    // Each is broadcast for 30 minutes about its tb, and holds to some
    // kilometres an hour away: plenty for an elevation.
    const GlonassEphemeris* Find(int slot, double t) const;
    std::vector<int> Satellites() const;
    // The frequency number the ephemerides give; 99 when none does.
    int Channel(int slot) const;

private:
    std::map<int, std::vector<GlonassEphemeris>> eph_;
};

// Earth-fixed (PZ-90) position at t, seconds since the GPS epoch.
std::array<double, 3> GlonassPosition(const GlonassEphemeris& e, double t);

// One satellite followed through time: the last state is kept, so a time
// after the one before costs a step or two instead of the way from tb.
class GlonassTrack {
public:
    std::array<double, 3> Position(const GlonassEphemeris& e, double t);

private:
    const GlonassEphemeris* eph_ = nullptr;
    double t_ = 0;
    std::array<double, 6> state_{};
};

}  // namespace quevlan::qc
