#pragma once
// Stream addresses: serial:/dev/ttyUSB0[:SPEED] and tcp:HOST:PORT (an IPv6
// host in brackets: tcp:[::1]:5017).

#include <cstdint>
#include <string>
#include <string_view>

#include "streams/status.h"

namespace streams {

struct Endpoint {
    enum class Kind { kSerial, kTcp };
    Kind kind = Kind::kSerial;
    std::string device;        // serial
    unsigned long speed = 0;   // serial; 0: the link's default
    std::string host;          // tcp, without brackets
    std::uint16_t port = 0;    // tcp

    // "/dev/ttyUSB0" or "HOST:PORT", as reports name the link.
    std::string Describe() const;
};

Status ParseUri(std::string_view uri, Endpoint& out);

// True for the line speeds a serial port can be set to.
bool IsSupportedSpeed(unsigned long speed);

}  // namespace streams
