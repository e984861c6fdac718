#pragma once
// Turns epochs into what the receiver puts on the line: the observation
// record (RT27 for the multi-system models, RT17 for the others) paged into
// raw data packets, followed by the position record and, when due, a met
// sentence and a WAAS message.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/bytes.h"
#include "sim/packets.h"
#include "sim/rt17.h"
#include "sim/rt27.h"
#include "simrx/epoch_source.h"
#include "simrx/observation.h"

namespace simrx {

struct StreamOptions {
    int receiverId = 44;
    bool rt17Expanded = false;  // RT17 layout with doubles throughout
    int positionEvery = 1;  // a position record every N epochs; 0: none
    bool met = false;
    double metIntervalS = 10.0;
    bool waas = false;  // WAAS messages whether or not the host turned them on
    std::uint64_t seed = 1;
};

// What an RT17 receiver carries at most, and an RT27 receiver.
inline constexpr std::size_t kRt17MaxSatellites = 12;
inline constexpr std::size_t kRt27MaxSatellites = 24;

class EpochStream {
public:
    EpochStream(const StreamOptions& options, EpochSource& source);

    // The satellites and signals a record of this model carries from an
    // epoch: RT17 GPS only, at most 12 (the highest); RT27 at most 24; signals
    // whose values do not fit their fields are left out.
    EpochTruth Select(const EpochTruth& epoch, const std::set<SatId>& disabled) const;

    // Writes the epoch at tag: its observation record, then the position
    // record, met sentence and WAAS message as they fall due. Returns the
    // observations as written (no satellites: no observation record).
    EpochTruth Write(const GpsTime& tag, double maskDeg, const std::set<SatId>& disabled, bool waasOn,
                     sim::Bytes& out);

    // The observations a record of this model at tag would carry, without
    // writing anything (the truth a test compares a decoded epoch with).
    EpochTruth Truth(const GpsTime& tag, double maskDeg, const std::set<SatId>& disabled = {});

    // The observation record of an epoch already selected, as packets.
    std::vector<sim::Bytes> ObservationPackets(const EpochTruth& selected);

    bool Rt27() const { return rt27_; }
    std::uint8_t NextReply() { return reply_++; }

private:
    sim::Rt27Epoch ToRt27(const EpochTruth& e);
    sim::Rt17Epoch ToRt17(const EpochTruth& e);
    bool SlipSince(const SatId& id, Signal s, std::uint8_t counter);

    StreamOptions options_;
    EpochSource& source_;
    bool rt27_;
    bool glonass_;
    std::uint8_t reply_ = 0;
    long epochCount_ = 0;
    std::optional<long> lastMetSlot_;
    std::optional<long> lastWaasSecond_;
    std::map<std::pair<SatId, Signal>, std::uint8_t> lastCounter_;
};

// The pieces the stream is made of, for tests and recordings.
sim::PositionFix PositionFixAt(const Geodetic& site, const EpochTruth& epoch, std::uint64_t seed);
std::string MetSentence(const GpsTime& t);
// WAAS message number n of the stream (mask, fast corrections, degradation
// factors and integrity in turn) received at t from the given GEO.
std::array<std::uint8_t, sim::kWaasMessageBytes> WaasMessage(const GpsTime& t, long n, const std::vector<int>& prns,
                                                             std::uint8_t geo = 131);

}  // namespace simrx
