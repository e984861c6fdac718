/*
 * Produces the byte stream of a receiver from start-up through a run of epochs and passes it to a
 * sink in pieces. Each piece is gathered undamaged in one buffer, run through the fault injector
 * and then handed on, so the start-up packets form the first piece and each epoch, with the
 * packets due before it, a later one. Maps of the last seen ephemeris issues decide when satellite
 * data is sent again. A refusal by the sink ends the run.
 */
#include "simrx/recording.h"

#include <cmath>
#include <map>

#include "simrx/gps_time.h"
#include "simrx/receiver_model.h"

namespace simrx {

namespace {

void Append(sim::Bytes& out, const sim::Bytes& p) { out.insert(out.end(), p.begin(), p.end()); }

// Keys that change when a new data set is issued, so it is sent again.
std::map<int, long> GpsIssues(const EpochSource& s, const GpsTime& now) {
    // A PRN without an ephemeris at this time gets no entry. The key counts seconds across weeks:
    // week 2000 with toe 7200 gives 1209607200.
    std::map<int, long> m;
    for (int prn : s.GpsPrns())
        if (auto e = s.GpsEphemeris(prn, now)) m[prn] = static_cast<long>(e->week * kSecondsPerWeek) + e->toe;
    return m;
}

// Day 500 with time index 30 gives 50030; keys of different issues stay distinct while the index
// is below 100.
std::map<int, long> GlonassIssues(const EpochSource& s, const GpsTime& now) {
    std::map<int, long> m;
    for (int slot : s.GlonassSlots())
        if (auto e = s.GlonassEphemeris(slot, now)) m[slot] = e->dayNumber * 100L + e->timeIndex;
    return m;
}

// Null old maps mean nothing has been sent yet, so no ephemeris is held back. With old maps, an
// ephemeris goes out when its satellite is new or its key has changed.
void SatelliteData(sim::Bytes& out, const EpochSource& s, int id, const GpsTime& now, bool almanacs,
                   const std::map<int, long>* gpsOld, const std::map<int, long>* gloOld,
                   const std::map<int, long>& gpsNew, const std::map<int, long>& gloNew) {
    for (int prn : s.GpsPrns()) {
        const auto it = gpsNew.find(prn);
        if (it == gpsNew.end()) continue;
        if (gpsOld && gpsOld->count(prn) && gpsOld->at(prn) == it->second) continue;
        if (auto p = SatelliteDataPacket(s, id, 1, static_cast<std::uint8_t>(prn), now)) Append(out, *p);
    }
    if (almanacs) {
        const std::uint8_t type = ExtendedAlmanac(id) ? 7 : 2;
        for (int prn : s.GpsPrns())
            if (auto p = SatelliteDataPacket(s, id, type, static_cast<std::uint8_t>(prn), now)) Append(out, *p);
    }
    if (!GlonassCapable(id)) return;
    for (int slot : s.GlonassSlots()) {
        const auto it = gloNew.find(slot);
        if (it == gloNew.end()) continue;
        if (gloOld && gloOld->count(slot) && gloOld->at(slot) == it->second) continue;
        // Adding 51 undoes the subtraction in SatelliteDataPacket, so slot 1 travels as index 52.
        if (auto p = SatelliteDataPacket(s, id, 9, static_cast<std::uint8_t>(slot + 51), now)) Append(out, *p);
    }
    if (almanacs) {
        for (int slot : s.GlonassSlots())
            if (auto p = SatelliteDataPacket(s, id, 8, static_cast<std::uint8_t>(slot + 51), now)) Append(out, *p);
    }
}

}  // namespace

bool WriteRecording(const RecordingOptions& options, EpochSource& source, const RecordingSink& sink,
                    RecordingCount* count, const std::function<void(const EpochTruth&)>& truth) {
    RecordingCount counted;
    sim::Bytes clean;
    sim::Bytes line;
    FaultInjector faults(options.faults);
    // The faults follow the bytes in order, so damaging piece by piece
    // damages the stream as a whole would be.
    auto hand_on = [&] {
        line.clear();
        faults.Apply(clean, line);
        clean.clear();
        counted.bytes += line.size();
        // A piece the faults have emptied counts as delivered and does not reach the sink.
        return line.empty() || sink(line);
    };
    const int id = options.receiverId;
    const GpsTime start = source.Start();

    Append(clean, IdentificationPacket(id));
    Append(clean, OptionsPacket(id, options.port));
    Append(clean, OptionsSecondPacket());
    Append(clean, TimePacket0C(start));
    Append(clean, TimePacket(start));
    Append(clean, PowerPacket(id));
    const bool data = options.satelliteData;
    if (data) {
        if (auto p = SatelliteDataPacket(source, id, 3, 1, start)) Append(clean, *p);
    }
    // Taken even when satellite data is off, because the epoch loop compares against these maps.
    auto gps = GpsIssues(source, start);
    auto glo = GlonassIssues(source, start);
    if (data) SatelliteData(clean, source, id, start, true, nullptr, nullptr, gps, glo);
    bool ok = hand_on();

    StreamOptions so = options.stream;
    // The recording's receiver ID overrides the one in the stream options, so the epochs match the
    // start-up packets.
    so.receiverId = id;
    EpochStream stream(so, source);
    long hour = static_cast<long>(std::floor(start.Total() / 3600.0));
    // The search starts 1 ms early so that an epoch exactly at the start can be the first one.
    std::optional<GpsTime> tag = source.NextEpoch(Add(start, -0.001), options.intervalMs);
    // Stops at the last week the time packets can name; an epoch count of zero or less sets no
    // limit of its own.
    for (long n = 0; ok && tag && tag->Normalised().week <= kLastWeek && (options.epochs <= 0 || n < options.epochs);
         ++n) {
        const long h = static_cast<long>(std::floor(tag->Total() / 3600.0));
        // The start-up already carried the time, so the first repeat waits for an hour boundary:
        // after a start at 7190 s it precedes the first epoch at or after 7200 s.
        if (h != hour) {
            hour = h;
            Append(clean, TimePacket(*tag));
        }
        auto gpsNow = GpsIssues(source, *tag);
        auto gloNow = GlonassIssues(source, *tag);
        // A satellite losing its ephemeris also makes the maps differ. Nothing is sent for it
        // then, but it drops out of the stored map, so its data goes out again when it returns.
        if (gpsNow != gps || gloNow != glo) {
            if (data) SatelliteData(clean, source, id, *tag, false, &gps, &glo, gpsNow, gloNow);
            gps = std::move(gpsNow);
            glo = std::move(gloNow);
        }
        const EpochTruth t = stream.Write(*tag, options.elevationMask, {}, false, clean);
        // The truth is reported and counted before the sink sees the bytes, so an epoch whose
        // piece is refused is included.
        if (truth) truth(t);
        ++counted.epochs;
        ok = hand_on();
        tag = source.NextEpoch(*tag, options.intervalMs);
    }
    if (count) *count = counted;
    return ok;
}

// The sink here accepts each piece, so the result of WriteRecording carries no news and is
// dropped. Bytes and truths all stay in memory, which matters for long runs.
Recording MakeRecording(const RecordingOptions& options, EpochSource& source) {
    Recording rec;
    WriteRecording(
        options, source,
        [&rec](const sim::Bytes& piece) {
            Append(rec.bytes, piece);
            return true;
        },
        nullptr, [&rec](const EpochTruth& t) { rec.epochs.push_back(t); });
    return rec;
}

}  // namespace simrx
