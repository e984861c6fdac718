#pragma once
// Plays a RINEX 3 observation file as the receiver's epochs (GPS and
// GLONASS, L1 C/A, L2 P(Y) or GLONASS L2, and L2C), with the navigation
// file's ephemerides (when given) for the satellite data requests and for
// the elevations and azimuths the records carry.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "simrx/epoch_source.h"
#include "simrx/rinex.h"

namespace simrx {

class RinexSource final : public EpochSource {
public:
    // navPath may be empty. fallbackSite is used when the observation file
    // has no approximate position.
    static std::unique_ptr<RinexSource> Open(const std::string& obsPath, const std::string& navPath,
                                             const Geodetic& fallbackSite, std::string* error);

    const RinexObs& Observations() const { return obs_; }
    bool HasNavigation() const { return nav_.has_value(); }

    GpsTime Start() const override { return obs_.epochs.front().time; }
    Geodetic Site() const override { return site_; }
    std::optional<GpsTime> NextEpoch(const GpsTime& after, std::int64_t intervalMs) override;
    std::optional<EpochTruth> Observe(const GpsTime& tag, double maskDeg, bool glonass) override;

    std::vector<int> GpsPrns() const override;
    std::vector<int> GlonassSlots() const override;
    std::optional<sim::GpsEphemeris> GpsEphemeris(int prn, const GpsTime& now) const override;
    std::optional<sim::GpsAlmanac> GpsAlmanac(int prn, const GpsTime& now, bool withClock) const override;
    std::optional<sim::IonoUtc> IonoUtc(const GpsTime& now) const override;
    std::optional<sim::GlonassEphemeris> GlonassEphemeris(int slot, const GpsTime& now) const override;
    std::optional<sim::GlonassAlmanac> GlonassAlmanac(int slot, const GpsTime& now) const override;

    // Satellite position (Earth-fixed) from the navigation data, if any.
    std::optional<Vec3> SatellitePosition(SatId id, const GpsTime& t) const;

private:
    RinexSource() = default;

    struct Pick {
        Signal signal;
        int code = -1, phase = -1, doppler = -1, snr = -1;
        std::uint8_t l2cTrack = 4;
    };
    void ResolveSignals();
    const RinexGpsNav* GpsRecord(int prn, const GpsTime& now) const;
    const RinexGlonassNav* GlonassRecord(int slot, const GpsTime& now) const;
    int GlonassChannel(int slot) const;

    RinexObs obs_;
    std::optional<RinexNav> nav_;
    Geodetic site_;
    Vec3 siteEcef_{};
    std::map<char, std::vector<Pick>> picks_;
    // Slip counters of each epoch, counted from the loss-of-lock flags.
    std::vector<std::map<std::pair<SatId, Signal>, std::uint8_t>> slips_;
};

}  // namespace simrx
