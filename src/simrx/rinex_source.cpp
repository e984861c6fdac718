/*
 * Plays a recorded observation file, and a navigation file when one is given, through the
 * EpochSource interface. Open does the preparation: it reads the files, fixes the site, matches
 * signals to the file's observation types and counts cycle slips epoch by epoch. Observe then
 * looks up a single epoch and builds its satellites from those picks and slip counters. The
 * ephemeris, almanac and position queries work on the navigation records and give nothing without
 * them. After Open the data is only read, so queries may come in any order and repeat with the
 * same result.
 */
#include "simrx/rinex_source.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "simrx/constellation.h"

namespace simrx {

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
// Moscow time runs three hours ahead of UTC; GlonassEphemeris counts its day and time index on
// that scale.
constexpr double kMoscowOffset = 10800.0;
constexpr double kLightTime = 0.075;  // s, enough for look angles

struct Candidate {
    Signal signal;
    const char* attribute;  // band and code, as in "1C"
    std::uint8_t l2cTrack = 4;  // the L2C code the record names: 3 M, 4 L, 5 M+L
};
// The order sets the preference: ResolveSignals keeps the first entry of a signal whose code type
// the header lists, so with both C2W and C2P present the P signal is read from 2W and 2P is
// ignored.
constexpr Candidate kGpsCandidates[] = {{Signal::kL1CA, "1C"},    {Signal::kL2P, "2W"},    {Signal::kL2P, "2P"},
                                        {Signal::kL2P, "2Y"},     {Signal::kL2C, "2L", 4}, {Signal::kL2C, "2X", 5},
                                        {Signal::kL2C, "2S", 3}};
// GLONASS has one L2 block: C/A where the file has it, else P.
constexpr Candidate kGlonassCandidates[] = {{Signal::kL1CA, "1C"}, {Signal::kL2CA, "2C"}, {Signal::kL2P, "2P"}};

// URA index of an accuracy in metres (the upper bounds of the index).
unsigned UraIndex(double metres) {
    // A value equal to a bound still belongs to it: 2.4 gives 0, 2.5 gives 1. Above 6144, and for
    // NaN, which fails each comparison, the result is 15.
    static constexpr double kBounds[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
    for (unsigned i = 0; i < std::size(kBounds); ++i)
        if (metres <= kBounds[i]) return i;
    return 15;
}

KeplerOrbit OrbitOf(const RinexGpsNav& g) {
    KeplerOrbit o;
    o.toe = GpsTime{static_cast<int>(g.week), g.toe}.Normalised();
    o.sqrtA = g.sqrtA;
    o.e = g.e;
    o.i0 = g.i0;
    o.Omega0 = g.omega0;
    o.omega = g.omega;
    o.M0 = g.m0;
    o.deltaN = g.deltaN;
    o.OmegaDot = g.omegaDot;
    o.IDOT = g.idot;
    o.Cuc = g.cuc;
    o.Cus = g.cus;
    o.Cic = g.cic;
    o.Cis = g.cis;
    o.Crc = g.crc;
    o.Crs = g.crs;
    return o;
}

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Osculating elements of a GLONASS state vector, in the broadcast form.
KeplerOrbit OrbitOf(const RinexGlonassNav& g) {
    const Vec3 r = g.position;
    // The file's velocity is relative to the rotating Earth. Adding the Earth rate crossed with
    // the position gives the velocity in inertial axes that coincide with the Earth-fixed ones at
    // tb, which the two-body formulas below need.
    const Vec3 v = {g.velocity[0] - kEarthRate * r[1], g.velocity[1] + kEarthRate * r[0], g.velocity[2]};
    const double rr = Norm(r), vv = Dot(v, v);
    const Vec3 h = Cross(r, v);
    // Points to the ascending node: the z axis crossed with the angular momentum h.
    const Vec3 node = {-h[1], h[0], 0.0};
    // The eccentricity vector: it points to perigee and its length is e.
    const Vec3 ev = (1.0 / kGpsMu) * ((vv - kGpsMu / rr) * r - Dot(r, v) * v);
    const double e = Norm(ev);
    const double a = 1.0 / (2.0 / rr - vv / kGpsMu);
    // acos covers only half a turn, so the z component of ev decides between the angle and its
    // mirror: a perigee south of the equator means omega is past 180 degrees. The clamp absorbs
    // rounding that would push the cosine beyond 1 and make acos return NaN.
    double omega = std::acos(std::clamp(Dot(node, ev) / (Norm(node) * e), -1.0, 1.0));
    if (ev[2] < 0.0) omega = kTwoPi - omega;
    // The same choice for the true anomaly: a negative radial velocity means the satellite is
    // falling towards perigee, in the second half of its orbit.
    double nu = std::acos(std::clamp(Dot(ev, r) / (e * rr), -1.0, 1.0));
    if (Dot(r, v) < 0.0) nu = kTwoPi - nu;
    // The half-angle form keeps the quadrant: nu beyond pi gives a negative tangent and so a
    // negative E, the same angle less one turn.
    const double E = 2.0 * std::atan(std::sqrt((1.0 - e) / (1.0 + e)) * std::tan(nu / 2.0));
    KeplerOrbit o;
    o.toe = g.tb.Normalised();
    o.sqrtA = std::sqrt(a);
    o.e = e;
    o.i0 = std::acos(h[2] / Norm(h));
    // In the broadcast form the node's Earth-fixed longitude at toe is Omega0 less the Earth rate
    // times toe, so that product is added back here.
    o.Omega0 = WrapPi(std::atan2(node[1], node[0]) + kEarthRate * o.toe.sow);
    o.omega = WrapPi(omega);
    o.M0 = WrapPi(E - e * std::sin(E));
    SetGlonassDrift(o);
    return o;
}

}  // namespace

std::unique_ptr<RinexSource> RinexSource::Open(const std::string& obsPath, const std::string& navPath,
                                               const Geodetic& fallbackSite, std::string* error) {
    std::unique_ptr<RinexSource> s(new RinexSource());
    if (!ReadRinexObs(obsPath, s->obs_, error)) return nullptr;
    // Start takes the front epoch without a check, so an empty list has to be turned away here.
    if (s->obs_.epochs.empty()) {
        if (error) *error = obsPath + ": the file holds no epochs";
        return nullptr;
    }
    if (!navPath.empty()) {
        RinexNav nav;
        if (!ReadRinexNav(navPath, nav, error)) return nullptr;
        s->nav_ = std::move(nav);
    }
    s->site_ = s->obs_.approxPosition ? ToGeodetic(*s->obs_.approxPosition) : fallbackSite;
    s->siteEcef_ = ToEcef(s->site_);
    // Must come before the slip loop, which goes by picks_.
    s->ResolveSignals();
    if (!s->picks_.count('G') && !s->picks_.count('R')) {
        if (error) *error = obsPath + ": no GPS or GLONASS L1 C/A pseudoranges (C1C) in the file";
        return nullptr;
    }
    // Slip counters, advanced by every loss-of-lock flag on a phase.
    std::map<std::pair<SatId, Signal>, std::uint8_t> counters;
    // The counters run on through the file and a copy is stored for each epoch, so slips_[i]
    // belongs to epochs[i] and Observe can jump to any epoch. A phase flagged at epochs 2 and 5
    // has no entry before 2, then 1 from epoch 2 and 2 from epoch 5.
    for (const RinexEpoch& e : s->obs_.epochs) {
        for (const RinexSatObs& so : e.satellites) {
            const SatId id{so.system == 'R' ? System::kGlonass : System::kGps, so.prn};
            const auto it = s->picks_.find(so.system);
            if (it == s->picks_.end()) continue;
            for (const Pick& p : it->second) {
                if (p.phase < 0 || !so.values[static_cast<std::size_t>(p.phase)].present) continue;
                // Only bit 0 counts as a slip. The 8-bit counter goes back to 0 after 255.
                if (so.values[static_cast<std::size_t>(p.phase)].lli & 1) ++counters[{id, p.signal}];
            }
        }
        s->slips_.push_back(counters);
    }
    return s;
}

// Works from the header's types alone, so a choice holds for the whole file and not for a single
// satellite.
void RinexSource::ResolveSignals() {
    auto resolve = [this](char system, const auto& candidates) {
        std::set<Signal> done;
        for (const Candidate& c : candidates) {
            if (done.count(c.signal)) continue;
            const std::string a = c.attribute;
            Pick p{c.signal};
            p.l2cTrack = c.l2cTrack;
            p.code = obs_.TypeIndex(system, "C" + a);
            // Without a code type the candidate is passed over, even if its phase is listed. A
            // missing phase, Doppler or signal strength is accepted and stays -1.
            if (p.code < 0) continue;
            p.phase = obs_.TypeIndex(system, "L" + a);
            p.doppler = obs_.TypeIndex(system, "D" + a);
            p.snr = obs_.TypeIndex(system, "S" + a);
            picks_[system].push_back(p);
            done.insert(c.signal);
        }
        // Observe drops a satellite that has no L1 C/A, so a system without it is removed whole;
        // Open relies on this to reject the file.
        if (!done.count(Signal::kL1CA)) picks_.erase(system);
    };
    resolve('G', kGpsCandidates);
    resolve('R', kGlonassCandidates);
}

int RinexSource::GlonassChannel(int slot) const {
    // The observation header goes first, then the slot's first navigation record. With neither the
    // result is 0, which is also a real channel, so callers cannot tell the two apart.
    if (auto it = obs_.glonassChannels.find(slot); it != obs_.glonassChannels.end()) return it->second;
    if (nav_) {
        for (const RinexGlonassNav& g : nav_->glonass)
            if (g.slot == slot) return g.channel;
    }
    return 0;
}

std::optional<GpsTime> RinexSource::NextEpoch(const GpsTime& after, std::int64_t intervalMs) {
    if (intervalMs <= 0) return std::nullopt;
    // Finds the first epoch more than 0.5 ms after the given time, so a time that differs from the
    // stored one only by rounding does not return the same epoch again. The binary search needs
    // the epochs in time order.
    auto it = std::upper_bound(obs_.epochs.begin(), obs_.epochs.end(), after,
                               [](const GpsTime& t, const RinexEpoch& e) { return Diff(e.time, t) > 0.0005; });
    // Steps are aligned on WeekMs, not on the first epoch: with an interval of 1000, an epoch half
    // a second off the whole second is passed over.
    for (; it != obs_.epochs.end(); ++it)
        if (WeekMs(it->time) % intervalMs == 0) return it->time;
    return std::nullopt;
}

std::optional<EpochTruth> RinexSource::Observe(const GpsTime& tag, double maskDeg, bool glonass) {
    // Finds the first epoch that is not more than 0.5 ms before the tag. The check after it
    // rejects one too far beyond, so both must agree within 0.5 ms either way.
    auto it = std::lower_bound(obs_.epochs.begin(), obs_.epochs.end(), tag,
                               [](const RinexEpoch& e, const GpsTime& t) { return Diff(e.time, t) < -0.0005; });
    if (it == obs_.epochs.end() || std::fabs(Diff(it->time, tag)) > 0.0005) return std::nullopt;
    const auto& slips = slips_[static_cast<std::size_t>(it - obs_.epochs.begin())];
    EpochTruth epoch;
    epoch.time = it->time.Normalised();
    epoch.clockOffset = it->clockOffset.value_or(0.0);
    for (const RinexSatObs& so : it->satellites) {
        if (so.system == 'R' && !glonass) continue;
        const auto pickIt = picks_.find(so.system);
        if (pickIt == picks_.end()) continue;
        SatelliteTruth st;
        st.id = {so.system == 'R' ? System::kGlonass : System::kGps, so.prn};
        if (st.id.system == System::kGlonass) st.glonassChannel = GlonassChannel(so.prn);
        // The position is taken at the time of sending. Without a usable navigation record the
        // satellite keeps its default position and angles and the mask is not applied, so it is
        // still reported.
        if (auto pos = SatellitePosition(st.id, Add(it->time, -kLightTime))) {
            // The Earth turns while the signal travels. The rotation brings the position into the
            // Earth-fixed axes at reception, a shift of about 145 m at the radius of a GPS orbit.
            st.position = RotateZ(*pos, kEarthRate * kLightTime);
            const LookAngles look = Look(site_, siteEcef_, st.position);
            st.elevation = look.elevationDeg;
            st.azimuth = look.azimuthDeg;
            if (st.elevation < maskDeg) continue;
        }
        bool l2 = false;
        for (const Pick& p : pickIt->second) {
            // GLONASS carries one L2 block: C/A where the satellite has it, else P.
            if (st.id.system == simrx::System::kGlonass && !IsL1(p.signal) && l2) continue;
            auto value = [&so](int index) -> const RinexValue* {
                if (index < 0 || !so.values[static_cast<std::size_t>(index)].present) return nullptr;
                return &so.values[static_cast<std::size_t>(index)];
            };
            const RinexValue* code = value(p.code);
            const RinexValue* phase = value(p.phase);
            // Either value alone keeps the signal, with the other marked invalid. As this comes
            // before l2 is set, a GLONASS satellite with blank 2C values still gets its 2P block.
            if (!code && !phase) continue;
            SignalTruth s;
            s.signal = p.signal;
            s.l2cTrack = p.l2cTrack;
            const bool l1 = IsL1(p.signal);
            s.frequency = st.id.system == System::kGlonass
                              ? (l1 ? GlonassL1(st.glonassChannel) : GlonassL2(st.glonassChannel))
                              : (l1 ? kL1 : kL2);
            s.rangeValid = code != nullptr;
            s.pseudorange = code ? code->value : 0.0;
            // A phase of exactly 0 counts as absent.
            s.phaseValid = phase != nullptr && phase->value != 0.0;
            s.phase = s.phaseValid ? phase->value : 0.0;
            const RinexValue* doppler = value(p.doppler);
            s.dopplerValid = doppler != nullptr;
            s.doppler = doppler ? doppler->value : 0.0;
            const RinexValue* snr = value(p.snr);
            s.snr = snr ? snr->value : 0.0;
            // No entry means no slip so far, and the default slipCounter stands.
            if (auto c = slips.find({st.id, p.signal}); c != slips.end()) s.slipCounter = c->second;
            if (!IsL1(p.signal)) l2 = true;
            st.signals.push_back(s);
        }
        if (!st.Find(Signal::kL1CA)) continue;
        epoch.satellites.push_back(std::move(st));
    }
    return epoch;
}

// Without a navigation file the list falls back on the satellites seen in the observations.
// GlonassSlots has no such fallback and comes back empty.
std::vector<int> RinexSource::GpsPrns() const {
    std::set<int> prns;
    if (nav_) {
        for (const RinexGpsNav& g : nav_->gps) prns.insert(g.prn);
    } else {
        for (const RinexEpoch& e : obs_.epochs)
            for (const RinexSatObs& s : e.satellites)
                if (s.system == 'G') prns.insert(s.prn);
    }
    return {prns.begin(), prns.end()};
}

std::vector<int> RinexSource::GlonassSlots() const {
    std::set<int> slots;
    if (nav_) {
        for (const RinexGlonassNav& g : nav_->glonass) slots.insert(g.slot);
    }
    return {slots.begin(), slots.end()};
}

// Picks the record last sent at or before now or, if none was sent yet, the one whose toe is
// nearest. The pointer leads into nav_, which owns the record.
const RinexGpsNav* RinexSource::GpsRecord(int prn, const GpsTime& now) const {
    if (!nav_) return nullptr;
    const RinexGpsNav* inForce = nullptr;
    const RinexGpsNav* nearest = nullptr;
    double inForceAt = 0.0, nearestGap = 0.0;
    for (const RinexGpsNav& g : nav_->gps) {
        if (g.prn != prn) continue;
        const double sent = Diff(GpsTime{static_cast<int>(g.week), g.transmission}, now);
        // sent is zero or negative for a record already transmitted, and the largest such value is
        // the most recent: records sent at 7200 and 14400 with now at 10000 give -2800 and 4400,
        // so the first is taken.
        if (sent <= 0.0 && (!inForce || sent > inForceAt)) {
            inForce = &g;
            inForceAt = sent;
        }
        const double gap = std::fabs(Diff(OrbitOf(g).toe, now));
        if (!nearest || gap < nearestGap) {
            nearest = &g;
            nearestGap = gap;
        }
    }
    return inForce ? inForce : nearest;
}

const RinexGlonassNav* RinexSource::GlonassRecord(int slot, const GpsTime& now) const {
    if (!nav_) return nullptr;
    const RinexGlonassNav* inForce = nullptr;
    const RinexGlonassNav* nearest = nullptr;
    double inForceAt = 0.0, nearestGap = 0.0;
    for (const RinexGlonassNav& g : nav_->glonass) {
        if (g.slot != slot) continue;
        const double since = Diff(now, g.tb);  // a data set is sent from 15 min before its reference time
        // The smallest value from -900 up is the newest set on air: with tb at 8100 and 9900 and
        // now at 9100, since is 1000 and -800, so the set for 9900 is taken.
        if (since >= -900.0 && (!inForce || since < inForceAt)) {
            inForce = &g;
            inForceAt = since;
        }
        if (!nearest || std::fabs(since) < nearestGap) {
            nearest = &g;
            nearestGap = std::fabs(since);
        }
    }
    return inForce ? inForce : nearest;
}

// Takes the record nearest in time, sent or not, so it may use one that GpsRecord or GlonassRecord
// would not yet hand out.
std::optional<Vec3> RinexSource::SatellitePosition(SatId id, const GpsTime& t) const {
    if (!nav_) return std::nullopt;
    if (id.system == System::kGps) {
        const RinexGpsNav* best = nullptr;
        double gap = 0.0;
        for (const RinexGpsNav& g : nav_->gps) {
            if (g.prn != id.number) continue;
            const double d = std::fabs(Diff(OrbitOf(g).toe, t));
            if (!best || d < gap) {
                best = &g;
                gap = d;
            }
        }
        // More than four hours from toe there is no position rather than a far extrapolation; for
        // GLONASS below the limit is two hours from tb.
        if (!best || gap > 4 * 3600.0) return std::nullopt;
        return OrbitPosition(OrbitOf(*best), t);
    }
    const RinexGlonassNav* best = nullptr;
    double gap = 0.0;
    for (const RinexGlonassNav& g : nav_->glonass) {
        if (g.slot != id.number) continue;
        const double d = std::fabs(Diff(g.tb, t));
        if (!best || d < gap) {
            best = &g;
            gap = d;
        }
    }
    if (!best || gap > 2 * 3600.0) return std::nullopt;
    return GlonassPropagate(best->position, best->velocity, best->acceleration, Diff(t, best->tb));
}

std::optional<sim::GpsEphemeris> RinexSource::GpsEphemeris(int prn, const GpsTime& now) const {
    const RinexGpsNav* g = GpsRecord(prn, now);
    if (!g) return std::nullopt;
    sim::GpsEphemeris e;
    e.prn = static_cast<std::uint8_t>(prn);
    e.week = static_cast<std::uint16_t>(g->week);
    e.iodc = static_cast<std::uint16_t>(g->iodc);
    e.iode = static_cast<std::uint8_t>(g->iode);
    // A negative transmission time is raised to 0, as converting it to an unsigned integer would
    // be undefined, and a time past the end of the week wraps: 604830 becomes 30.
    const double tow = std::fmod(std::max(g->transmission, 0.0), kSecondsPerWeek);
    e.tow = static_cast<std::uint32_t>(tow);
    e.toc = static_cast<std::uint32_t>(std::lround(g->toc.Normalised().sow));
    e.toe = static_cast<std::uint32_t>(std::lround(g->toe));
    e.tgd = g->tgd;
    e.af2 = g->af2;
    e.af1 = g->af1;
    e.af0 = g->af0;
    e.crs = g->crs;
    e.deltaN = g->deltaN;
    e.m0 = g->m0;
    e.cuc = g->cuc;
    e.e = g->e;
    e.cus = g->cus;
    e.a = g->sqrtA * g->sqrtA;
    e.cic = g->cic;
    e.omega0 = g->omega0;
    e.cis = g->cis;
    e.i0 = g->i0;
    e.crc = g->crc;
    e.omega = g->omega;
    e.omegaDot = g->omegaDot;
    e.idot = g->idot;
    e.uraIndex = UraIndex(g->accuracy);
    // Keeps the six low health bits, while GpsAlmanac keeps eight.
    e.health = static_cast<unsigned>(g->health) & 63u;
    return e;
}

std::optional<sim::GpsAlmanac> RinexSource::GpsAlmanac(int prn, const GpsTime& now, bool withClock) const {
    const RinexGpsNav* g = GpsRecord(prn, now);
    if (!g) return std::nullopt;
    const KeplerOrbit o = OrbitOf(*g);
    // Moves the clock bias from toc to the almanac's toe: with af1 at 1e-11 and toe 7200 s after
    // toc, 7.2e-8 s is added. The af2 term is left out.
    const double bias = g->af0 + g->af1 * Diff(o.toe, g->toc);
    sim::GpsAlmanac a = MakeGpsAlmanac(prn, o, bias, g->af1, now, withClock);
    a.health = static_cast<std::uint8_t>(static_cast<unsigned>(g->health) & 0xFFu);
    return a;
}

std::optional<sim::IonoUtc> RinexSource::IonoUtc(const GpsTime& now) const {
    if (!nav_ || !nav_->gpsAlpha || !nav_->gpsBeta) return std::nullopt;
    const GpsTime n = now.Normalised();
    sim::IonoUtc u;
    u.alpha = *nav_->gpsAlpha;
    u.beta = *nav_->gpsBeta;
    u.a0 = nav_->a0.value_or(0.0);
    u.a1 = nav_->a1.value_or(0.0);
    u.tot = nav_->tot;
    // A week of 0 counts as not given, and the current week takes its place.
    u.wnt = nav_->wnt > 0 ? static_cast<unsigned>(nav_->wnt) : static_cast<unsigned>(n.week);
    u.leapSeconds = nav_->leapSeconds;
    // Equal counts before and after announce no change, so a host gets the same leap seconds on
    // either side of wnLsf and dn.
    u.leapSecondsAfter = nav_->leapSeconds;
    u.wnLsf = static_cast<unsigned>(n.week);
    u.dn = 7;
    return u;
}

std::optional<sim::GlonassEphemeris> RinexSource::GlonassEphemeris(int slot, const GpsTime& now) const {
    const RinexGlonassNav* g = GlonassRecord(slot, now);
    if (!g) return std::nullopt;
    const int leap = nav_->leapSeconds;
    // tb is on the GPS scale: taking off the leap seconds gives UTC, and three hours more give
    // Moscow time. With 18 leap seconds, a tb of 21:00:18 becomes 00:00:00 of the next day, so the
    // day is taken after the shift.
    const GpsTime msk = Add(g->tb, kMoscowOffset - leap);
    const long day = GpsDayOf(msk);
    const GpsTime dayStart = GpsTime{0, static_cast<double>(day) * kSecondsPerDay}.Normalised();
    sim::GlonassEphemeris e;
    e.satellite = static_cast<std::uint8_t>(slot);
    e.dayNumber = static_cast<std::uint16_t>(DateOfGpsDay(day).dayOfYear);
    // Counts quarter hours since Moscow midnight: 03:00 is 10800 s, so the index is 12.
    e.timeIndex = static_cast<std::uint8_t>(std::lround(Diff(msk, dayStart) / 900.0));
    e.addedSeconds = static_cast<std::uint8_t>(leap);
    e.position = g->position;
    e.velocity = g->velocity;
    e.acceleration = g->acceleration;
    // The sign is turned here, while GlonassAlmanac passes minusTauN on as it is.
    e.field101 = -g->minusTauN;
    e.field109 = g->gammaN;
    e.field25 = static_cast<std::int8_t>(g->channel);  // frequency number k
    return e;
}

std::optional<sim::GlonassAlmanac> RinexSource::GlonassAlmanac(int slot, const GpsTime& now) const {
    const RinexGlonassNav* g = GlonassRecord(slot, now);
    if (!g) return std::nullopt;
    sim::GlonassAlmanac a = MakeGlonassAlmanac(slot, OrbitOf(*g), g->minusTauN, g->gammaN, now);
    // Any nonzero health in the file becomes 1.
    a.health = g->health != 0.0 ? 1 : 0;
    return a;
}

}  // namespace simrx
