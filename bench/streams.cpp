/*
 * Builds synthetic receiver streams as byte vectors for the benchmarks. Each public function hands
 * Build a receiver id, the limits and a lambda that turns a record number into packets; Build puts
 * the opening packets first and appends records until a limit is met. The epoch and ephemeris
 * makers depend on their arguments and constants alone, so equal arguments give equal input data
 * from run to run.
 */
#include "streams.h"

#include <utility>

#include "sim/packets.h"
#include "sim/rt17.h"
#include "sim/rt27.h"

namespace bench {
namespace {

// The time packet carries kFirstSecond, the same second as the epoch of record 0, so stream time
// and first measurement agree.
Bytes StartOfStream(std::uint8_t receiver_id) {
    sim::Options options;
    options.receiverId = receiver_id;
    Bytes out = sim::Packet4Bh(options);
    const Bytes time = sim::Packet15h(kFirstSecond, kWeek);
    out.insert(out.end(), time.begin(), time.end());
    return out;
}

// Appends the packets of record k (0, 1, ...) until a limit is reached.
template <class PacketsOf>
Stream Build(std::uint8_t receiver_id, Until until, PacketsOf packets_of) {
    Stream s;
    s.bytes = StartOfStream(receiver_id);
    if (until.bytes != Until{}.bytes) s.bytes.reserve(until.bytes + 8192);
    // Both limits are tested before a record is added, and a record goes in whole: the stream may
    // pass until.bytes by part of one record, but is never cut inside a packet. The opening
    // packets count towards the bytes, so a very small byte limit gives zero records.
    for (std::uint64_t k = 0; s.records < until.records && s.bytes.size() < until.bytes; ++k) {
        for (const Bytes& p : packets_of(k)) s.bytes.insert(s.bytes.end(), p.begin(), p.end());
        ++s.records;
    }
    return s;
}

// Slowly changing measurements, so that no two epochs carry the same bytes.
double Range(unsigned prn, std::uint64_t k) { return 20'000'000.0 + prn * 150'000.0 + static_cast<double>(k) * 0.75; }
double Phase(unsigned prn, std::uint64_t k) { return 105'000'000.0 + prn * 1'000.0 + static_cast<double>(k) * 3.9; }
// Runs from -2210 for satellite 1 to 2160 for satellite 24, changing sign between 12 and 13; it
// does not vary with k.
double Doppler(unsigned prn) { return -2'400.0 + prn * 190.0; }

sim::Rt27Epoch Rt27Epoch(std::uint64_t k) {
    sim::Rt27Epoch epoch;
    epoch.week = kWeek;
    epoch.receiveTimeMs = static_cast<std::uint32_t>((kFirstSecond + k) * 1000);
    epoch.clockOffsetMs = 0.125;
    for (std::uint8_t prn = 1; prn <= 24; ++prn) {
        sim::Rt27Satellite sat;
        sat.satelliteId = prn;
        sat.elevation = 5 + prn * 3;
        sat.azimuth = prn * 14.0;
        sim::Rt27Block ca;
        ca.blockType = sim::kBlockL1;
        ca.trackType = 0;
        ca.snr = 47.5;
        ca.range = Range(prn, k);
        ca.phase = -Phase(prn, k);
        ca.doppler = Doppler(prn);
        sim::Rt27Block l2 = ca;
        l2.blockType = sim::kBlockL2;
        l2.trackType = 2;
        l2.snr = 39.0;
        // A small offset, where the L1 block holds a full range (20,150,000 for satellite 1 at k =
        // 0).
        l2.range = 2.25;
        // 60/77 is the ratio of the GPS L2 to L1 carrier frequencies; a Doppler of -2210 on L1
        // becomes about -1722 here.
        l2.phase = -Phase(prn, k) * (60.0 / 77.0);
        l2.doppler = Doppler(prn) * (60.0 / 77.0);
        // Copied from l2, so block type, phase and Doppler stay equal; track type, SNR and range
        // differ.
        sim::Rt27Block l2c = l2;
        l2c.trackType = 4;
        l2c.snr = 42.0;
        l2c.range = 2.5;
        sat.blocks = {ca, l2, l2c};
        epoch.satellites.push_back(std::move(sat));
    }
    return epoch;
}

sim::Rt17Epoch Rt17Epoch(std::uint64_t k, bool concise) {
    sim::Rt17Epoch epoch;
    epoch.receiveTimeMs = static_cast<double>(kFirstSecond + k) * 1000.0;
    epoch.clockOffsetMs = 0.125;
    // Only this flag depends on concise: both forms are built from identical measurements.
    epoch.concise = concise;
    for (std::uint8_t prn = 1; prn <= 12; ++prn) {
        sim::Rt17Satellite sat;
        sat.prn = prn;
        sat.l2Present = true;
        sat.elevation = 10 + prn * 5;
        sat.azimuth = prn * 28u;
        sat.l1.snr = 47.5;
        sat.l1.pseudorange = Range(prn, k);
        sat.l1.phase = Phase(prn, k);
        sat.l1.doppler = Doppler(prn);
        sat.l2.snr = 39.0;
        sat.l2.phase = Phase(prn, k) * (60.0 / 77.0);
        sat.l2.rangeMinusL1 = 2.25;
        epoch.satellites.push_back(sat);
    }
    return epoch;
}

sim::GpsEphemeris Ephemeris(std::uint8_t prn) {
    sim::GpsEphemeris e;
    e.prn = prn;
    e.week = kWeek;
    e.iodc = 100 + prn;
    e.iode = 100 + prn;
    e.tow = kFirstSecond;
    e.toc = e.toe = 201'600;
    e.tgd = -1.1e-8;
    e.af1 = 3.4e-12;
    e.af0 = 1.0e-5 * prn;
    e.crs = 40.0;
    e.deltaN = 4.6e-9;
    e.m0 = 0.1 * prn;
    e.cuc = 2.0e-6;
    e.e = 0.004 + 0.0005 * prn;
    e.cus = 8.0e-6;
    e.a = 26'560'000.0 + prn * 100.0;
    e.cic = 1.0e-7;
    e.omega0 = -2.0 + 0.12 * prn;
    e.cis = -6.0e-8;
    e.i0 = 0.96;
    e.crc = 220.0;
    e.omega = 0.5 + 0.05 * prn;
    e.omegaDot = -8.0e-9;
    e.idot = 2.0e-10;
    e.uraIndex = 1;
    return e;
}

}  // namespace

Stream Rt27Stream(Until until) {
    return Build(kRt27ReceiverId, until, [](std::uint64_t k) {
        // The cast wraps, so record 256 passes 0 again.
        return sim::Rt27Packets(Rt27Epoch(k), static_cast<std::uint8_t>(k));
    });
}

Stream Rt17Stream(Until until, bool concise) {
    return Build(kRt17ReceiverId, until, [concise](std::uint64_t k) {
        return sim::Rt17Packets(Rt17Epoch(k, concise), static_cast<std::uint8_t>(k));
    });
}

Stream EphemerisStream(Until until) {
    return Build(kRt27ReceiverId, until, [](std::uint64_t k) {
        // Satellites cycle through 1 to 32; record 32 is satellite 1 again, with the same
        // ephemeris as record 0.
        return std::vector<Bytes>{sim::Packet55hEphemeris(Ephemeris(static_cast<std::uint8_t>(k % 32 + 1)))};
    });
}

}  // namespace bench
