#pragma once
// The observation model: a receiver at a fixed site watching the built-in
// constellation. Ranges follow the signal from transmission to reception
// (light time, the Earth turning meanwhile); code and phase carry both
// clocks, the broadcast ionosphere (code delayed, phase advanced), a
// troposphere and noise; Dopplers follow the range rate; signal strength
// follows the elevation; cycle slips come now and then and move the
// ambiguity by whole cycles.

#include <cstdint>
#include <map>

#include "simrx/constellation.h"
#include "simrx/epoch_source.h"

namespace simrx {

struct ModelConfig {
    Geodetic site{55.0, 12.0, 50.0};
    GpsTime start{2111, 345600.0};
    std::uint64_t seed = 1;
    double slipsPerHour = 1.0;  // per signal
    bool noise = true;
};

class ObservationModel final : public EpochSource {
public:
    explicit ObservationModel(const ModelConfig& config);

    const Constellation& GetConstellation() const { return constellation_; }
    const ModelConfig& Config() const { return config_; }

    // Receiver clock minus GPS time at an epoch tag, and its rate.
    double ReceiverClock(const GpsTime& tag) const;
    double ReceiverClockDrift(const GpsTime& tag) const;

    GpsTime Start() const override { return config_.start; }
    Geodetic Site() const override { return config_.site; }
    std::optional<GpsTime> NextEpoch(const GpsTime& after, std::int64_t intervalMs) override;
    std::optional<EpochTruth> Observe(const GpsTime& tag, double maskDeg, bool glonass) override;

    std::vector<int> GpsPrns() const override;
    std::vector<int> GlonassSlots() const override;
    std::optional<sim::GpsEphemeris> GpsEphemeris(int prn, const GpsTime& now) const override;
    std::optional<sim::GpsAlmanac> GpsAlmanac(int prn, const GpsTime& now, bool withClock) const override;
    std::optional<sim::IonoUtc> IonoUtc(const GpsTime& now) const override;
    std::optional<sim::GlonassEphemeris> GlonassEphemeris(int slot, const GpsTime& now) const override;
    std::optional<sim::GlonassAlmanac> GlonassAlmanac(int slot, const GpsTime& now) const override;

    // Geometric range at reception time t (GPS time), with the satellite
    // position at transmission in the Earth-fixed frame of reception.
    double GeometricRange(const Satellite& sat, const GpsTime& t, Vec3* position = nullptr,
                          GpsTime* transmission = nullptr) const;

private:
    struct SlipState {
        long lastSecond = 0;
        int count = 0;
        double jump = 0.0;  // cycles added by the slips so far
    };
    const SlipState& Slips(std::uint64_t key, const GpsTime& tag);
    struct Rates {
        double rho = 0.0, dts = 0.0, iono = 0.0, tropo = 0.0;  // per second
    };
    SignalTruth MakeSignal(const Satellite& sat, Signal signal, const GpsTime& tag, double rho, double dtr,
                           double dtrRate, double dts, double elevation, double ionoL1, double tropo,
                           const Rates& rates);

    ModelConfig config_;
    Constellation constellation_;
    Vec3 siteEcef_{};
    long startSecond_ = 0;
    std::map<std::uint64_t, SlipState> slips_;
};

}  // namespace simrx
