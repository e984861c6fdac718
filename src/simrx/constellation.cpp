/*
 * Builds a repeatable GPS and GLONASS constellation and derives from it the data its satellites
 * broadcast. Nominal fills the satellite list once, with elements that hold at one reference time;
 * positions and clock offsets are computed from them for whatever time is asked. The ephemeris and
 * almanac builders keep no state: they pick the reference time that applies at the given moment,
 * bring orbit and clock to it and fill the message. Messages and true positions thus come from the
 * same elements, and a change to those elements moves both.
 */
#include "simrx/constellation.h"

#include <algorithm>
#include <cmath>

namespace simrx {

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
constexpr double kMoscowOffset = 10800.0;

// GLONASS: nominal period and the node and perigee drift of the Earth's
// flattening, in the form a receiver's almanac handling assumes.
constexpr double kGlonassPeriod = 40544.0;  // s, 11 h 15 min 44 s
constexpr double kGlonassInclination = 64.8;  // degrees
constexpr double kGlonassJ2Rate = 1.010028502314815e-6;  // rad/s
constexpr double kGlonassEarthRadius = 6378136.0;

// Where each GPS satellite sits: plane (A to F) and argument of latitude at
// the reference time, degrees. Six planes of five or six satellites, evenly
// spaced in each plane and 25 degrees on from plane to plane, which keeps 8
// to 11 satellites above 10 degrees at mid latitudes; PRN 4 is not in
// service.
struct GpsSlot {
    int prn;
    int plane;
    double u0;
};
constexpr GpsSlot kGpsSlots[] = {
    {24, 0, 359.4}, {31, 0, 71.7}, {30, 0, 143.3}, {7, 0, 216.5}, {9, 0, 288.3},
    {16, 1, 24.8}, {25, 1, 96.9}, {28, 1, 169.2}, {12, 1, 240.6}, {26, 1, 313.5},
    {29, 2, 49.5}, {27, 2, 122.7}, {8, 2, 194.7}, {17, 2, 265.3}, {19, 2, 338.1},
    {2, 3, 75.6}, {1, 3, 135.6}, {21, 3, 195.6}, {6, 3, 254.8}, {11, 3, 314.3}, {18, 3, 14.5},
    {3, 4, 100.1}, {10, 4, 171.6}, {5, 4, 243.3}, {20, 4, 316.6}, {22, 4, 28.0},
    {32, 5, 125.4}, {15, 5, 197.5}, {13, 5, 269.3}, {14, 5, 341.7}, {23, 5, 52.4},
};
constexpr double kGpsNode0 = 0.0;  // degrees, plane A; the others every 60
constexpr double kGpsSqrtA = 5153.65;
constexpr int kL2cPrns[] = {1, 3, 5, 6, 7, 8, 9, 10, 12, 14, 15, 17, 18, 24, 25, 26, 27, 29, 30, 31, 32};

// GLONASS frequency channels by slot (antipodal slots share a channel).
constexpr int kGlonassChannels[24] = {1, -4, 5, 6, 1, -4, 5, 6, -2, -7, 0, -1,
                                      -2, -7, 0, -1, 4, -3, 3, 2, 4, -3, 3, 2};
constexpr double kGlonassNode0 = 215.0;  // degrees, plane 1; the others every 120

// The small variations are fixed functions of the PRN, not random draws, so each run gets the same
// satellites and can be compared with an earlier one.
Satellite MakeGps(const GpsSlot& s, const GpsTime& ref) {
    const double p = s.prn;
    Satellite sat;
    sat.id = {System::kGps, s.prn};
    KeplerOrbit& o = sat.orbit;
    o.toe = ref;
    o.sqrtA = kGpsSqrtA + 0.02 * std::sin(1.7 * p);
    // Stays between 0.002 and 0.0164. PRN 24 gives 168 % 25 = 18, so 0.0128.
    o.e = 0.002 + 0.0006 * ((s.prn * 7) % 25);
    // The remainder less 5 runs from -5 to 5, which keeps the inclination within 0.75 degrees of
    // 55.
    o.i0 = (55.0 + 0.15 * ((s.prn * 3) % 11 - 5)) * kDegree;
    o.Omega0 = WrapPi((kGpsNode0 + 60.0 * s.plane + 0.4 * std::sin(p)) * kDegree);
    o.omega = WrapPi(((s.prn * 47) % 360) * kDegree);
    // The slot fixes the angle from the node, so the perigee is taken off to leave the anomaly.
    // PRN 24 has its perigee at 48 degrees and u0 at 359.4, which leaves 311.4 before wrapping.
    // Using the mean anomaly for the true one shifts the satellite only slightly at these small
    // eccentricities.
    o.M0 = WrapPi(s.u0 * kDegree - o.omega);
    o.deltaN = 4.5e-9 + 0.5e-9 * std::sin(p);
    o.OmegaDot = -8.0e-9 + 0.3e-9 * std::cos(p);
    o.IDOT = 2.0e-10 * std::sin(2.0 * p);
    o.Cuc = -2.0e-6 + 1.5e-6 * std::sin(0.9 * p);
    o.Cus = 7.0e-6 + 2.0e-6 * std::cos(1.3 * p);
    o.Crc = 230.0 + 40.0 * std::sin(0.6 * p);
    o.Crs = -40.0 + 60.0 * std::cos(1.1 * p);
    o.Cic = 1.0e-7 * std::sin(2.3 * p);
    o.Cis = -5.0e-8 * std::cos(1.9 * p);
    sat.clockBias = 3.0e-4 * std::sin(1.3 * p);
    sat.clockRate = 3.0e-12 * std::cos(2.1 * p);
    sat.tgd = 5.0e-9 * std::sin(0.9 * p);
    sat.l2c = std::find(std::begin(kL2cPrns), std::end(kL2cPrns), s.prn) != std::end(kL2cPrns);
    return sat;
}

// The slot must be 1 to 24, because it indexes the channel table directly. Slots 1 to 8 fall in
// plane 0, 9 to 16 in plane 1 and 17 to 24 in plane 2.
Satellite MakeGlonass(int slot, const GpsTime& ref) {
    const int plane = (slot - 1) / 8;
    const double q = slot;
    Satellite sat;
    sat.id = {System::kGlonass, slot};
    sat.glonassChannel = kGlonassChannels[slot - 1];
    KeplerOrbit& o = sat.orbit;
    o.toe = ref;
    const double n = kTwoPi / kGlonassPeriod;
    // Kepler's third law turns the period into the semi-major axis, about 25,508 km.
    const double a = std::cbrt(kGpsMu / (n * n));
    o.sqrtA = std::sqrt(a);
    o.e = 0.0004 + 0.0002 * (slot % 7);
    o.i0 = (kGlonassInclination + 0.1 * std::sin(q)) * kDegree;
    // Reads sqrtA and i0, so both have to be set before this call.
    SetGlonassDrift(o);
    o.Omega0 = WrapPi((kGlonassNode0 + 120.0 * plane) * kDegree);
    o.omega = WrapPi(((slot * 37) % 360) * kDegree);
    // Eight slots sit 45 degrees apart, and each plane is shifted 15 degrees from the one before:
    // slot 10 gets 45 + 15 = 60, plus the small cosine term.
    const double u0 = 45.0 * ((slot - 1) % 8) + 15.0 * plane + 0.3 * std::cos(q);
    o.M0 = WrapPi(u0 * kDegree - o.omega);
    sat.clockBias = 1.0e-4 * std::sin(0.8 * q);
    sat.clockRate = 1.0e-12 * std::cos(1.7 * q);
    return sat;
}

// Puts all the days into the seconds of week 0 and leaves it to Normalised to carry them into
// weeks: day 8 becomes week 1, second 86400.
GpsTime StartOfGpsDay(long gpsDay) { return GpsTime{0, static_cast<double>(gpsDay) * kSecondsPerDay}.Normalised(); }

}  // namespace

double GlonassL1(int channel) { return kGloL1Base + kGloL1Step * channel; }
double GlonassL2(int channel) { return kGloL2Base + kGloL2Step * channel; }

// The force model of the GLONASS ephemeris user (central body, J2, the
// turning frame), Earth-fixed.
Vec3 GlonassModelAcceleration(const Vec3& r, const Vec3& v) {
    constexpr double mu = 398600.4418e9, ae = 6378136.0, j2 = 1082625.75e-9, w = 7.292115e-5;
    const double rr = Norm(r), r2 = rr * rr;
    // Both factors multiply a position component: c is the central attraction, j the flattening
    // term. zz goes from 0 over the equator to 5 over a pole, which takes the z factor from 3 to
    // -2. The centrifugal and Coriolis terms appear only in x and y because the frame turns about
    // z. The position must not be the Earth's centre, as its length is a divisor.
    const double c = -mu / (r2 * rr), j = -1.5 * j2 * mu * ae * ae / (r2 * r2 * rr);
    const double zz = 5.0 * r[2] * r[2] / r2;
    return {c * r[0] + j * r[0] * (1.0 - zz) + w * w * r[0] + 2.0 * w * v[1],
            c * r[1] + j * r[1] * (1.0 - zz) + w * w * r[1] - 2.0 * w * v[0],
            c * r[2] + j * r[2] * (3.0 - zz)};
}

Vec3 GlonassPropagate(const Vec3& r0, const Vec3& v0, const Vec3& acc, double dt, Vec3* velocity) {
    // Runge-Kutta steps of at most 30 s, as the ephemeris user integrates.
    const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(dt) / 30.0)));
    // h carries the sign of dt, so integration also runs backwards: -100 s takes 4 steps of -25 s.
    // With dt = 0 the minimum of one step avoids dividing by zero, and the state comes back
    // unchanged.
    const double h = dt / steps;
    Vec3 r = r0, v = v0;
    auto f = [&acc](const Vec3& rr, const Vec3& vv) { return GlonassModelAcceleration(rr, vv) + acc; };
    for (int i = 0; i < steps; ++i) {
        // The r slopes are velocities and the v slopes accelerations. Each stage needs both slopes
        // of the stage before it, because the Coriolis term makes acceleration depend on velocity.
        const Vec3 k1v = f(r, v), k1r = v;
        const Vec3 k2v = f(r + (h / 2) * k1r, v + (h / 2) * k1v), k2r = v + (h / 2) * k1v;
        const Vec3 k3v = f(r + (h / 2) * k2r, v + (h / 2) * k2v), k3r = v + (h / 2) * k2v;
        const Vec3 k4v = f(r + h * k3r, v + h * k3v), k4r = v + h * k3v;
        r = r + (h / 6) * (k1r + 2.0 * k2r + 2.0 * k3r + k4r);
        v = v + (h / 6) * (k1v + 2.0 * k2v + 2.0 * k3v + k4v);
    }
    if (velocity) *velocity = v;
    return r;
}


Constellation Constellation::Nominal(const GpsTime& reference) {
    Constellation c;
    c.reference_ = reference.Normalised();
    for (const GpsSlot& s : kGpsSlots) c.satellites_.push_back(MakeGps(s, c.reference_));
    // The slot table goes plane by plane, so the GPS satellites are put in PRN order here. GLONASS
    // is appended afterwards in slot order and ranks after GPS, which leaves the whole list in
    // SatId order.
    std::sort(c.satellites_.begin(), c.satellites_.end(),
              [](const Satellite& a, const Satellite& b) { return a.id < b.id; });
    for (int slot = 1; slot <= 24; ++slot) c.satellites_.push_back(MakeGlonass(slot, c.reference_));
    c.iono_.alpha = {1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8};
    c.iono_.beta = {90112.0, 16384.0, -196608.0, -65536.0};
    return c;
}

// The result points into satellites_, so it must not outlive this constellation. An unknown id
// gives null.
const Satellite* Constellation::Find(SatId id) const {
    for (const Satellite& s : satellites_)
        if (s.id == id) return &s;
    return nullptr;
}

Vec3 Constellation::Position(const Satellite& sat, const GpsTime& t) const { return OrbitPosition(sat.orbit, t); }

double Constellation::ClockOffset(const Satellite& sat, const GpsTime& t) const {
    double E = 0.0;
    // Called only for the eccentric anomaly it returns through E; the position is dropped. The
    // relativistic term below needs that angle.
    OrbitPosition(sat.orbit, t, &E);
    double dt = sat.clockBias + sat.clockRate * Diff(t, sat.orbit.toe);
    if (sat.id.system == System::kGps) dt += kRelativityF * sat.orbit.e * sat.orbit.sqrtA * std::sin(E);
    return dt;
}

GpsTime Constellation::EphemerisToe(const GpsTime& now) {
    const GpsTime n = now.Normalised();
    // The added 1 makes the result lie strictly after now: second 7200 gives 14400, not 7200. In
    // the last two hours of a week it reaches 604800, which Normalised turns into second 0 of the
    // next week.
    return GpsTime{n.week, (std::floor(n.sow / 7200.0) + 1.0) * 7200.0}.Normalised();
}

Constellation::GlonassEpoch Constellation::GlonassReference(const GpsTime& now) {
    // Moscow time on the GPS calendar: UTC + 3 h.
    const GpsTime msk = Add(now, kMoscowOffset - kLeapSeconds);
    long day = GpsDayOf(msk);
    const double tod = Diff(msk, StartOfGpsDay(day));
    // Rounds to the nearest half hour and doubles it, since the index counts quarter hours: 2800 s
    // into the day is 1.56 half hours, so 2, giving index 4 (3600 s).
    int index = static_cast<int>(std::lround(tod / 1800.0)) * 2;
    // From 23:45 on, rounding reaches 96, which is midnight of the next day. The day has to
    // advance with the index, or the reference time would jump back 24 hours.
    if (index >= 96) {
        index = 0;
        ++day;
    }
    GlonassEpoch g;
    g.index = index;
    g.dayOfYear = DateOfGpsDay(day).dayOfYear;
    // Undoes the shift made at the top, so tb is GPS time again while the index and day number
    // stay on Moscow time.
    g.tb = Add(StartOfGpsDay(day), 900.0 * index + kLeapSeconds - kMoscowOffset);
    return g;
}

sim::GpsEphemeris Constellation::Ephemeris(const Satellite& sat, const GpsTime& now) const {
    const GpsTime toe = EphemerisToe(now);
    // The elements change with time, so they are brought to the new toe before being copied.
    // Sending the stored ones with this toe would put the satellite elsewhere.
    const KeplerOrbit o = Rereference(sat.orbit, toe);
    const GpsTime n = now.Normalised();
    sim::GpsEphemeris e;
    e.prn = static_cast<std::uint8_t>(sat.id.number);
    e.week = static_cast<std::uint16_t>(toe.week);
    // Numbers the two-hour sets in sequence, so that neighbouring sets differ in their issue. The
    // low 8 bits repeat after 256 sets, a little over 21 days.
    const long issue = static_cast<long>(std::floor(toe.Total() / 7200.0));
    e.iode = static_cast<std::uint8_t>(issue % 256);
    e.iodc = e.iode;
    e.tow = static_cast<std::uint32_t>(std::floor(n.sow / 6.0) * 6.0);
    e.toe = static_cast<std::uint32_t>(toe.sow);
    e.toc = e.toe;
    e.tgd = sat.tgd;
    e.af2 = 0.0;
    e.af1 = sat.clockRate;
    // The stored bias holds at the orbit's own reference time, so the drift up to toe is added
    // here.
    e.af0 = sat.clockBias + sat.clockRate * Diff(toe, sat.orbit.toe);
    e.crs = o.Crs;
    e.deltaN = o.deltaN;
    e.m0 = o.M0;
    e.cuc = o.Cuc;
    e.e = o.e;
    e.cus = o.Cus;
    e.a = o.sqrtA * o.sqrtA;
    e.cic = o.Cic;
    e.omega0 = o.Omega0;
    e.cis = o.Cis;
    e.i0 = o.i0;
    e.crc = o.Crc;
    e.omega = o.omega;
    e.omegaDot = o.OmegaDot;
    e.idot = o.IDOT;
    return e;
}

sim::GpsAlmanac Constellation::Almanac(const Satellite& sat, const GpsTime& now, bool withClock) const {
    return MakeGpsAlmanac(sat.id.number, sat.orbit, sat.clockBias, sat.clockRate, now, withClock);
}

sim::GpsAlmanac MakeGpsAlmanac(int prn, const KeplerOrbit& orbit, double clockBias, double clockRate,
                               const GpsTime& now, bool withClock) {
    const GpsTime n = now.Normalised();
    // Rounds down, so unlike the ephemeris toe this time is not ahead of now: second 10000 gives
    // 8192.
    const GpsTime toa{n.week, std::floor(n.sow / 4096.0) * 4096.0};
    const KeplerOrbit o = Rereference(orbit, toa);
    sim::GpsAlmanac a;
    a.prn = static_cast<std::uint8_t>(prn);
    a.withClock = withClock;
    a.decodeTime = static_cast<std::uint32_t>(std::floor(n.sow));
    a.week = static_cast<std::uint16_t>(toa.week);
    a.toa = static_cast<std::uint32_t>(toa.sow);
    // No mean-motion correction in an almanac: the axis absorbs it, so the
    // satellite keeps its place along the orbit.
    const double mm = o.MeanMotion();
    a.sqrtA = std::sqrt(std::cbrt(kGpsMu / (mm * mm)));
    a.e = o.e;
    a.inclination = o.i0;
    a.omegaDot = o.OmegaDot;
    a.omega0 = o.Omega0;
    a.omega = o.omega;
    a.m0 = o.M0;
    a.health = 0;
    // The drift counts from the original orbit's toe, where clockBias holds, and not from the
    // moved copy o.
    a.af0 = clockBias + clockRate * Diff(toa, orbit.toe);
    a.af1 = clockRate;
    return a;
}

sim::IonoUtc Constellation::IonoUtc(const GpsTime& now) const {
    const GpsTime n = now.Normalised();
    sim::IonoUtc u;
    u.alpha = iono_.alpha;
    u.beta = iono_.beta;
    u.a0 = 1.862645149230957e-9;
    u.a1 = 8.881784197001252e-16;
    u.tot = std::floor(n.sow / 4096.0) * 4096.0;
    u.wnt = static_cast<unsigned>(n.week);
    u.leapSeconds = kLeapSeconds;
    // No change announced: the week of the change is the current one, so an
    // 8-bit week completes without ambiguity.
    u.leapSecondsAfter = kLeapSeconds;
    u.wnLsf = static_cast<unsigned>(n.week);
    u.dn = 7;
    return u;
}

sim::GlonassEphemeris Constellation::GlonassEphemeris(const Satellite& sat, const GpsTime& now) const {
    const GlonassEpoch g = GlonassReference(now);
    sim::GlonassEphemeris e;
    e.satellite = static_cast<std::uint8_t>(sat.id.number);
    e.dayNumber = static_cast<std::uint16_t>(g.dayOfYear);
    e.timeIndex = static_cast<std::uint8_t>(g.index);
    e.addedSeconds = kLeapSeconds;
    // Position, velocity and residual acceleration are all taken at tb, the instant the time index
    // names. There the force model plus the residual equals the orbit's own acceleration, so
    // GlonassPropagate started from this state departs from the orbit only gradually.
    const Vec3 r = OrbitPosition(sat.orbit, g.tb);
    const Vec3 v = OrbitVelocity(sat.orbit, g.tb);
    // What the user's force model leaves out, as the luni-solar terms would be.
    const Vec3 acc = OrbitAcceleration(sat.orbit, g.tb) - GlonassModelAcceleration(r, v);
    e.position = r;
    e.velocity = v;
    e.acceleration = acc;
    e.field101 = -ClockOffset(sat, g.tb);  // tau_n: satellite time + tau_n = system time
    e.field109 = sat.clockRate;  // gamma_n
    e.field25 = static_cast<std::int8_t>(sat.glonassChannel);  // frequency number k
    return e;
}

sim::GlonassAlmanac Constellation::GlonassAlmanac(const Satellite& sat, const GpsTime& now) const {
    return MakeGlonassAlmanac(sat.id.number, sat.orbit, sat.clockBias, sat.clockRate, now);
}

sim::GlonassAlmanac MakeGlonassAlmanac(int slot, const KeplerOrbit& o, double clockBias, double clockRate,
                                       const GpsTime& now) {
    const GpsTime msk = Add(now, kMoscowOffset - kLeapSeconds);
    const long day = GpsDayOf(msk);
    const GpsTime dayStart = StartOfGpsDay(day);
    const GpsTime from = Add(dayStart, -kMoscowOffset);
    // First ascending node of the Moscow day.
    const double rate = o.MeanMotion() + o.perigeeRate;
    double u = std::fmod(ArgumentOfLatitude(o, from), kTwoPi);
    if (u < 0.0) u += kTwoPi;
    // A first estimate that assumes uniform motion: at 270 degrees a quarter turn is left, about
    // 10,136 s.
    GpsTime node = Add(from, (kTwoPi - u) / rate);
    // The eccentric orbit does not move uniformly, so the leftover angle is turned into time and
    // taken off, repeatedly. Wrapping makes an angle just under a full turn count as slightly
    // before the node, which keeps the search at the same crossing.
    for (int i = 0; i < 6; ++i) node = Add(node, -WrapPi(ArgumentOfLatitude(o, node)) / rate);
    const double tk = Diff(node, o.toe);
    sim::GlonassAlmanac a;
    a.slot = static_cast<std::uint8_t>(slot);
    a.dayNumber = static_cast<std::uint16_t>(DateOfGpsDay(day).dayOfYear);
    a.e = o.e;
    a.omega = WrapPi(o.omega + o.perigeeRate * tk);
    a.period = kTwoPi / rate;
    // Longitude of the node on the turning Earth: the node's own drift less the Earth's rotation
    // since toe, and less its rotation from the start of the week to toe, because Omega0 refers to
    // the week's start.
    a.lambda = WrapPi(o.Omega0 + (o.OmegaDot - kEarthRate) * tk - kEarthRate * o.toe.sow);
    a.tLambda = Diff(node, dayStart) + kMoscowOffset;
    a.inclination = o.i0;
    a.tau = -(clockBias + clockRate * tk);
    a.health = 0;
    return a;
}

// Needs a non-zero sqrtA and the final i0; call it again if either changes. The perigee factor is
// zero near 63.4 degrees, so at 64.8 it is only about -0.09 and the perigee drifts slowly
// backwards.
void SetGlonassDrift(KeplerOrbit& o) {
    const double a = o.sqrtA * o.sqrtA;
    const double k = std::pow(kGlonassEarthRadius / a, 3.5);
    const double c = std::cos(o.i0);
    o.OmegaDot = c * k * (-2.0 * kGlonassJ2Rate);
    o.perigeeRate = (5.0 * c * c - 1.0) * k * kGlonassJ2Rate;
}

}  // namespace simrx
