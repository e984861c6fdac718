#pragma once
// The receiver's side of the command protocol, without any transport: bytes
// from the host go in with the line speed they were sent at, the receiver's
// answers come out, and the observation output is asked for epoch by epoch.
//
// Like the receiver it answers the speed probe (ENQ) only while the host's
// line runs at its own port speed, acknowledges every well-formed command
// packet with ACK and refuses a damaged one with NAK, answers the requests,
// keeps the settings it is sent, and switches its port speed after the
// third copy of a port speed packet.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/bytes.h"
#include "simrx/epoch_source.h"
#include "simrx/records.h"

namespace simrx {

struct ResponderConfig {
    int receiverId = 44;
    std::uint8_t port = 1;  // the port the host is connected to
    unsigned long speed = 9600;  // its line speed at start
    bool ignoreLineSpeed = false;  // answer the speed probe at any line speed
    double elevationMask = 10.0;  // degrees, until the host sets one
    std::int64_t intervalMs = 1000;  // until the host asks for another
    bool outputAtStart = false;  // stream observations before the host asks
    StreamOptions stream;
    // Tells the operator what the host did; may be empty.
    std::function<void(const std::string&)> log;
};

// Line speeds a port can be set to.
bool ValidLineSpeed(unsigned long speed);

class Responder {
public:
    Responder(const ResponderConfig& config, EpochSource& source);

    // The receiver's clock: what the time and satellite data answers use.
    void SetTime(const GpsTime& now) { now_ = now; }
    const GpsTime& Now() const { return now_; }

    // Bytes the host wrote at its line speed (0: a line without a speed, such
    // as a socket). Answers are appended to out.
    void Receive(const std::uint8_t* data, std::size_t n, unsigned long hostSpeed, sim::Bytes& out);
    void Receive(const sim::Bytes& data, unsigned long hostSpeed, sim::Bytes& out) {
        Receive(data.data(), data.size(), hostSpeed, out);
    }
    // The host went away: a half-read command is dropped.
    void Disconnected();

    // Whether a host at that line speed understands the receiver.
    bool SpeedMatches(unsigned long hostSpeed) const;
    unsigned long Speed() const { return speed_; }

    bool ObservationsOn() const { return observationsOn_; }
    bool WaasOn() const { return waasOn_; }
    std::int64_t IntervalMs() const { return intervalMs_; }
    double ElevationMask() const { return mask_; }
    const std::set<SatId>& Disabled() const { return disabled_; }
    int ReceiverId() const { return config_.receiverId; }
    // Bumped whenever the output settings change, so a pacer can restart.
    unsigned OutputGeneration() const { return generation_; }

    // The next epoch tag after `after` while output is on.
    std::optional<GpsTime> NextEpoch(const GpsTime& after);
    // Writes the epoch at tag to out; returns what it carried.
    EpochTruth WriteEpoch(const GpsTime& tag, sim::Bytes& out);

private:
    enum class State { kIdle, kStatus, kType, kLength, kData, kChecksum, kEtx };

    void ApplyPendingSpeed();
    void Byte(std::uint8_t b, sim::Bytes& out);
    void Command(std::uint8_t type, const sim::Bytes& data, sim::Bytes& out);
    void PortSpeed(const sim::Bytes& data);
    void Output(const sim::Bytes& data);
    void SatelliteRequest(const sim::Bytes& data, sim::Bytes& out);
    void Log(const std::string& text);

    ResponderConfig config_;
    EpochSource& source_;
    EpochStream stream_;
    GpsTime now_;

    unsigned long speed_;
    unsigned long lastMismatch_ = 0;
    std::optional<unsigned long> pendingSpeed_;
    unsigned speedCopies_ = 0;
    sim::Bytes lastSpeedPacket_;

    State state_ = State::kIdle;
    std::uint8_t status_ = 0, type_ = 0, length_ = 0;
    unsigned sum_ = 0;
    bool checksumOk_ = false;
    sim::Bytes data_;

    bool observationsOn_;
    bool waasOn_ = false;
    std::int64_t intervalMs_;
    double mask_;
    int intervalCode_ = 10;
    std::set<SatId> disabled_;
    unsigned generation_ = 0;
};

}  // namespace simrx
