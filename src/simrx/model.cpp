/*
 * Simulates what a receiver at a fixed site measures: NextEpoch picks the next tag on a
 * millisecond grid and Observe builds the epoch for it. For each satellite above the mask Observe
 * works out range, satellite clock and delays at the reception time and half a second to either
 * side, takes the rates from these, and MakeSignal turns them into code, phase, Doppler and signal
 * strength. Random values come from hashes of the seed, a label and a key instead of a running
 * sequence, so they don't depend on the order of the calls. Only the slip totals are carried from
 * epoch to epoch, in slips_.
 */
#include "simrx/model.h"

#include <algorithm>
#include <cmath>

#include "simrx/rng.h"

namespace simrx {

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
// Squared ratio of the GPS frequencies, about 1.647: the L1 group delay times this is the one on
// L2.
constexpr double kGamma = (kL1 / kL2) * (kL1 / kL2);

// Labels of the random draws, so each value has a stream of its own.
enum Draw : std::uint64_t {
    // The labels go into the hashes, so renumbering them changes the simulated values of a given
    // seed. They must stay below 101, because MakeSignal uses label + 100 for the second hash of a
    // normal draw.
    kDrawAmbiguity = 1,
    kDrawSlip,
    kDrawSlipJump,
    kDrawCode,
    kDrawPhase,
    kDrawDoppler,
    kDrawSnr,
    kDrawClock,
};

// The offset of 100 keeps GLONASS slots apart from GPS numbers as long as those stay below 100.
std::uint64_t SatKey(const SatId& id) { return (id.system == System::kGlonass ? 100u : 0u) + id.number; }
// Eight keys per satellite leave room for the four signals: GLONASS slot 3 on L2CA gives 103 * 8 +
// 3 = 827.
std::uint64_t SignalKey(const SatId& id, Signal s) { return SatKey(id) * 8 + static_cast<std::uint64_t>(s); }

// Milliseconds since the start of GPS time.
std::int64_t TotalMs(const GpsTime& t) {
    const GpsTime n = t.Normalised();
    return static_cast<std::int64_t>(n.week) * 604'800'000 + std::llround(n.sow * 1000.0);
}

GpsTime FromTotalMs(std::int64_t ms) {
    // Splitting the count as integers first keeps the milliseconds exact until the one division.
    // ms must not be negative, or the remainder would give a negative sow.
    return GpsTime{static_cast<int>(ms / 604'800'000), static_cast<double>(ms % 604'800'000) / 1000.0};
}

}  // namespace

const char* SignalName(Signal s) {
    switch (s) {
        case Signal::kL1CA: return "L1C";
        case Signal::kL2P: return "L2P";
        case Signal::kL2C: return "L2C";
        case Signal::kL2CA: return "L2CA";
    }
    return "?";
}

bool IsL1(Signal s) { return s == Signal::kL1CA; }

// Returns null when the signal isn't there. The pointer goes into the signals vector, so it holds
// only until that vector changes.
const SignalTruth* SatelliteTruth::Find(Signal s) const {
    for (const SignalTruth& x : signals)
        if (x.signal == s) return &x;
    return nullptr;
}

const SatelliteTruth* EpochTruth::Find(SatId id) const {
    for (const SatelliteTruth& s : satellites)
        if (s.id == id) return &s;
    return nullptr;
}

// The constellation is built for second 0 of the start week, whatever the start's own second is.
// startSecond_ is where the counting of slips begins.
ObservationModel::ObservationModel(const ModelConfig& config)
    : config_(config),
      constellation_(Constellation::Nominal(GpsTime{config.start.Normalised().week, 0.0})),
      siteEcef_(ToEcef(config.site)),
      startSecond_(static_cast<long>(std::floor(config.start.Total()))) {}

double ObservationModel::ReceiverClock(const GpsTime& tag) const {
    // A steered oscillator: a small bias and a slow wander around it.
    const double bias = (Uniform(Hash(config_.seed, kDrawClock)) - 0.5) * 2e-6;
    const double dt = Diff(tag, config_.start);
    return bias + 4e-8 * std::sin(kTwoPi * dt / 5400.0);
}

// The derivative of ReceiverClock, at most about 4.7e-11 s/s. Amplitude and period must match the
// ones there, or the Doppler would no longer follow the phase; the constant bias drops out.
double ObservationModel::ReceiverClockDrift(const GpsTime& tag) const {
    const double dt = Diff(tag, config_.start);
    return 4e-8 * kTwoPi / 5400.0 * std::cos(kTwoPi * dt / 5400.0);
}

// Gives the first grid point strictly after the given time, with the grid counted from the start
// of GPS time: at 1000 ms both 345600.0 and 345600.4 lead to 345601.0. An interval of zero or less
// gives no epoch.
std::optional<GpsTime> ObservationModel::NextEpoch(const GpsTime& after, std::int64_t intervalMs) {
    if (intervalMs <= 0) return std::nullopt;
    const GpsTime a = after.Normalised();
    const std::int64_t ms =
        static_cast<std::int64_t>(a.week) * 604'800'000 + static_cast<std::int64_t>(std::floor(a.sow * 1000.0));
    return FromTotalMs((ms / intervalMs + 1) * intervalMs);
}

double ObservationModel::GeometricRange(const Satellite& sat, const GpsTime& t, Vec3* position,
                                        GpsTime* transmission) const {
    // Solves for the light time by repetition, starting from a typical 75 ms. Each pass takes the
    // satellite at t - tau, turns it into the Earth-fixed frame of reception and gets a new tau
    // from the range.
    double tau = 0.075;
    double rho = 0.0;
    Vec3 p{};
    GpsTime tt = t;
    for (int i = 0; i < 4; ++i) {
        tt = Add(t, -tau);
        // In 75 ms the Earth turns about 5.5e-6 rad, up to some 145 m at an orbit radius of 26560
        // km, so the rotation can't be left out.
        p = RotateZ(constellation_.Position(sat, tt), kEarthRate * tau);
        rho = Norm(p - siteEcef_);
        tau = rho / kSpeedOfLight;
    }
    if (position) *position = p;
    if (transmission) *transmission = tt;
    return rho;
}

// Brings the slips of one signal up to the second of the tag. Each second has its own draw, so
// skipping epochs loses no slips, and going back in time replays them from the start second with
// the same result.
const ObservationModel::SlipState& ObservationModel::Slips(std::uint64_t key, const GpsTime& tag) {
    SlipState& s = slips_[key];
    const long target = static_cast<long>(std::floor(tag.Total()));
    // A lastSecond of 0 marks an entry the map has just created.
    if (s.lastSecond == 0 || target < s.lastSecond) s = SlipState{startSecond_, 0, 0.0};
    const double p = config_.slipsPerHour / 3600.0;
    for (long sec = s.lastSecond + 1; sec <= target; ++sec) {
        // At most one slip falls in a second, with a chance of slipsPerHour / 3600. The first draw
        // is for the second after the start.
        if (Uniform(Hash(config_.seed, kDrawSlip, key, static_cast<std::uint64_t>(sec))) >= p) continue;
        ++s.count;
        const std::uint64_t h = Hash(config_.seed, kDrawSlipJump, key, static_cast<std::uint64_t>(sec));
        // A draw of 0.5 gives 1 + 20 = 21 cycles, and the lowest bit of the same hash picks the
        // direction. Whole cycles keep the ambiguity an integer.
        const double size = 1.0 + std::floor(Uniform(h) * 40.0);
        s.jump += (h & 1u) ? size : -size;
    }
    s.lastSecond = std::max(s.lastSecond, target);
    return s;
}

SignalTruth ObservationModel::MakeSignal(const Satellite& sat, Signal signal, const GpsTime& tag, double rho,
                                         double dtr, double dtrRate, double dts, double elevation, double ionoL1,
                                         double tropo, const Rates& rates) {
    SignalTruth s;
    s.signal = signal;
    const bool glo = sat.id.system == System::kGlonass;
    const bool l1 = IsL1(signal);
    s.frequency = glo ? (l1 ? GlonassL1(sat.glonassChannel) : GlonassL2(sat.glonassChannel)) : (l1 ? kL1 : kL2);
    const double lambda = kSpeedOfLight / s.frequency;
    // The ionospheric delay grows with the inverse square of the frequency: 5 m on L1 is about 8.2
    // m on GPS L2.
    const double iono = ionoL1 * (kL1 / s.frequency) * (kL1 / s.frequency);
    const double group = glo ? 0.0 : kSpeedOfLight * sat.tgd * (l1 ? 1.0 : kGamma);

    const std::uint64_t key = SignalKey(sat.id, signal);
    const double sinEl = std::sin(std::max(elevation, 0.0) * kDegree);
    // Before the losses per signal and the noise this runs from 32 dB-Hz at the horizon to 50 at
    // the zenith.
    double snr = 32.0 + 18.0 * std::pow(sinEl, 0.6);
    if (signal == Signal::kL2P) snr -= 9.0;
    if (signal == Signal::kL2C) snr -= 3.0;
    if (signal == Signal::kL2CA) snr -= 4.0;

    const std::uint64_t ms = static_cast<std::uint64_t>(TotalMs(tag));
    // The noise is tied to signal and epoch millisecond, so observing the same tag again gives the
    // same values.
    auto normal = [&](Draw d) {
        if (!config_.noise) return 0.0;
        return Normal(Hash(config_.seed, d, key, ms), Hash(config_.seed, d + 100, key, ms));
    };
    snr += 0.3 * normal(kDrawSnr);
    s.snr = std::clamp(snr, 20.0, 60.0);

    const SlipState& slips = Slips(key, tag);
    s.slipCounter = static_cast<std::uint8_t>(slips.count % 256);
    // Left out of this hash is the time, so the starting ambiguity of a signal stays the same for
    // the whole run and only slips move it.
    const double n0 = std::floor((Uniform(Hash(config_.seed, kDrawAmbiguity, key)) - 0.5) * 1.0e6);
    s.ambiguity = n0 + slips.jump;

    // Code noise depends on signal strength: 0.25 m at 44 dB-Hz and ten times that, 2.5 m, at 24.
    const double codeSigma = 0.25 * std::pow(10.0, (44.0 - s.snr) / 20.0);
    const double clocks = kSpeedOfLight * (dtr - dts);
    s.geometricRange = rho;
    s.pseudorange = rho + clocks + group + iono + tropo + codeSigma * normal(kDrawCode);
    // The ionosphere enters with the opposite sign to the code, and the group delay is in the code
    // alone.
    s.phase = (rho + clocks - iono + tropo + 0.002 * normal(kDrawPhase)) / lambda + s.ambiguity;
    const double ionoRate = rates.iono * (kL1 / s.frequency) * (kL1 / s.frequency);
    const double phaseRate = rates.rho + kSpeedOfLight * (dtrRate - rates.dts) - ionoRate + rates.tropo;
    // Differentiates the phase term by term, with the ionosphere negative as in the phase; the
    // ambiguity adds nothing, so a slip doesn't show in the Doppler.
    s.doppler = -phaseRate / lambda + 0.02 * normal(kDrawDoppler);
    return s;
}

std::optional<EpochTruth> ObservationModel::Observe(const GpsTime& tag, double maskDeg, bool glonass) {
    EpochTruth epoch;
    epoch.time = tag.Normalised();
    epoch.clockOffset = ReceiverClock(tag);
    epoch.clockDrift = ReceiverClockDrift(tag);
    // The tag is receiver time. Taking off the clock offset gives the GPS time of reception, at
    // which the geometry is evaluated; noise and slips stay keyed by the tag.
    const GpsTime tr = Add(tag, -epoch.clockOffset);
    // What the signal meets on its way at reception time t.
    struct Path {
        double rho = 0.0, dts = 0.0, iono = 0.0, tropo = 0.0;
        Vec3 position{};
        LookAngles look;
    };
    auto path = [&](const Satellite& sat, const GpsTime& t) {
        Path p;
        GpsTime tt;
        p.rho = GeometricRange(sat, t, &p.position, &tt);
        p.look = Look(config_.site, siteEcef_, p.position);
        p.dts = constellation_.ClockOffset(sat, tt);
        p.iono = kSpeedOfLight * KlobucharDelay(constellation_.Ionosphere(), config_.site, p.look, t.Normalised().sow);
        // Paths are worked out before the mask is applied, so satellites below the horizon come
        // here too; the floor holds their elevation at 0.5 degrees.
        p.tropo = TroposphereDelay(std::max(p.look.elevationDeg, 0.5), config_.site.height);
        return p;
    };
    for (const Satellite& sat : constellation_.Satellites()) {
        if (sat.id.system == System::kGlonass && !glonass) continue;
        const Path p = path(sat, tr);
        // The second test keeps satellites below the horizon out even when the mask is negative.
        if (p.look.elevationDeg < maskDeg || p.look.elevationDeg < 0.0) continue;
        // Rates by central differences, so the Doppler is the rate of the
        // phase exactly as the model builds it.
        constexpr double h = 0.5;
        // The neighbours use the same path function, light time included, so each rate belongs to
        // the very quantity that goes into the phase.
        const Path a = path(sat, Add(tr, h)), b = path(sat, Add(tr, -h));
        Rates rates;
        rates.rho = (a.rho - b.rho) / (2.0 * h);
        rates.dts = (a.dts - b.dts) / (2.0 * h);
        rates.iono = (a.iono - b.iono) / (2.0 * h);
        rates.tropo = (a.tropo - b.tropo) / (2.0 * h);

        SatelliteTruth st;
        st.id = sat.id;
        st.glonassChannel = sat.glonassChannel;
        st.elevation = p.look.elevationDeg;
        st.azimuth = p.look.azimuthDeg;
        st.position = p.position;
        st.clockOffset = p.dts;
        std::vector<Signal> signals;
        if (sat.id.system == System::kGps) {
            signals = {Signal::kL1CA, Signal::kL2P};
            if (sat.l2c) signals.push_back(Signal::kL2C);
        } else {
            signals = {Signal::kL1CA, Signal::kL2CA};
        }
        for (Signal s : signals)
            st.signals.push_back(MakeSignal(sat, s, tag, p.rho, epoch.clockOffset, epoch.clockDrift, p.dts,
                                            p.look.elevationDeg, p.iono, p.tropo, rates));
        epoch.satellites.push_back(std::move(st));
    }
    return epoch;
}

std::vector<int> ObservationModel::GpsPrns() const {
    std::vector<int> v;
    for (const Satellite& s : constellation_.Satellites())
        if (s.id.system == System::kGps) v.push_back(s.id.number);
    return v;
}

std::vector<int> ObservationModel::GlonassSlots() const {
    std::vector<int> v;
    for (const Satellite& s : constellation_.Satellites())
        if (s.id.system == System::kGlonass) v.push_back(s.id.number);
    return v;
}

// An unknown satellite gives nullopt, here and in the other lookups by number.
std::optional<sim::GpsEphemeris> ObservationModel::GpsEphemeris(int prn, const GpsTime& now) const {
    const Satellite* s = constellation_.Find({System::kGps, prn});
    if (!s) return std::nullopt;
    return constellation_.Ephemeris(*s, now);
}

std::optional<sim::GpsAlmanac> ObservationModel::GpsAlmanac(int prn, const GpsTime& now, bool withClock) const {
    const Satellite* s = constellation_.Find({System::kGps, prn});
    if (!s) return std::nullopt;
    return constellation_.Almanac(*s, now, withClock);
}

std::optional<sim::IonoUtc> ObservationModel::IonoUtc(const GpsTime& now) const {
    return constellation_.IonoUtc(now);
}

std::optional<sim::GlonassEphemeris> ObservationModel::GlonassEphemeris(int slot, const GpsTime& now) const {
    const Satellite* s = constellation_.Find({System::kGlonass, slot});
    if (!s) return std::nullopt;
    return constellation_.GlonassEphemeris(*s, now);
}

std::optional<sim::GlonassAlmanac> ObservationModel::GlonassAlmanac(int slot, const GpsTime& now) const {
    const Satellite* s = constellation_.Find({System::kGlonass, slot});
    if (!s) return std::nullopt;
    return constellation_.GlonassAlmanac(*s, now);
}

}  // namespace simrx
