#pragma once
// Where the simulated receiver's observations and broadcast data come from:
// the built-in constellation model or the playback of RINEX files.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/packets.h"
#include "simrx/geodesy.h"
#include "simrx/gps_time.h"
#include "simrx/observation.h"

namespace simrx {

class EpochSource {
public:
    virtual ~EpochSource() = default;

    // When the receiver starts: the first epoch is at or after it.
    virtual GpsTime Start() const = 0;
    // The antenna position the receiver reports.
    virtual Geodetic Site() const = 0;

    // The first epoch tag after `after` for an output interval (ms); none
    // when the source has run out.
    virtual std::optional<GpsTime> NextEpoch(const GpsTime& after, std::int64_t intervalMs) = 0;
    // The epoch at tag: satellites at or above the mask, GLONASS only when
    // asked for. None when the source has no epoch there.
    virtual std::optional<EpochTruth> Observe(const GpsTime& tag, double maskDeg, bool glonass) = 0;

    // Broadcast data in force at now; none for a satellite without them.
    virtual std::vector<int> GpsPrns() const = 0;
    virtual std::vector<int> GlonassSlots() const = 0;
    virtual std::optional<sim::GpsEphemeris> GpsEphemeris(int prn, const GpsTime& now) const = 0;
    virtual std::optional<sim::GpsAlmanac> GpsAlmanac(int prn, const GpsTime& now, bool withClock) const = 0;
    virtual std::optional<sim::IonoUtc> IonoUtc(const GpsTime& now) const = 0;
    virtual std::optional<sim::GlonassEphemeris> GlonassEphemeris(int slot, const GpsTime& now) const = 0;
    virtual std::optional<sim::GlonassAlmanac> GlonassAlmanac(int slot, const GpsTime& now) const = 0;
};

}  // namespace simrx
