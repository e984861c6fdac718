/*
 * Plays the receiver's end of the command protocol: host bytes go in, ACK, NAK and reply packets
 * are appended to the caller's buffer. Receive compares line speeds, then feeds Byte, a state
 * machine that collects one packet and hands it to Command once checksum and end mark are right.
 * Command acknowledges and then answers directly or passes the data to PortSpeed, Output or
 * SatelliteRequest. These leave their results in members such as the mask, the interval and the
 * disabled satellites, which NextEpoch and WriteEpoch read when the caller asks for observations.
 * A new port speed is first held as pending and takes effect at the next Receive or WriteEpoch.
 */
#include "simrx/responder.h"

#include <array>
#include <bit>
#include <cstdio>

#include "sim/frame.h"
#include "simrx/receiver_model.h"

namespace simrx {

namespace {

constexpr std::uint8_t kEnq = 0x05;
// Values of the third data byte of command 49h, by which Output tells the kinds of output apart.
constexpr std::uint8_t kOutputObservations = 0x2F;
constexpr std::uint8_t kOutputRtcm = 8;
constexpr std::uint8_t kOutputCmr = 22;

constexpr std::array<unsigned long, 10> kLineSpeeds = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Reads n bytes, most significant first, so 00 00 25 80 gives 9600. There is no bounds check: the
// caller must have tested the data length, and n may be at most 8.
std::uint64_t Be(const sim::Bytes& d, std::size_t off, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | d[off + i];
    return v;
}

double BeDouble(const sim::Bytes& d, std::size_t off) { return std::bit_cast<double>(Be(d, off, 8)); }

// Text beyond 199 characters is cut off, since snprintf stops at the buffer size and still
// terminates the string.
std::string Format(const char* fmt, auto... args) {
    char buf[200];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

bool ValidLineSpeed(unsigned long speed) {
    for (unsigned long s : kLineSpeeds)
        if (s == speed) return true;
    return false;
}

Responder::Responder(const ResponderConfig& config, EpochSource& source)
    : config_(config),
      source_(source),
      stream_([&config] {
          // The stream options have a receiver id of their own. It is overwritten here so that the
          // records and the command replies come from the same model.
          StreamOptions o = config.stream;
          o.receiverId = config.receiverId;
          return o;
      }(), source),
      now_(source.Start()),
      speed_(config.speed),
      observationsOn_(config.outputAtStart),
      intervalMs_(config.intervalMs),
      mask_(config.elevationMask) {}

void Responder::Log(const std::string& text) {
    // Calling an empty std::function throws, so a configuration without a log is tested for first.
    if (config_.log) config_.log(text);
}

// A host speed of 0 means a line without a speed, such as a socket, and matches whatever the port
// is set to.
bool Responder::SpeedMatches(unsigned long hostSpeed) const {
    return config_.ignoreLineSpeed || hostSpeed == 0 || hostSpeed == speed_;
}

// Runs at the start of Receive and WriteEpoch and not inside PortSpeed, so the ACK for the
// deciding copy still belongs to the old speed.
void Responder::ApplyPendingSpeed() {
    if (!pendingSpeed_) return;
    if (*pendingSpeed_ != speed_) Log(Format("port %u now at %lu bit/s", config_.port, *pendingSpeed_));
    speed_ = *pendingSpeed_;
    pendingSpeed_.reset();
}

// Forgets the counted speed packets too, so copies from one connection do not add up with those of
// the next. Settings, port speed and a pending speed are kept.
void Responder::Disconnected() {
    state_ = State::kIdle;
    speedCopies_ = 0;
    lastSpeedPacket_.clear();
}

void Responder::Receive(const std::uint8_t* data, std::size_t n, unsigned long hostSpeed, sim::Bytes& out) {
    ApplyPendingSpeed();
    if (!SpeedMatches(hostSpeed)) {
        // At another speed the receiver's port sees only framing errors.
        state_ = State::kIdle;
        // Logs a wrong speed once and not for each block of bytes. Zero can serve as "no mismatch"
        // because a host speed of 0 always matches.
        if (hostSpeed != lastMismatch_)
            Log(Format("host line at %lu bit/s, port at %lu: not understood", hostSpeed, speed_));
        lastMismatch_ = hostSpeed;
        return;
    }
    lastMismatch_ = 0;
    for (std::size_t i = 0; i < n; ++i) Byte(data[i], out);
}

void Responder::Byte(std::uint8_t b, sim::Bytes& out) {
    switch (state_) {
        case State::kIdle:
            // ENQ is a probe only between packets; inside a packet the same value is an ordinary
            // byte. Anything else but STX is dropped here without an answer.
            if (b == kEnq) {
                out.push_back(sim::kAck);
            } else if (b == sim::kStx) {
                state_ = State::kStatus;
            }
            return;
        case State::kStatus:
            status_ = b;
            // The checksum covers status, type, length and data, but not STX. A packet of type 06h
            // without data is STX 00 06 00 06 ETX.
            sum_ = b;
            state_ = State::kType;
            return;
        case State::kType:
            type_ = b;
            sum_ += b;
            state_ = State::kLength;
            return;
        case State::kLength:
            length_ = b;
            sum_ += b;
            data_.clear();
            // With length 0 the next byte is already the checksum. Going through kData would store
            // that byte as data, and the size could then no longer equal the length.
            state_ = length_ ? State::kData : State::kChecksum;
            return;
        case State::kData:
            data_.push_back(b);
            sum_ += b;
            if (data_.size() == length_) state_ = State::kChecksum;
            return;
        case State::kChecksum:
            // The sum is kept in a wider type and cut to its low 8 bits only here. The verdict
            // waits for the end mark, so a damaged packet gets one NAK.
            checksumOk_ = (sum_ & 0xFFu) == b;
            state_ = State::kEtx;
            return;
        case State::kEtx:
            state_ = State::kIdle;
            if (b == sim::kEtx && checksumOk_) {
                Command(type_, data_, out);
            } else {
                Log(Format("damaged command packet %02Xh refused", type_));
                out.push_back(sim::kNak);
            }
            return;
    }
}

// Each case that handles its packet returns; a break means the data is too short and leads to the
// NAK at the end. Lengths are therefore tested before the ACK and before any data byte is read.
// The ACK goes into out ahead of the reply.
void Responder::Command(std::uint8_t type, const sim::Bytes& data, sim::Bytes& out) {
    // Copies of a port speed packet count even with other commands between
    // them: the host's other threads keep asking while it changes the speed.
    auto ack = [&out] { out.push_back(sim::kAck); };
    auto reply = [&out](const sim::Bytes& p) { out.insert(out.end(), p.begin(), p.end()); };
    switch (type) {
        case 0x06:
            ack();
            reply(IdentificationPacket(config_.receiverId));
            return;
        case 0x14:
            ack();
            reply(TimePacket(now_));
            return;
        case 0x41:
            ack();
            reply(PowerPacket(config_.receiverId));
            return;
        case 0x4A:
            ack();
            if (!data.empty() && data[0] == 0x01) {
                reply(OptionsSecondPacket());
            } else {
                reply(OptionsPacket(config_.receiverId, config_.port));
            }
            return;
        case 0x4F:
            if (data.size() < 16) break;
            ack();
            // Only stored here: Output uses this code to choose the unit of the next rate it is
            // sent, and the current interval stays as it is.
            intervalCode_ = data[1];
            mask_ = data[2];
            ++generation_;
            Log(Format("logging settings: interval code %d, elevation mask %d deg, flags %02Xh", data[1], data[2],
                       data[6]));
            return;
        case 0x49:
            if (data.size() < 6) break;
            ack();
            Output(data);
            return;
        case 0x48: {
            if (data.size() != 8 && data.size() != 10) break;
            const auto speed = static_cast<unsigned long>(Be(data, 1, 4));
            // The 8-byte form takes speeds from the table, the 10-byte form any value from 110 to
            // 57600. So 115200 is accepted in the first and refused in the second, and 5000 the
            // other way round.
            const bool ok = data.size() == 8 ? ValidLineSpeed(speed) : speed >= 110 && speed <= 57600;
            if (!ok) {
                Log(Format("line speed %lu bit/s refused", speed));
                out.push_back(sim::kNak);
                return;
            }
            ack();
            PortSpeed(data);
            return;
        }
        case 0x54:
            if (data.size() < 2) break;
            ack();
            SatelliteRequest(data, out);
            return;
        case 0x42:
            // The last value read is the 8-byte double at offset 77, which ends at byte 85.
            if (data.size() < 85) break;
            ack();
            Log(Format("reference position %.8f %.8f %.3f", BeDouble(data, 61), BeDouble(data, 69),
                       BeDouble(data, 77)));
            return;
        case 0x52:
            if (data.size() < 18) break;
            ack();
            Log(Format("CMR settings: station %d, version %d, antenna height %.3f m, antenna type %d, delay %d ms",
                       data[2], data[1], static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(Be(data, 4, 4)))),
                       data[16], data[17] * 50));
            return;
        case 0x4E: {
            // The first test makes data[7], the length of the text, readable. The second asks for
            // 8 bytes, the text, a flag and an 8-byte height: 17 plus the text length.
            if (data.size() < 17 || data.size() < 17u + data[7]) break;
            ack();
            const std::size_t after_text = 8u + data[7];
            const bool scheduled = data[after_text] == 0x01 && data.size() >= after_text + 3 + 8;
            // A schedule puts two more bytes between flag and height. With an empty text the flag
            // is at 8 and the height at 11, or at 9 without a schedule.
            const std::size_t height_at = after_text + (scheduled ? 3 : 1);
            const double height = data.size() >= height_at + 8 ? BeDouble(data, height_at) : 0.0;
            Log(Format("RTCM settings: station %d, version %d, message %d rate %d, antenna height %.3f m",
                       static_cast<int>(Be(data, 2, 2)), data[1], scheduled ? data[after_text + 1] : 0,
                       scheduled ? data[after_text + 2] : 0, height));
            return;
        }
        case 0xA3:
            if (data.size() < 3) break;
            ack();
            if (data[0] == 0x00) {
                waasOn_ = data[1] == 0x04;
                ++generation_;
                Log(waasOn_ ? "WAAS reception on" : "WAAS reception off");
            } else if (data[0] == 0x04) {
                Log(Format("WAAS satellite %d %s", data[1], data[2] ? "on" : "off"));
            }
            return;
        default:
            // Settings this simulation keeps no state for (tracking modes,
            // met port, correction output, configuration records).
            ack();
            Log(Format("command %02Xh with %zu data bytes acknowledged", type, data.size()));
            return;
    }
    Log(Format("command %02Xh of %zu data bytes is too short: refused", type, data.size()));
    out.push_back(sim::kNak);
}

void Responder::PortSpeed(const sim::Bytes& data) {
    const unsigned port = data[0];
    const auto speed = static_cast<unsigned long>(Be(data, 1, 4));
    if (port != config_.port) {
        Log(Format("port %u set to %lu bit/s", port, speed));
        return;
    }
    // The receiver takes its own port's speed once the host has repeated it
    // as often as it does (three port speed packets, two line settings).
    speedCopies_ = data == lastSpeedPacket_ ? speedCopies_ + 1 : 1;
    lastSpeedPacket_ = data;
    const unsigned needed = data.size() == 8 ? 3 : 2;
    if (speedCopies_ >= needed) {
        pendingSpeed_ = speed;
        speedCopies_ = 0;
        lastSpeedPacket_.clear();
    }
}

void Responder::Output(const sim::Bytes& data) {
    const unsigned port = data[0];
    const std::uint8_t mode = data[1];
    const std::uint8_t kind = data[2];
    if (kind == kOutputRtcm || kind == kOutputCmr) {
        Log(Format("%s output %s on port %u", kind == kOutputRtcm ? "RTCM" : "CMR", mode ? "started" : "stopped", port));
        return;
    }
    if (kind != kOutputObservations) {
        Log(Format("output kind %d on port %u ignored", kind, port));
        return;
    }
    if (port != config_.port) {
        Log(Format("output settings for port %u ignored (the host is on port %u)", port, config_.port));
        return;
    }
    // Counted for each accepted request, before the mode is looked at, so a pacer also restarts
    // when the same settings are sent again.
    ++generation_;
    if (mode == 0x00) {
        observationsOn_ = false;
        waasOn_ = false;
        Log("output off");
        return;
    }
    if (mode == 0x03) {
        waasOn_ = true;
        Log("WAAS output on");
        return;
    }
    const auto rate = static_cast<std::int64_t>(Be(data, 3, 2));
    if (rate > 0) {
        // Interval code 10 makes the rate whole seconds: rate 5 gives 5000 ms. Any other code
        // counts in the model's sub-second unit. A rate of 0 keeps the interval in force.
        intervalMs_ = intervalCode_ == 10 ? rate * 1000 : rate * SubSecondRateUnitMs(config_.receiverId);
    }
    observationsOn_ = true;
    Log(Format("observations on, every %lld ms", static_cast<long long>(intervalMs_)));
}

void Responder::SatelliteRequest(const sim::Bytes& data, sim::Bytes& out) {
    const std::uint8_t dataType = data[0];
    const std::uint8_t index = data[1];
    if (dataType >= 4 && dataType <= 6) {
        std::optional<SatId> id;
        // Indexes 1 to 32 are GPS numbers, and 52 to 78 become GLONASS slots 1 to 27. Others
        // change nothing; the host has its ACK already.
        if (index >= 1 && index <= 32) id = SatId{System::kGps, index};
        if (index >= 52 && index <= 78) id = SatId{System::kGlonass, index - 51};
        if (!id) return;
        if (dataType == 4) {
            disabled_.insert(*id);
        } else {
            disabled_.erase(*id);
        }
        Log(Format("satellite index %d %s", index, dataType == 4 ? "off" : "on"));
        return;
    }
    // When there is no packet for the request, the host gets the ACK alone.
    if (auto p = SatelliteDataPacket(source_, config_.receiverId, dataType, index, now_)) {
        out.insert(out.end(), p->begin(), p->end());
    }
}

std::optional<GpsTime> Responder::NextEpoch(const GpsTime& after) {
    if (!observationsOn_) return std::nullopt;
    // No epoch after the last week the receiver's time can name.
    std::optional<GpsTime> next = source_.NextEpoch(after, intervalMs_);
    if (next && next->Normalised().week > kLastWeek) return std::nullopt;
    return next;
}

EpochTruth Responder::WriteEpoch(const GpsTime& tag, sim::Bytes& out) {
    // A host that sends nothing more after changing the speed would otherwise leave the old one in
    // force while epochs go out.
    ApplyPendingSpeed();
    return stream_.Write(tag, mask_, disabled_, waasOn_, out);
}

}  // namespace simrx
