#pragma once
// The built-in constellation: 31 GPS satellites in six planes and 24 GLONASS
// satellites in three, each with its orbit, clock and signals, and the
// broadcast data a receiver would hand out for them (ephemerides, almanacs,
// ionosphere and UTC parameters) derived from the same orbits and clocks.

#include <optional>
#include <vector>

#include "sim/packets.h"
#include "simrx/geodesy.h"
#include "simrx/gps_time.h"
#include "simrx/orbit.h"

namespace simrx {

enum class System : std::uint8_t { kGps, kGlonass };

struct SatId {
    System system = System::kGps;
    int number = 1;  // GPS PRN 1 to 32, GLONASS slot 1 to 24
    friend bool operator==(const SatId&, const SatId&) = default;
    friend bool operator<(const SatId& a, const SatId& b) {
        return a.system != b.system ? a.system < b.system : a.number < b.number;
    }
};

struct Satellite {
    SatId id;
    KeplerOrbit orbit;
    // Satellite clock minus GPS time: bias at the orbit's reference time and
    // its rate (GPS adds the relativistic term of the eccentric orbit).
    double clockBias = 0.0;  // s
    double clockRate = 0.0;  // s/s
    double tgd = 0.0;  // GPS group delay, s
    int glonassChannel = 0;  // frequency channel number, -7 to 6
    bool l2c = false;  // GPS satellite that transmits L2C
};

class Constellation {
public:
    // The nominal constellation with its elements given at reference (the
    // start of a GPS week, so the broadcast node longitude is the element).
    static Constellation Nominal(const GpsTime& reference);
    // An empty constellation that only broadcast data fill (RINEX playback).
    Constellation() = default;

    const std::vector<Satellite>& Satellites() const { return satellites_; }
    const Satellite* Find(SatId id) const;
    const GpsTime& Reference() const { return reference_; }

    Vec3 Position(const Satellite& sat, const GpsTime& t) const;
    double ClockOffset(const Satellite& sat, const GpsTime& t) const;

    const Klobuchar& Ionosphere() const { return iono_; }

    // Broadcast data in force at now.
    sim::GpsEphemeris Ephemeris(const Satellite& sat, const GpsTime& now) const;
    sim::GpsAlmanac Almanac(const Satellite& sat, const GpsTime& now, bool withClock) const;
    sim::IonoUtc IonoUtc(const GpsTime& now) const;
    sim::GlonassEphemeris GlonassEphemeris(const Satellite& sat, const GpsTime& now) const;
    sim::GlonassAlmanac GlonassAlmanac(const Satellite& sat, const GpsTime& now) const;

    // The reference time of the GPS ephemeris in force at now: the next even
    // two hours, as the control segment cuts over its data sets.
    static GpsTime EphemerisToe(const GpsTime& now);
    // The GLONASS reference time in force at now (half-hour steps), and the
    // 15-minute index and day number (Moscow day, GPS calendar) it is sent as.
    struct GlonassEpoch {
        GpsTime tb;
        int dayOfYear = 1;
        int index = 0;
    };
    static GlonassEpoch GlonassReference(const GpsTime& now);

private:
    GpsTime reference_;
    std::vector<Satellite> satellites_;
    Klobuchar iono_;
};

// Almanacs of an orbit and clock given by their elements (the built-in
// constellation and RINEX playback share them). The GLONASS almanac gives
// the first ascending node of the Moscow day of now.
sim::GpsAlmanac MakeGpsAlmanac(int prn, const KeplerOrbit& orbit, double clockBias, double clockRate,
                               const GpsTime& now, bool withClock);
sim::GlonassAlmanac MakeGlonassAlmanac(int slot, const KeplerOrbit& orbit, double clockBias, double clockRate,
                                       const GpsTime& now);

// Secular node and perigee rates of the Earth's flattening for a GLONASS
// orbit, in the form the almanac users assume.
void SetGlonassDrift(KeplerOrbit& orbit);

// The force model of the GLONASS ephemeris user (central body, J2, the
// turning frame; Earth-fixed), and its integration over dt seconds with the
// ephemeris' constant accelerations added.
Vec3 GlonassModelAcceleration(const Vec3& r, const Vec3& v);
Vec3 GlonassPropagate(const Vec3& r, const Vec3& v, const Vec3& acc, double dt, Vec3* velocity = nullptr);

// Frequency and wavelength of a carrier.
double GlonassL1(int channel);
double GlonassL2(int channel);

}  // namespace simrx
