/*
 * Turns observed epochs into receiver records: RT27 for multi-system models, RT17 for the others,
 * with position, weather and WAAS packets between them. An epoch is first reduced to the
 * satellites and signals the record can hold, then converted to the record's units and signs, then
 * packed. The conversions rely on that reduction, since they expect a usable L1 signal on each
 * satellite. The stream keeps state between epochs (slip counters, an epoch count and the last
 * weather and WAAS times), so epochs should be written once each and in time order. The simulated
 * fixes, weather and WAAS contents are computed from time and seed, so they repeat exactly.
 */
#include "simrx/records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "sim/paging.h"
#include "simrx/receiver_model.h"
#include "simrx/rng.h"

namespace simrx {

namespace {

// The limits sit just inside what the fields hold: 2^32 steps of 2^-7 m end at 33,554,432 m, and a
// signed two-byte count of 2^-8 m ends at 128 m.
constexpr double kMaxRt27Range = 33'554'431.0;  // 4 bytes at 2^-7 m
constexpr double kMaxRt27RangeDiff = 127.0;  // 2 bytes at 2^-8 m
constexpr double kMaxRt27Phase = 4.29e9;  // 6 bytes at 2^-15 cycles
constexpr double kMaxRt27Doppler = 32767.0;  // 3 bytes at 2^-8 Hz
constexpr double kMaxConciseSnr = 63.5;  // 1 byte at 0.25

// Rounds to a multiple of 2^-k. With k = 7, 20000000.003 m becomes 2560000000.384 steps, rounds to
// 2560000000 and comes back as 20000000.0 m.
double Quantise(double v, int k) { return std::round(std::ldexp(v, k)) / std::ldexp(1.0, k); }

// The model's signal strength in the amplitude units of the K210 family,
// which its reader turns back into dB-Hz.
double K210L1Units(double dbhz) { return std::sqrt(std::pow(10.0, dbhz / 10.0) / 230.0); }
// L2 has its own scale and an offset of 5: 40 dB-Hz gives 5 + sqrt(10000 / 50), about 19.1.
double K210L2Units(double dbhz) { return 5.0 + std::sqrt(std::pow(10.0, dbhz / 10.0) / 50.0); }

// Tells whether a signal's values fit the record fields. The absolute range is tested for L1
// alone, as the other signals are written as differences from L1 and Select tests those.
bool Fits(const SignalTruth& s, bool l1) {
    if (!std::isfinite(s.pseudorange) || !std::isfinite(s.phase) || !std::isfinite(s.doppler)) return false;
    if (l1 && (s.pseudorange <= 0.0 || s.pseudorange >= kMaxRt27Range)) return false;
    // Written as positive comparisons, so a signal strength that is not a number fails too.
    return std::fabs(s.phase) < kMaxRt27Phase && std::fabs(s.doppler) < kMaxRt27Doppler && s.snr >= 0.0 &&
           s.snr < 6000.0;
}

// Writes the low bits of value, most significant first, and clears bits as well as setting them,
// so a field can be overwritten. Type 2 in six bits at position 0 makes the top of byte 7 read
// 000010.
void SetBits(std::array<std::uint8_t, sim::kWaasMessageBytes>& m, int firstBit, int width, std::uint64_t value) {
    // Message bit p counts from the most significant bit of byte 7; data bit
    // k (from 1) is message bit k + 5, after the 6-bit message type.
    for (int i = 0; i < width; ++i) {
        const int p = firstBit + i;
        const bool on = (value >> (width - 1 - i)) & 1u;
        auto& byte = m[7 + p / 8];
        const auto mask = static_cast<std::uint8_t>(0x80u >> (p % 8));
        byte = on ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
    }
}
// Data bit 211 is message bit 216, the top bit of byte 34.
void SetData(std::array<std::uint8_t, sim::kWaasMessageBytes>& m, int dataBit, int width, std::uint64_t value) {
    SetBits(m, dataBit + 5, width, value);
}

}  // namespace

EpochStream::EpochStream(const StreamOptions& options, EpochSource& source)
    : options_(options),
      source_(source),
      rt27_(MultiSystem(options.receiverId)),
      glonass_(GlonassCapable(options.receiverId)) {}

// Reduces an epoch to what the record can carry while keeping its time and clock values. The
// result is what both the packets and the reported truth are made from.
EpochTruth EpochStream::Select(const EpochTruth& epoch, const std::set<SatId>& disabled) const {
    EpochTruth out = epoch;
    out.satellites.clear();
    for (const SatelliteTruth& s : epoch.satellites) {
        if (disabled.count(s.id)) continue;
        if (s.id.system == System::kGlonass && (!rt27_ || !glonass_)) continue;
        SatelliteTruth kept = s;
        kept.signals.clear();
        const SignalTruth* l1 = s.Find(Signal::kL1CA);
        // Without a usable L1 range the whole satellite goes: the other ranges are relative to L1,
        // and ToRt17 uses the L1 pointer without testing it.
        if (!l1 || !Fits(*l1, true) || !l1->rangeValid) continue;
        for (const SignalTruth& sig : s.signals) {
            if (sig.signal == Signal::kL1CA) {
                kept.signals.push_back(sig);
                continue;
            }
            if (!rt27_ && sig.signal != Signal::kL2P) continue;  // RT17 has one L2 block
            if (!Fits(sig, false)) continue;
            // An invalid range is written as zero, so the difference matters for valid ones only.
            if (sig.rangeValid && std::fabs(sig.pseudorange - l1->pseudorange) >= kMaxRt27RangeDiff) continue;
            kept.signals.push_back(sig);
        }
        // ToRt27 must meet L1 before the other signals, because their differences need the L1
        // range already written. The order of the Signal enumerators provides this.
        std::stable_sort(kept.signals.begin(), kept.signals.end(),
                         [](const SignalTruth& a, const SignalTruth& b) { return a.signal < b.signal; });
        out.satellites.push_back(std::move(kept));
    }
    // When there are too many satellites the highest ones stay, and the survivors are then put
    // back into ID order. Below the limit the source's order is left alone.
    const std::size_t limit = rt27_ ? kRt27MaxSatellites : kRt17MaxSatellites;
    if (out.satellites.size() > limit) {
        std::stable_sort(out.satellites.begin(), out.satellites.end(),
                         [](const SatelliteTruth& a, const SatelliteTruth& b) { return a.elevation > b.elevation; });
        out.satellites.resize(limit);
        std::sort(out.satellites.begin(), out.satellites.end(),
                  [](const SatelliteTruth& a, const SatelliteTruth& b) { return a.id < b.id; });
    }
    return out;
}

// Turns a running slip counter into a slip flag for one signal of one satellite. The first
// sighting is not a slip; counters 3, 3, 4, 4 give false, false, true, false. Each call stores the
// counter, so a second call for the same epoch would lose the slip. Gaps do no harm: the
// comparison is with the last counter seen.
bool EpochStream::SlipSince(const SatId& id, Signal s, std::uint8_t counter) {
    auto [it, inserted] = lastCounter_.try_emplace({id, s}, counter);
    if (inserted) return false;
    const bool slipped = it->second != counter;
    it->second = counter;
    return slipped;
}

// Expects an epoch that has been through Select, with L1 as the first signal of each satellite.
sim::Rt27Epoch EpochStream::ToRt27(const EpochTruth& e) {
    sim::Rt27Epoch r;
    const GpsTime t = e.time.Normalised();
    r.week = static_cast<std::uint16_t>(t.week);
    r.receiveTimeMs = static_cast<std::uint32_t>(WeekMs(t));
    // Seconds become milliseconds here, and the drift below becomes parts per million.
    r.clockOffsetMs = e.clockOffset * 1e3;
    r.clockDrift = e.clockDrift * 1e6;  // ppm
    for (const SatelliteTruth& s : e.satellites) {
        sim::Rt27Satellite rs;
        rs.satelliteId = static_cast<std::uint8_t>(s.id.number);
        if (s.id.system == System::kGlonass) {
            rs.satelliteType = sim::kSatTypeGlonass;
            // GLONASS channels can be negative, and the signed step keeps their two's complement
            // byte: -7 is sent as 249.
            rs.channel = static_cast<std::uint8_t>(static_cast<std::int8_t>(s.glonassChannel));
        }
        rs.elevation = static_cast<int>(std::lround(std::clamp(s.elevation, -90.0, 90.0)));
        rs.azimuth = std::fmod(s.azimuth, 360.0);
        double l1Written = 0.0;
        for (const SignalTruth& sig : s.signals) {
            sim::Rt27Block b;
            b.snr = sig.snr;
            // The record carries phase with the opposite sign to the truth; ToRt17 negates it as
            // well.
            b.phase = -sig.phase;
            b.slipCounter = sig.slipCounter;
            b.flags = sim::kPhaseTracked;
            if (sig.phaseValid) b.flags |= sim::kPhaseValid;
            if (sig.rangeValid) b.flags |= sim::kRangeValid;
            if (sig.dopplerValid) {
                b.flags |= sim::kDopplerPresent;
                b.doppler = sig.doppler;
            }
            switch (sig.signal) {
                case Signal::kL1CA:
                    b.blockType = sim::kBlockL1;
                    b.trackType = 0;
                    b.range = sig.pseudorange;
                    // The reader adds each difference to the L1 range it received, so the
                    // difference must be taken from the rounded value. With L1 at 20000000.003 m,
                    // sent as 20000000.0, and L2 at 20000005.003 m, the difference is 5.003 and
                    // the sum comes out right.
                    l1Written = Quantise(sig.pseudorange, 7);
                    break;
                case Signal::kL2P:
                    b.blockType = sim::kBlockL2;
                    b.trackType = 2;
                    break;
                case Signal::kL2C:
                    b.blockType = sim::kBlockL2;
                    b.trackType = sig.l2cTrack;
                    break;
                case Signal::kL2CA:
                    b.blockType = sim::kBlockL2;
                    b.trackType = 1;
                    break;
            }
            if (sig.signal != Signal::kL1CA) b.range = sig.rangeValid ? sig.pseudorange - l1Written : 0.0;
            rs.blocks.push_back(b);
        }
        r.satellites.push_back(std::move(rs));
    }
    return r;
}

// Expects an epoch that has been through Select. It updates the slip state, so converting the same
// epoch twice loses its slip flags.
sim::Rt17Epoch EpochStream::ToRt17(const EpochTruth& e) {
    sim::Rt17Epoch r;
    r.receiveTimeMs = static_cast<double>(WeekMs(e.time));
    r.clockOffsetMs = e.clockOffset * 1e3;
    r.concise = !options_.rt17Expanded;
    r.extension = true;
    const bool k210 = K210Family(options_.receiverId);
    for (const SatelliteTruth& s : e.satellites) {
        sim::Rt17Satellite rs;
        rs.prn = static_cast<std::uint8_t>(s.id.number);
        rs.elevation = static_cast<int>(std::lround(std::clamp(s.elevation, -90.0, 90.0)));
        // The remainder is taken after rounding, so 359.7 degrees becomes 360 and then 0.
        rs.azimuth = static_cast<unsigned>(std::lround(s.azimuth)) % 360;
        const SignalTruth* l1 = s.Find(Signal::kL1CA);
        const SignalTruth* l2 = s.Find(Signal::kL2P);
        rs.l1Present = true;
        rs.l1PhaseValid = l1->phaseValid;
        // RT17 has a slip flag in the main block, derived from the counter, while the extension
        // carries the counter itself.
        rs.l1Slip = SlipSince(s.id, Signal::kL1CA, l1->slipCounter);
        // The cap keeps the one-byte field from overflowing: 63.5 is 254 steps of 0.25. It is
        // applied to the expanded form as well.
        rs.l1.snr = std::min(k210 ? K210L1Units(l1->snr) : l1->snr, kMaxConciseSnr);
        rs.l1.pseudorange = l1->pseudorange;
        rs.l1.phase = -l1->phase;
        rs.l1.doppler = l1->dopplerValid ? l1->doppler : 0.0;
        rs.extension.l1SlipCounter = l1->slipCounter;
        rs.l2Present = l2 != nullptr;
        if (l2) {
            rs.l2RangeValid = l2->rangeValid;
            rs.l2Slip = SlipSince(s.id, Signal::kL2P, l2->slipCounter);
            rs.l2TrackingBit = false;  // tracking mode 2
            rs.l2SignalIndexBit = true;  // P(Y): signal index 2
            rs.l2.snr = std::min(k210 ? K210L2Units(l2->snr) : l2->snr, kMaxConciseSnr);
            rs.l2.phase = -l2->phase;
            // The difference here is from the unrounded L1 range, unlike in ToRt27.
            rs.l2.rangeMinusL1 = l2->rangeValid ? l2->pseudorange - l1->pseudorange : 0.0;
            rs.extension.l2SlipCounter = l2->slipCounter;
            // For the K210 family the L2 Doppler changes sign, while the L1 Doppler above does
            // not.
            rs.extension.l2Doppler = l2->dopplerValid ? (k210 ? -l2->doppler : l2->doppler) : 0.0;
        }
        r.satellites.push_back(rs);
    }
    return r;
}

// Gives the selection Write would start from, without making packets or touching the stream's
// counters. When the source has no epoch the result has the time and no satellites.
EpochTruth EpochStream::Truth(const GpsTime& tag, double maskDeg, const std::set<SatId>& disabled) {
    if (auto epoch = source_.Observe(tag, maskDeg, glonass_)) return Select(*epoch, disabled);
    EpochTruth none;
    none.time = tag.Normalised();
    return none;
}

// Takes an epoch already reduced by Select. Each call uses up a reply number and, for RT17,
// updates the slip state.
std::vector<sim::Bytes> EpochStream::ObservationPackets(const EpochTruth& selected) {
    if (rt27_) return sim::Rt27Packets(ToRt27(selected), NextReply());
    return sim::Rt17Packets(ToRt17(selected), NextReply());
}

// Appends the packets due at this epoch to out and returns the truth that matches them. Weather
// and WAAS packets do not depend on there being an observation, so an epoch without satellites can
// still produce bytes.
EpochTruth EpochStream::Write(const GpsTime& tag, double maskDeg, const std::set<SatId>& disabled, bool waasOn,
                              sim::Bytes& out) {
    auto append = [&out](const std::vector<sim::Bytes>& packets) {
        for (const sim::Bytes& p : packets) out.insert(out.end(), p.begin(), p.end());
    };
    EpochTruth written;
    written.time = tag.Normalised();
    if (auto epoch = source_.Observe(tag, maskDeg, glonass_)) {
        written = Select(*epoch, disabled);
        if (!written.satellites.empty()) {
            try {
                // The packets are complete before append copies them, so a failure while building
                // them leaves out unchanged.
                append(ObservationPackets(written));
            } catch (const std::exception&) {
                // A value the record cannot hold: the receiver skips the epoch.
                written.satellites.clear();
            }
        }
        if (!written.satellites.empty()) {
            // Counting starts at zero, so the first epoch is due: with a setting of 5 a fix
            // follows epochs 0, 5 and 10. If a due epoch has no satellites, its fix is left out
            // and not made up later.
            if (options_.positionEvery > 0 && epochCount_ % options_.positionEvery == 0)
                append(sim::PositionPackets(PositionFixAt(source_.Site(), written, options_.seed), NextReply()));
        }
    }
    // Epochs without observations count too, which ties the position rhythm to calls and not to
    // records written.
    ++epochCount_;
    if (options_.met && options_.metIntervalS > 0.0) {
        const long slot = static_cast<long>(std::floor(tag.Total() / options_.metIntervalS));
        // One sentence per interval, sent at the first epoch that falls in it. With 30 s
        // intervals, 65 s lies in slot 2, and the next sentence is due from 90 s. The first call
        // finds no stored slot and sends one at once.
        if (!lastMetSlot_ || *lastMetSlot_ != slot) {
            lastMetSlot_ = slot;
            append(sim::MetPackets(MetSentence(tag), NextReply()));
        }
    }
    if (options_.waas || waasOn) {
        const long second = static_cast<long>(std::floor(tag.Total()));
        // Several epochs within one second share a single WAAS message, so at 10 Hz the first of
        // each ten carries it.
        if (!lastWaasSecond_ || *lastWaasSecond_ != second) {
            lastWaasSecond_ = second;
            append(sim::WaasPackets(WaasMessage(tag, second, source_.GpsPrns()), NextReply()));
        }
    }
    return written;
}

sim::PositionFix PositionFixAt(const Geodetic& site, const EpochTruth& epoch, std::uint64_t seed) {
    const auto ms = static_cast<std::uint64_t>(WeekMs(epoch.time)) + static_cast<std::uint64_t>(epoch.time.week) * 1000;
    // Noise drawn from hashes of seed, axis and time instead of a running generator, so the same
    // epoch gives the same fix whatever was computed before.
    auto n = [&](std::uint64_t k) { return Normal(Hash(seed, 0xF1Fu, k, ms), Hash(seed, 0xF2Fu, k, ms)); };
    sim::PositionFix f;
    constexpr double kEarthRadius = 6'371'000.0;
    // Metres over the radius give radians, and dividing by kDegree gives degrees: 0.8 m is about
    // 0.0000072 degrees.
    f.latitudeDeg = site.latitudeDeg + 0.8 * n(1) / kEarthRadius / kDegree;
    // Meridians converge, so the same distance spans more degrees away from the equator, twice as
    // many at latitude 60. The factor grows without bound towards the poles.
    f.longitudeDeg = site.longitudeDeg + 0.8 * n(2) / (kEarthRadius * std::cos(site.latitudeDeg * kDegree)) / kDegree;
    f.height = site.height + 1.5 * n(3);
    f.clockError = epoch.clockOffset;
    f.clockDrift = epoch.clockDrift;
    f.timeMs = static_cast<std::uint32_t>(WeekMs(epoch.time));
    return f;
}

std::string MetSentence(const GpsTime& t) {
    const GpsTime n = t.Normalised();
    // The time of day as an angle, one full turn per day.
    const double day = 2.0 * 3.14159265358979323846 * std::fmod(n.sow, kSecondsPerDay) / kSecondsPerDay;
    const double pressure = 1.0132 + 0.004 * std::sin(n.sow / 40000.0);  // bar
    // Warmest, at 20 degrees, near 14:00 GPS time, when the angle is 2.1 plus a quarter turn.
    // Humidity runs against it and is then at its lowest, 50 percent.
    const double temperature = 14.0 + 6.0 * std::sin(day - 2.1);
    const double humidity = 65.0 - 15.0 * std::sin(day - 2.1);
    char buf[160];
    // Whole seconds are printed without decimals, others with two: 345600 against 345600.50.
    const bool whole = std::floor(n.sow) == n.sow;
    std::snprintf(buf, sizeof buf, whole ? "%.0f|MET|$PASHS,XDR,P,%.5f,B,P1,C,%.1f,C,T1,H,%.1f"
                                         : "%.2f|MET|$PASHS,XDR,P,%.5f,B,P1,C,%.1f,C,T1,H,%.1f",
                  n.sow, pressure, temperature, humidity);
    return buf;
}

std::array<std::uint8_t, sim::kWaasMessageBytes> WaasMessage(const GpsTime& t, long n, const std::vector<int>& prns,
                                                             std::uint8_t geo) {
    // Starts from zeros, so bits that no field writes below stay zero.
    std::array<std::uint8_t, sim::kWaasMessageBytes> m{};
    const GpsTime tt = t.Normalised();
    const auto sow = static_cast<std::uint32_t>(std::floor(tt.sow));
    // The header comes first, most significant byte first: four bytes of seconds, two of week and
    // one for the satellite. The message bits follow from byte 7.
    m[0] = static_cast<std::uint8_t>(sow >> 24);
    m[1] = static_cast<std::uint8_t>(sow >> 16);
    m[2] = static_cast<std::uint8_t>(sow >> 8);
    m[3] = static_cast<std::uint8_t>(sow);
    m[4] = static_cast<std::uint8_t>(tt.week >> 8);
    m[5] = static_cast<std::uint8_t>(tt.week);
    m[6] = geo;

    // Twelve-second cycle: the mask, fast corrections for the three blocks
    // of the mask, degradation factors and integrity.
    static constexpr int kCycle[12] = {1, 2, 3, 4, 2, 3, 7, 4, 2, 3, 4, 6};
    // Adding 12 keeps the index within 0 to 11 for a negative n as well: -1 gives 11.
    const long cycle = ((n % 12) + 12) % 12;
    const int type = kCycle[cycle];
    // A new mask issue every hour, on a cycle boundary, so its mask leads.
    const auto iodp = static_cast<std::uint64_t>((n / 3600) % 4);
    SetBits(m, 0, 6, static_cast<std::uint64_t>(type));
    std::vector<int> mask;
    for (int prn : prns)
        if (prn >= 1 && prn <= 32) mask.push_back(prn);
    // Corrections refer to satellites by their place in the mask, so the list must be in the PRN
    // order in which the mask bits are read.
    std::sort(mask.begin(), mask.end());
    auto fastCorrection = [&](std::size_t i) -> std::uint64_t {
        if (i >= mask.size()) return 0;
        const double metres = 2.5 * std::sin(static_cast<double>(n) / 97.0 + mask[i]);
        // Steps of 0.125 m in 12-bit two's complement: 2.5 m is 20, and -2.5 m is -20, which the
        // mask turns into 4076.
        return static_cast<std::uint64_t>(std::lround(metres / 0.125)) & 0xFFFu;
    };
    auto udrei = [&](std::size_t i) -> std::uint64_t {
        // Mask entries get 4 to 7 according to PRN, and places beyond the mask get 15.
        return i < mask.size() ? static_cast<std::uint64_t>(4 + mask[i] % 4) : 15u;
    };
    switch (type) {
        case 1:
            // The data bit number is the PRN itself.
            for (int prn : mask) SetData(m, prn, 1, 1);
            SetData(m, 211, 2, iodp);
            break;
        case 2:
        case 3:
        case 4: {
            // Each type covers 13 mask places: type 2 starts at place 0, type 3 at 13 and type 4
            // at 26.
            const std::size_t j = static_cast<std::size_t>(type - 2);
            SetData(m, 1, 2, static_cast<std::uint64_t>(n % 3));  // IODF
            SetData(m, 3, 2, iodp);
            // Thirteen 12-bit corrections fill data bits 5 to 160, and thirteen 4-bit indicators
            // fill 161 to 212.
            for (std::size_t k = 0; k < 13; ++k) {
                SetData(m, 5 + 12 * static_cast<int>(k), 12, fastCorrection(13 * j + k));
                SetData(m, 161 + 4 * static_cast<int>(k), 4, udrei(13 * j + k));
            }
            break;
        }
        case 7:
            SetData(m, 1, 4, 1);  // system latency
            SetData(m, 5, 2, iodp);
            for (int i = 0; i < 51; ++i) SetData(m, 9 + 4 * i, 4, 2);
            break;
        case 6:
            for (int i = 0; i < 4; ++i) SetData(m, 1 + 2 * i, 2, static_cast<std::uint64_t>(n % 3));
            // Uses the same function as types 2 to 4, so a satellite has the same indicator in
            // both places.
            for (std::size_t i = 0; i < 51; ++i) SetData(m, 9 + 4 * static_cast<int>(i), 4, udrei(i));
            break;
        default:
            break;
    }
    return m;
}

}  // namespace simrx
